#include "platform/binarypropertylist.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr qsizetype trailerSize = 32;
constexpr qsizetype headerSize = 8; // "bplist00"

class Reader
{
public:
    explicit Reader(const QByteArray &data)
        : m_data(data)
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

private:
    const QByteArray &m_data;
};

// The objects an array, set or dictionary refers to; empty for anything else.
struct Container {
    qint64 references = 0; // offset of the first reference
    quint64 count = 0;     // references in all (a dictionary's keys and values)
};

} // namespace

bool isBinaryPropertyListWithinBounds(const QByteArray &data, int maximumDepth, qint64 maximumNodes)
{
    if (data.size() < headerSize + trailerSize || !data.startsWith("bplist00"))
        return false;
    const Reader read(data);
    const qint64 trailer = data.size() - trailerSize;
    const int offsetSize = int(quint8(data[qsizetype(trailer + 6)]));
    const int referenceSize = int(quint8(data[qsizetype(trailer + 7)]));
    const auto objectCount = read.number(trailer + 8, 8);
    const auto topObject = read.number(trailer + 16, 8);
    const auto offsetTable = read.number(trailer + 24, 8);
    if (!objectCount || !topObject || !offsetTable || offsetSize < 1 || offsetSize > 8 || referenceSize < 1
        || referenceSize > 8 || *objectCount == 0 || *topObject >= *objectCount || *offsetTable > quint64(trailer)
        || *objectCount > (quint64(trailer) - *offsetTable) / quint64(offsetSize))
        return false;
    const quint64 objects = *objectCount;

    const auto containerAt = [&](quint64 object) -> std::optional<Container> {
        const auto offset = read.number(qint64(*offsetTable + object * quint64(offsetSize)), offsetSize);
        if (!offset || *offset < quint64(headerSize) || *offset >= quint64(trailer))
            return std::nullopt;
        const qint64 at = qint64(*offset);
        const quint8 marker = quint8(data[qsizetype(at)]);
        const int kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return Container{};
        quint64 count = marker & 0x0F;
        qint64 references = at + 1;
        if (count == 0x0F) { // the count follows as an integer object
            const auto intMarker = read.number(at + 1, 1);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0x0F) > 3)
                return std::nullopt;
            const int size = 1 << (*intMarker & 0x0F);
            const auto value = read.number(at + 2, size);
            if (!value)
                return std::nullopt;
            count = *value;
            references = at + 2 + size;
        }
        if (kind == 0xD) {
            if (count > objects * 2)
                return std::nullopt;
            count *= 2;
        }
        if (references > trailer || count > quint64(trailer - references) / quint64(referenceSize))
            return std::nullopt;
        return Container{references, count};
    };

    // Depth-first from the top object, each object worked out once: its height (levels from
    // it down to its deepest leaf) and its node count with shared objects counted at each use.
    enum class State : quint8 { unseen, open, done };
    std::vector<State> state(objects, State::unseen);
    std::vector<int> height(objects, 0);
    std::vector<qint64> nodes(objects, 0);
    struct Frame {
        quint64 object;
        Container container;
        quint64 next = 0;
    };
    std::vector<Frame> stack;
    const auto open = [&](quint64 object) -> bool {
        const std::optional<Container> container = containerAt(object);
        if (!container || int(stack.size()) > maximumDepth)
            return false;
        state[object] = State::open;
        nodes[object] = 1;
        stack.push_back({object, *container});
        return true;
    };
    if (!open(*topObject))
        return false;
    // What a finished object adds to the one that uses it.
    const auto addTo = [&](quint64 parent, quint64 child) {
        height[parent] = std::max(height[parent], height[child] + 1);
        nodes[parent] = std::min(nodes[parent] + nodes[child], maximumNodes + 1);
        return nodes[parent] <= maximumNodes;
    };
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.container.count) {
            const quint64 finished = frame.object;
            state[finished] = State::done;
            stack.pop_back();
            if (!stack.empty() && !addTo(stack.back().object, finished))
                return false;
            continue;
        }
        const auto child = read.number(frame.container.references + qint64(frame.next * quint64(referenceSize)),
                                       referenceSize);
        ++frame.next;
        if (!child || *child >= objects || state[*child] == State::open)
            return false; // out of range, or an object holding itself
        if (state[*child] == State::unseen) {
            if (!open(*child))
                return false;
            continue;
        }
        // Used again here, it reaches as deep below this place as below the first.
        if (qint64(stack.size()) + height[*child] > maximumDepth || !addTo(frame.object, *child))
            return false;
    }
    return true;
}
