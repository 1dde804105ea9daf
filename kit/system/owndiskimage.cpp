/*
 * Decides from the mount table whether the installer's own volume is an attached disk image and,
 * if so, leaves the detaching to a shell script. The process number and the volume reach the
 * script as arguments, never as script text.
 */
#include "kit/system/owndiskimage.h"

#include "platform/volume.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace {

QString standardPath(const QString &path)
{
    // Form D makes an accented letter stored as one code point equal to the letter plus a
    // combining accent.
    return QDir::cleanPath(path).normalized(QString::NormalizationForm_D);
}

// The tool path becomes part of a shell script: a path with blanks or shell characters
// (an installer on a volume named "Install Corvane") must stay one word and run nothing.
QString shellWord(const QString &text)
{
    // An empty text does not match either, so it becomes a quoted empty word.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes them, adds an escaped one
    // and reopens: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

QString detachScript(const QString &diskImageTool)
{
    // Signal 0 only tests whether the process exists.
    return QLatin1String("while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done; ")
        + shellWord(diskImageTool) + QLatin1String(" detach \"$2\" -quiet");
}

bool isDiskImageVolume(const QString &volume, const QList<Volume::MountPoint> &mounts)
{
    const QString wanted = standardPath(volume);
    const auto topmost = std::find_if(mounts.rbegin(), mounts.rend(), [&wanted](const Volume::MountPoint &mount) {
        return standardPath(mount.root) == wanted;
    });
    return topmost != mounts.rend() && Volume::isDiskImage(*topmost);
}

QCoro::Task<> detachOwnDiskImageAfterExit()
{
    return detachOwnDiskImageAfterExit(OwnImageContext());
}

QCoro::Task<> detachOwnDiskImageAfterExit(OwnImageContext context)
{
    const QString volume = Volume::volumeRoot(context.bundlePath);
    if (!isDiskImageVolume(volume, context.mountPoints()))
        co_return;
    // The extra "sh" fills $0, which makes the process number $1 and the volume $2. Starting in
    // "/" keeps the shell's working directory off the volume, which would otherwise stay busy.
    context.startDetached(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), detachScript(context.diskImageTool), QStringLiteral("sh"),
                           QString::number(context.processId), volume},
                          QStringLiteral("/"));
}
