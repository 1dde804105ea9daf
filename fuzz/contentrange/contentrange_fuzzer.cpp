// Feeds a server's Content-Range value to the parser: whatever it accepts is a range that
// lies inside its total, and no input crashes it.
#include "platform/http/contentrange.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView value(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<ContentRange> range = parseContentRange(value)) {
        if (range->first < 0 || range->first > range->last || range->last >= range->total)
            std::abort();
    }
    isUsableValidator(value);
    return 0;
}
