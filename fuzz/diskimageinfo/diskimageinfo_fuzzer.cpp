// Feeds the image-information check a volume path (the first line) and arbitrary bytes as the
// disk image tool's output (the rest). Only PlatformError may escape, and the answer must not
// depend on how the volume path is spelled: a trailing separator, a "." component or the
// decomposed form of its letters name the same volume.
#include "kit/system/owndiskimage.h"
#include "platform/platformerror.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

std::optional<bool> check(const QString &volume, const QByteArray &info)
{
    try {
        return isDiskImageVolume(volume, info);
    } catch (const PlatformError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QString volume = QString::fromUtf8(newline < 0 ? input : input.first(newline));
    const QByteArray info = newline < 0 ? QByteArray() : input.sliced(newline + 1);

    const std::optional<bool> answer = check(volume, info);
    if (volume.isEmpty())
        return 0;
    for (const QString &spelling : {volume + QLatin1Char('/'), volume + QLatin1String("/."),
                                    volume.normalized(QString::NormalizationForm_C),
                                    volume.normalized(QString::NormalizationForm_D)}) {
        if (check(spelling, info) != answer)
            std::abort();
    }
    return 0;
}
