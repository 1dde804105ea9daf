// Feeds arbitrary bytes to the appcast parser and to the check of a feed's signature trailer.
// A document may be refused with InstallerError; anything else that escapes, and any release
// that breaks the reader's promises, is a finding.
#include "kit/feed/feedsignature.h"
#include "kit/feed/parseappcast.h"
#include "kit/failure/installererror.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        checkFeedSignature(document, QByteArray(32, '\0'), false);
    } catch (const InstallerError &) {
    }
    QList<AppcastRelease> releases;
    try {
        // Relative addresses resolve against an https feed, as in the installer.
        releases = parseAppcast(document, QUrl(QStringLiteral("https://downloads.corvane.example/downloads/desktop/appcast.xml")));
    } catch (const InstallerError &) {
        return 0;
    }
    for (const AppcastRelease &release : releases) {
        // Versions are stored trimmed and every release carries a usable address.
        if (release.version != release.version.trimmed())
            std::abort();
        if (release.minimumSystemVersion && *release.minimumSystemVersion != release.minimumSystemVersion->trimmed())
            std::abort();
        if (!release.url.isValid() || release.url.scheme() != u"https")
            std::abort();
        // Nothing but a plain version of bounded length may reach the window.
        if (release.minimumSystemVersion && release.minimumSystemVersion->size() > 32)
            std::abort();
    }
    return 0;
}
