#include "platform/plist/binarypropertylist.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr QByteArrayView magic = "bplist00";

// The trailer: the last 32 bytes, and where its fields lie within them.
namespace Trailer {
constexpr qsizetype size = 32;
constexpr qint64 offsetSizeAt = 6;    // bytes per entry of the offset table
constexpr qint64 referenceSizeAt = 7; // bytes per reference to an object
constexpr qint64 objectCountAt = 8;   // eight bytes each from here on
constexpr qint64 topObjectAt = 16;
constexpr qint64 offsetTableAt = 24;
} // namespace Trailer

// An object's first byte: its type in the high half, a count or size in the low one.
namespace Marker {
constexpr int integer = 0x1;
constexpr int array = 0xA;
constexpr int set = 0xC;
constexpr int dictionary = 0xD;
constexpr int countFollows = 0x0F; // the count is the integer object after the marker
constexpr int largestIntegerSizeExponent = 3; // an integer's low half is log2 of its size
} // namespace Marker

// The objects an array, set or dictionary refers to; empty for anything else.
struct Container {
    qint64 references = 0; // offset of the first reference
    quint64 count = 0;     // references in all (a dictionary's keys and values)
};

// The list's layout as its trailer gives it, checked to lie within the data.
class Layout
{
public:
    static std::optional<Layout> read(const QByteArray &data)
    {
        if (data.size() < magic.size() + Trailer::size || !data.startsWith(magic))
            return std::nullopt;
        Layout layout(data);
        const qint64 trailer = layout.m_trailer;
        const auto offsetSize = layout.number(trailer + Trailer::offsetSizeAt, 1);
        const auto referenceSize = layout.number(trailer + Trailer::referenceSizeAt, 1);
        const auto objectCount = layout.number(trailer + Trailer::objectCountAt, 8);
        const auto topObject = layout.number(trailer + Trailer::topObjectAt, 8);
        const auto offsetTable = layout.number(trailer + Trailer::offsetTableAt, 8);
        if (!offsetSize || !referenceSize || !objectCount || !topObject || !offsetTable || *offsetSize < 1
            || *offsetSize > 8 || *referenceSize < 1 || *referenceSize > 8 || *objectCount == 0
            || *topObject >= *objectCount || *offsetTable > quint64(trailer)
            || *objectCount > (quint64(trailer) - *offsetTable) / *offsetSize)
            return std::nullopt;
        layout.m_offsetSize = int(*offsetSize);
        layout.m_referenceSize = int(*referenceSize);
        layout.m_objects = *objectCount;
        layout.m_topObject = *topObject;
        layout.m_offsetTable = *offsetTable;
        return layout;
    }

    quint64 objects() const { return m_objects; }
    quint64 topObject() const { return m_topObject; }

    // What `object` refers to, or nothing when it lies outside the data.
    std::optional<Container> containerAt(quint64 object) const
    {
        const auto offset = number(qint64(m_offsetTable + object * quint64(m_offsetSize)), m_offsetSize);
        if (!offset || *offset < quint64(magic.size()) || *offset >= quint64(m_trailer))
            return std::nullopt;
        const qint64 at = qint64(*offset);
        const quint8 marker = quint8(m_data[qsizetype(at)]);
        const int type = marker >> 4;
        if (type != Marker::array && type != Marker::set && type != Marker::dictionary)
            return Container{};
        quint64 count = marker & 0x0F;
        qint64 references = at + 1;
        if (count == Marker::countFollows) {
            const auto integerMarker = number(at + 1, 1);
            if (!integerMarker || int(*integerMarker >> 4) != Marker::integer
                || int(*integerMarker & 0x0F) > Marker::largestIntegerSizeExponent)
                return std::nullopt;
            const int size = 1 << (*integerMarker & 0x0F);
            const auto value = number(at + 2, size);
            if (!value)
                return std::nullopt;
            count = *value;
            references = at + 2 + size;
        }
        if (type == Marker::dictionary) {
            if (count > m_objects * 2)
                return std::nullopt;
            count *= 2;
        }
        if (references > m_trailer || count > quint64(m_trailer - references) / quint64(m_referenceSize))
            return std::nullopt;
        return Container{references, count};
    }

    // The object the `index`th reference of `container` names.
    std::optional<quint64> reference(const Container &container, quint64 index) const
    {
        return number(container.references + qint64(index * quint64(m_referenceSize)), m_referenceSize);
    }

private:
    explicit Layout(const QByteArray &data)
        : m_data(data)
        , m_trailer(data.size() - Trailer::size)
    {
    }

    // A big-endian unsigned number of `size` bytes at `at`.
    std::optional<quint64> number(qint64 at, int size) const
    {
        if (size < 1 || size > 8 || at < 0 || at > m_data.size() - size)
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | quint8(m_data[qsizetype(at + i)]);
        return value;
    }

    const QByteArray &m_data;
    qint64 m_trailer;
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_objects = 0;
    quint64 m_topObject = 0;
    quint64 m_offsetTable = 0;
};

// Depth-first from the top object, each object worked out once: its height (levels from it
// down to its deepest leaf) and its node count with shared objects counted at each use.
class Walk
{
public:
    Walk(const Layout &layout, int maximumDepth, qint64 maximumNodes)
        : m_layout(layout)
        , m_maximumDepth(maximumDepth)
        , m_maximumNodes(maximumNodes)
        , m_state(layout.objects(), State::unseen)
        , m_height(layout.objects(), 0)
        , m_nodes(layout.objects(), 0)
    {
    }

    bool withinBounds()
    {
        if (!open(m_layout.topObject()))
            return false;
        while (!m_stack.empty()) {
            if (!step())
                return false;
        }
        return true;
    }

private:
    enum class State : quint8 { unseen, open, done };
    struct Frame {
        quint64 object;
        Container container;
        quint64 next = 0;
    };

    bool open(quint64 object)
    {
        const std::optional<Container> container = m_layout.containerAt(object);
        if (!container || int(m_stack.size()) > m_maximumDepth)
            return false;
        m_state[object] = State::open;
        m_nodes[object] = 1;
        m_stack.push_back({object, *container});
        return true;
    }

    // What a finished object adds to the one that uses it.
    bool addTo(quint64 parent, quint64 child)
    {
        m_height[parent] = std::max(m_height[parent], m_height[child] + 1);
        m_nodes[parent] = std::min(m_nodes[parent] + m_nodes[child], m_maximumNodes + 1);
        return m_nodes[parent] <= m_maximumNodes;
    }

    // Finishes the object on top, or goes on to its next reference.
    bool step()
    {
        Frame &frame = m_stack.back();
        if (frame.next == frame.container.count) {
            const quint64 finished = frame.object;
            m_state[finished] = State::done;
            m_stack.pop_back();
            return m_stack.empty() || addTo(m_stack.back().object, finished);
        }
        const auto child = m_layout.reference(frame.container, frame.next++);
        if (!child || *child >= m_layout.objects() || m_state[*child] == State::open)
            return false; // out of range, or an object holding itself
        if (m_state[*child] == State::unseen)
            return open(*child);
        // Used again here, it reaches as deep below this place as below the first.
        return qint64(m_stack.size()) + m_height[*child] <= m_maximumDepth && addTo(frame.object, *child);
    }

    const Layout &m_layout;
    const int m_maximumDepth;
    const qint64 m_maximumNodes;
    std::vector<State> m_state;
    std::vector<int> m_height;
    std::vector<qint64> m_nodes;
    std::vector<Frame> m_stack;
};

} // namespace

bool isBinaryPropertyListWithinBounds(const QByteArray &data, int maximumDepth, qint64 maximumNodes)
{
    const std::optional<Layout> layout = Layout::read(data);
    return layout && Walk(*layout, maximumDepth, maximumNodes).withinBounds();
}
