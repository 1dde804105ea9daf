// Feeds a delta's manifest to the reader: whatever it accepts keeps every entry inside the
// bundle, in order, below its bounds, with payloads that cover the rest exactly; nothing
// crashes it. The first 8 bytes say how many payload bytes follow the manifest.
#include "kit/delta/deltaformat.h"
#include "kit/failure/installererror.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    const quint64 payloadBytes = qFromLittleEndian<quint64>(data) % (1ull << 40);
    const QByteArrayView manifest(reinterpret_cast<const char *>(data) + 8, qsizetype(size - 8));
    try {
        const Delta::Manifest decoded = Delta::decodeManifest(manifest, payloadBytes);
        quint64 payloads = 0;
        for (size_t i = 0; i < decoded.entries.size(); ++i) {
            const Delta::Entry &entry = decoded.entries[i];
            if (!Delta::isBundlePath(entry.path) || (i > 0 && !(decoded.entries[i - 1].path < entry.path)))
                std::abort();
            if (entry.type == Delta::EntryType::file && entry.size > Delta::maximumFileSize)
                std::abort();
            payloads += entry.payloadSize;
        }
        if (payloads != payloadBytes || Delta::encodeManifest(decoded) != manifest)
            std::abort();
    } catch (const InstallerError &) {
    }
    return 0;
}
