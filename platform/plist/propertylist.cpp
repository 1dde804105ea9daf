#include "platform/plist/propertylist.h"

#include "platform/plist/binarypropertylist.h"

#include <QDateTime>
#include <QFile>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Far deeper than any real property list nests, and within what every reader here recurses.
constexpr int maximumDepth = 64;
// Far more values than any bundle's information holds, far fewer than would strain memory.
constexpr qint64 maximumNodes = 1 << 18;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A binary list's UTF-16 text may hold U+0000. libplist's copying getters assert that it
// does not and abort the process, so text is read through the pointer and the stored length.
QString stringValue(plist_t node)
{
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    return QString::fromUtf8(text, text ? qsizetype(length) : 0);
}

// Keys have no such pointer getter, but the binary writer keeps their stored length: a key
// written on its own reads back as a string node.
std::optional<QString> keyValue(plist_t key)
{
    if (!key || plist_get_node_type(key) != PLIST_KEY)
        return std::nullopt;
    char *bytes = nullptr;
    uint32_t size = 0;
    plist_to_bin(key, &bytes, &size);
    plist_t string = nullptr;
    if (bytes)
        plist_from_bin(bytes, size, &string);
    std::free(bytes);
    PlistPtr owner(string);
    if (!string || plist_get_node_type(string) != PLIST_STRING)
        return std::nullopt;
    return stringValue(string);
}

std::optional<QVariant> toVariant(plist_t node, int depth = 0)
{
    if (!node || depth > maximumDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        return stringValue(node);
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray value(bytes, qsizetype(length));
        std::free(bytes);
        return value;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Property list dates count from 2001-01-01.
        return QDateTime::fromSecsSinceEpoch(978307200LL + sec, Qt::UTC).addMSecs(usec / 1000);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = toVariant(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            plist_t value = nullptr;
            plist_dict_next_item(node, it, nullptr, &value);
            if (!value)
                break;
            auto item = toVariant(value, depth + 1);
            auto name = keyValue(plist_dict_item_get_key(value));
            if (!item || !name) {
                std::free(it);
                return std::nullopt;
            }
            map.insert(*name, *item);
        }
        std::free(it);
        return map;
    }
    default:
        return std::nullopt;
    }
}

plist_t fromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), fromVariant(it.value()));
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, fromVariant(item));
        return array;
    }
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

// Whether the XML property list `data` nests dictionaries and arrays at most `maximumDepth`
// levels deep, the outermost counted as one. libplist reads XML nesting by recursion too: a few megabytes of open tags
// exhaust its stack. Comments, character data, declarations and quoted attribute values are
// stepped over as a reader does, so no closing tag hidden in them lowers the count.
bool isXmlNestingWithin(const QByteArray &data, int maximumDepth)
{
    const auto skipPast = [&](qsizetype from, const char *end) {
        const qsizetype at = data.indexOf(end, from);
        return at < 0 ? data.size() : at + qsizetype(std::strlen(end));
    };
    int depth = 0;
    qsizetype i = 0;
    while ((i = data.indexOf('<', i)) >= 0) {
        const QByteArrayView rest = QByteArrayView(data).sliced(i);
        if (rest.startsWith("<!--")) {
            i = skipPast(i + 4, "-->");
            continue;
        }
        if (rest.startsWith("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
            continue;
        }
        if (rest.startsWith("<?")) {
            i = skipPast(i + 2, "?>");
            continue;
        }
        const bool closing = rest.startsWith("</");
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype nameStart = j;
        while (j < data.size() && !std::strchr(" \t\r\n/>", data[j]))
            ++j;
        const QByteArrayView name = QByteArrayView(data).sliced(nameStart, j - nameStart);
        char quote = 0;
        for (; j < data.size(); ++j) {
            if (quote) {
                if (data[j] == quote)
                    quote = 0;
            } else if (data[j] == '"' || data[j] == '\'') {
                quote = data[j];
            } else if (data[j] == '>') {
                break;
            }
        }
        if (j >= data.size())
            break;
        if (name == "dict" || name == "array") {
            if (closing)
                depth = std::max(depth - 1, 0);
            else if (data[j - 1] != '/' && ++depth > maximumDepth)
                return false;
        }
        i = j + 1;
    }
    return true;
}

} // namespace

std::optional<QVariant> propertyListFromData(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    // XML cannot hold a NUL byte, and libplist reads the text after one as garbage.
    if (!data.startsWith("bplist00") && data.contains('\0'))
        return std::nullopt;
    // Read by recursion, shared objects copied at each use: a hostile shape is refused first.
    if (data.startsWith("bplist00") ? !isBinaryPropertyListWithinBounds(data, maximumDepth, maximumNodes)
                                    : !isXmlNestingWithin(data, maximumDepth + 1))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    PlistPtr owner(root);
    return toVariant(root);
}

std::optional<QVariant> propertyListFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumPropertyListFileSize)
        return std::nullopt;
    return propertyListFromData(file.read(maximumPropertyListFileSize));
}

QByteArray xmlPropertyList(const QVariant &value)
{
    PlistPtr root(fromVariant(value));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    QByteArray result(xml, qsizetype(length));
    std::free(xml);
    return result;
}
