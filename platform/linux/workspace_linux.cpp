#include "platform/workspace.h"

#include "platform/bundle.h"
#include "platform/linux/executablebundle.h"
#include "platform/linux/spawndetached.h"
#include "platform/platformerror.h"
#include "platform/runningapplication.h"

#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// CFBundleExecutable names a file in Contents/MacOS; anything that would lead elsewhere is
// not a program name.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// Whether process `pid` runs the program of the very bundle at `canonicalBundle`.
// A process whose program file was removed runs a copy that no longer stands there.
bool runsBundle(qint64 pid, const QString &canonicalBundle)
{
    QByteArray text(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(QByteArray("/proc/" + QByteArray::number(pid) + "/exe").constData(), text.data(),
                                      size_t(text.size()));
    if (length <= 0 || length >= text.size())
        return false;
    text.truncate(length);
    const QString link = QFile::decodeName(text);
    if (link.endsWith(QLatin1String(" (deleted)")))
        return false;
    const std::optional<QString> bundle = bundleOfExecutableLink(link);
    return bundle && QFileInfo(*bundle).canonicalFilePath() == canonicalBundle;
}

bool isRunning(const QString &bundlePath, const QString &identifier)
{
    const QString canonical = QFileInfo(bundlePath).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    try {
        const RunningApplications copies = runningApplications(identifier);
        return std::any_of(copies.cbegin(), copies.cend(), [&](const std::shared_ptr<RunningApplication> &copy) {
            return !copy->isTerminated() && runsBundle(copy->processIdentifier(), canonical);
        });
    } catch (const PlatformError &) {
        return false; // processes that cannot be listed are not known to run
    }
}

} // namespace

namespace Workspace {

QCoro::Task<> openApplication(QString bundlePath)
{
    const QString what = QStringLiteral("Could not open the application at %1").arg(bundlePath);
    struct stat status {};
    if (::stat(QFile::encodeName(bundlePath).constData(), &status) != 0)
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);

    const std::optional<QVariantMap> info = Bundle::infoDictionary(bundlePath);
    const QString executable = info ? info->value(QStringLiteral("CFBundleExecutable")).toString() : QString();
    if (!isPlainFileName(executable))
        throw PlatformError(QString(PlatformError::cocoaDomain), ExecutableErrorCode::notLoadable,
                            what + QLatin1String(": its Contents/Info.plist names no program (CFBundleExecutable)"));

    // The running copy is the application the user asked for; a second one might corrupt its
    // data. Raising its window is left to the desktop, which offers no portable way to.
    if (isRunning(bundlePath, Bundle::identifier(*info).value_or(QString())))
        co_return;

    const QString program = bundlePath + QLatin1String("/Contents/MacOS/") + executable;
    if (const int error = spawnDetached({program, {}, QStringLiteral("/"), true}))
        throw PlatformError::fromErrno(error, QStringLiteral("Could not start %1").arg(program),
                                       PlatformError::Access::Read);
}

} // namespace Workspace
