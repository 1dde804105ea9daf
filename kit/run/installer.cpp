#include "kit/run/installer.h"

#include "kit/config/installerconfig.h"
#include "kit/config/versionordering.h"

#include <QDir>
#include <QPointer>

namespace {

// The target with its last path component removed: /Applications for the default target.
QString parentFolder(const QString &target)
{
    const QString clean = QDir::cleanPath(target);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

// The bundle built from a delta when it passes the bundle check; nothing otherwise, with the
// bundle removed, so that the full image is taken and its check decides the outcome.
std::optional<QString> passingBundleCheck(const InstallerOperations &ops, const std::optional<QString> &bundle,
                                          const QString &version, const QString &folder)
{
    if (!bundle)
        return std::nullopt;
    try {
        ops.checkBundle(*bundle, version, folder);
        return bundle;
    } catch (...) {
    }
    try {
        ops.removeItem(*bundle);
    } catch (...) {
        // The work directory goes at the end of the run anyway.
    }
    return std::nullopt;
}

} // namespace

Installer::Installer(InstallerOperations operations, QObject *parent)
    : QObject(parent)
    , m_operations(std::move(operations))
{
}

QCoro::Task<> Installer::install()
{
    // The check and the set happen before the first suspension, so a second call during a
    // run always finds the flag.
    if (m_isInstalling)
        co_return;
    m_isInstalling = true;
    Q_EMIT installingChanged(true);
    setFailure(std::nullopt);
    setProgress(0);
    co_await run();
    m_isInstalling = false;
    Q_EMIT installingChanged(false);
}

QCoro::Task<> Installer::run()
{
    const InstallerOperations &ops = m_operations;
    QString stage = QStringLiteral("Reading the list of releases");
    std::optional<QString> workDirectory;
    std::exception_ptr error;
    try {
        const AppcastRelease release = co_await ops.chooseRelease(InstallerConfig::appcastURL(), ops.fetchAppcast);

        const std::optional<InstallLocation::Copy> newest = ops.newestCopy(ops.listInstalledCopies());
        // An older copy is replaced where it is, whatever folder it is in.
        const QString target = newest ? newest->path : InstallerConfig::applicationPath();
        const QString folder = parentFolder(target);
        // Also when there is nothing to install: a run killed after putting the new copy in
        // place leaves its work directory to a next run that finds that copy current.
        co_await ops.removeLeftovers(folder);

        if (newest && !isVersionAscending(newest->build, release.version)) {
            stage = QStringLiteral("Opening Corvane");
            co_await ops.finish(newest->path);
            co_return;
        }

        // What placement would refuse ends the run before the download, in placement's own
        // words; placement checks again, since the target may change meanwhile.
        stage = QStringLiteral("Putting Corvane in ") + folder;
        ops.checkDestination(target);

        stage = QStringLiteral("Downloading Corvane");
        workDirectory = ops.makeWorkDirectory(folder);

        QPointer<Installer> self(this);
        const auto progress = [self](double fraction) {
            if (self)
                self->setProgress(fraction);
        };
        // An upgrade may build the new bundle from the installed copy and a delta instead; when
        // anything about that does not hold, the full image is taken as if it had not been tried.
        std::optional<QString> bundle;
        if (newest && ops.upgradeByDelta) {
            const std::optional<QString> built = co_await ops.upgradeByDelta(release, *newest, *workDirectory, progress);
            bundle = passingBundleCheck(ops, built, release.version, folder);
        }
        QString image; // none when the bundle came from a delta
        if (!bundle) {
            image = co_await ops.downloadRelease(release, *workDirectory, progress);

            stage = QStringLiteral("Unpacking Corvane");
            bundle = co_await ops.unpackApp(image, *workDirectory, folder);
            // Before anything is quit or moved: a broken build must never replace a working copy.
            ops.checkBundle(*bundle, release.version, folder);
        }

        stage = QStringLiteral("Quitting Corvane");
        co_await ops.quitRunningCopies(ops.runningApplications(InstallerConfig::bundleIdentifier()));

        stage = QStringLiteral("Putting Corvane in ") + folder;
        // Placement deletes the image when it was kept for the administrator path.
        co_await ops.place(*bundle, target, release, image);

        stage = QStringLiteral("Opening Corvane");
        co_await ops.finish(target);
    } catch (...) {
        error = std::current_exception();
    }

    if (workDirectory) {
        try {
            ops.removeItem(*workDirectory);
        } catch (...) {
            // The first error is the one reported; a leftover work directory changes nothing.
        }
    }
    if (error)
        setFailure(InstallFailure::from(error, stage));
}

void Installer::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged(progress);
}

void Installer::setFailure(std::optional<InstallFailure> failure)
{
    if (failure == m_failure)
        return;
    m_failure = std::move(failure);
    Q_EMIT failureChanged();
}
