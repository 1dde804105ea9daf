#include "kit/download/keptdownload.h"

#include "platform/filemanager.h"
#include "platform/partialfile.h"
#include "platform/platformerror.h"
#include "platform/workdirectories.h"

#include <QFileInfo>

namespace {

constexpr char keptFileName[] = "image.partial";

// What decides whether kept bytes are the start of the same image.
bool sameImage(const AppcastRelease &a, const AppcastRelease &b)
{
    return a.url == b.url && a.length == b.length && a.edSignature == b.edSignature;
}

} // namespace

KeptDownload::KeptDownload()
    : KeptDownload(&WorkDirectories::makeKeptDirectory, &FileManager::removeItem)
{
}

KeptDownload::KeptDownload(MakeFolder makeFolder, RemoveItem removeItem)
    : m_makeFolder(std::move(makeFolder))
    , m_removeItem(std::move(removeItem))
{
}

KeptDownload::~KeptDownload()
{
    removeFolder();
}

void KeptDownload::keep(PartialFile &file, const AppcastRelease &release, const QString &workDirectory)
{
    removeFolder();
    if (file.size() <= 0 || file.validator().isEmpty())
        return;
    try {
        // Beside the work directory, so on its volume.
        m_folder = m_makeFolder(QFileInfo(workDirectory).path());
        const QString kept = m_folder + QLatin1Char('/') + QLatin1String(keptFileName);
        file.keep(kept);
        m_file = kept;
        m_release = release;
        m_validator = file.validator();
    } catch (const PlatformError &) {
        // The next run starts over, as it would have anyway.
        removeFolder();
    }
}

std::shared_ptr<PartialFile> KeptDownload::take(const AppcastRelease &release, const QString &workDirectory)
{
    std::shared_ptr<PartialFile> file;
    if (holds() && sameImage(release, m_release)) {
        try {
            file = std::make_shared<PartialFile>(workDirectory, m_file, m_validator);
            m_file.clear();
        } catch (const PlatformError &) {
            // Another volume, say: starting over is all that is lost.
        }
    }
    removeFolder();
    if (!file)
        file = std::make_shared<PartialFile>(workDirectory);
    return file;
}

void KeptDownload::removeFolder()
{
    m_file.clear();
    if (m_folder.isEmpty())
        return;
    try {
        m_removeItem(m_folder);
    } catch (...) {
        // Held no more once the process ends: the next run's clean-up takes it.
    }
    m_folder.clear();
}
