// Feeds arbitrary bytes to the property list reader, both as data and as a bundle's
// Contents/Info.plist. What it accepts must survive being written out again, as long as it
// holds only the kinds of value the writer keeps exactly.
#include "platform/bundle.h"
#include "platform/plist/propertylist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// XML has no way to write U+0000.
bool isXmlText(const QString &text)
{
    return !text.contains(QChar(u'\0'));
}

bool writerKeepsExactly(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!isXmlText(it.key()) || !writerKeepsExactly(it.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant &item : list) {
            if (!writerKeepsExactly(item))
                return false;
        }
        return true;
    }
    case QMetaType::QString:
        return isXmlText(value.toString());
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return true;
    default:
        return false;
    }
}

// One bundle folder for the whole run; each input overwrites its information file.
const QString &bundlePath()
{
    static const auto folder = std::make_unique<QTemporaryDir>();
    static const QString path = [] {
        const QString bundle = folder->filePath(QStringLiteral("Fuzz.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents"));
        return bundle;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QVariant> value = propertyListFromData(bytes);
    if (value && writerKeepsExactly(*value)) {
        const std::optional<QVariant> again = propertyListFromData(xmlPropertyList(*value));
        if (!again || *again != *value)
            std::abort();
    }

    // Reading the file costs far more than parsing (the reader sets aside room for the largest
    // file it accepts), so only property lists, where the answers can differ, take that road.
    if (!value)
        return 0;
    QFile info(bundlePath() + QStringLiteral("/Contents/Info.plist"));
    if (!info.open(QIODevice::WriteOnly | QIODevice::Truncate) || info.write(bytes) != bytes.size())
        std::abort();
    info.close();
    const std::optional<QVariantMap> dictionary = Bundle::infoDictionary(bundlePath());
    // The bundle's dictionary is exactly the file's property list when that is a dictionary
    // (compared as written out, where a NaN equals itself).
    const bool isDictionary = value->typeId() == QMetaType::QVariantMap;
    if (dictionary.has_value() != isDictionary
        || (dictionary && xmlPropertyList(*dictionary) != xmlPropertyList(*value)))
        std::abort();
    return 0;
}
