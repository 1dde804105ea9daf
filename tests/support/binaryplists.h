#pragma once

#include <QByteArray>
#include <QtEndian>

#include <vector>

// Binary property lists of a chosen shape, written byte by byte, for shapes no writer makes.
namespace BinaryPlists {

// A list of the given objects (each its marker and content, references four bytes wide),
// whose top object is `top`.
inline QByteArray list(const std::vector<QByteArray> &objects, quint64 top = 0)
{
    QByteArray data("bplist00");
    std::vector<quint32> offsets;
    for (const QByteArray &object : objects) {
        offsets.push_back(quint32(data.size()));
        data += object;
    }
    const quint64 table = quint64(data.size());
    for (const quint32 offset : offsets) {
        data += QByteArray(4, '\0');
        qToBigEndian(offset, data.data() + data.size() - 4);
    }
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    qToBigEndian(quint64(objects.size()), trailer.data() + 8);
    qToBigEndian(top, trailer.data() + 16);
    qToBigEndian(table, trailer.data() + 24);
    return data + trailer;
}

// An array of references to the objects numbered `items`.
inline QByteArray array(const std::vector<quint32> &items)
{
    QByteArray object(1, char(0xA0 | items.size()));
    for (const quint32 item : items) {
        object += QByteArray(4, '\0');
        qToBigEndian(item, object.data() + object.size() - 4);
    }
    return object;
}

// `levels` arrays, each holding the next one `uses` times; the last one is empty. One use
// nests them `levels` deep; two make 2^levels copies of the last when each use is copied.
inline QByteArray nestedArrays(quint32 levels, int uses)
{
    std::vector<QByteArray> objects;
    for (quint32 level = 0; level + 1 < levels; ++level)
        objects.push_back(array(std::vector<quint32>(std::size_t(uses), level + 1)));
    objects.push_back(array({}));
    return list(objects);
}

} // namespace BinaryPlists
