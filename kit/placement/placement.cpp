#include "kit/placement/placement.h"

#include "kit/placement/destinationcheck.h"
#include "kit/run/errorclassification.h"
#include "kit/run/installererror.h"
#include "kit/run/installfailure.h"
#include "platform/applescriptrunner.h"
#include "platform/filemanager.h"
#include "platform/platformerror.h"
#include "platform/trash.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString folderOf(const QString &target)
{
    return QFileInfo(QDir::cleanPath(target)).path();
}

QString besideTarget(const QString &target, QLatin1StringView name)
{
    return folderOf(target) + QLatin1Char('/') + name;
}

// The tool stays a bare word when it is one already, as the script has always read;
// anything else is quoted like the paths.
QString toolWord(const QString &tool)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    return plain.match(tool).hasMatch() ? tool : shellQuoted(tool);
}

} // namespace

const QString &administratorPrompt()
{
    static const QString prompt =
        QStringLiteral("Install Corvane needs an administrator\u2019s password to put Corvane in Applications.");
    return prompt;
}

TrashItem userTrash()
{
    return [](const QString &path) { Trash::trashItem(path, Trash::homeTrashFolder()); };
}

ScriptRunner systemScriptRunner()
{
    return [](const QString &source) { AppleScriptRunner::execute(source); };
}

AdministratorPlacement systemAdministratorPlacement()
{
    return [](const QString &bundle, const QString &target, bool replacing) {
        placeAsAdministrator(bundle, target, replacing);
    };
}

QString shellQuoted(const QString &path)
{
    QString quoted = path;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString appleScriptQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString administratorScript(const QString &bundle, const QString &target, bool replacing, const QString &copyTool)
{
    const QString src = shellQuoted(bundle);
    const QString stg = shellQuoted(besideTarget(target, PlacementNames::staging));
    const QString bak = shellQuoted(besideTarget(target, PlacementNames::backup));
    const QString dst = shellQuoted(QDir::cleanPath(target));
    const QString ditto = toolWord(copyTool);

    const QString copy = QLatin1String("if ! ") + ditto + QLatin1Char(' ') + src + QLatin1Char(' ') + stg
        + QLatin1String("; then /bin/rm -rf ") + stg + QLatin1String("; exit 1; fi");
    QStringList commands;
    if (replacing) {
        commands << QLatin1String("/bin/rm -rf ") + stg + QLatin1Char(' ') + bak + QLatin1String(" || exit 1")
                 << copy
                 << QLatin1String("if ! /bin/mv ") + dst + QLatin1Char(' ') + bak + QLatin1String("; then /bin/rm -rf ")
                        + stg + QLatin1String("; exit 1; fi")
                 << QLatin1String("if /bin/mv ") + stg + QLatin1Char(' ') + dst + QLatin1String("; then /bin/rm -rf ")
                        + bak + QLatin1String("; else /bin/mv ") + bak + QLatin1Char(' ') + dst
                        + QLatin1String("; /bin/rm -rf ") + stg + QLatin1String("; exit 1; fi");
    } else {
        commands << QLatin1String("/bin/rm -rf ") + stg + QLatin1String(" || exit 1")
                 << copy
                 << QLatin1String("if [ ! -e ") + dst + QLatin1String(" ] && [ ! -L ") + dst
                        + QLatin1String(" ] && /bin/mv ") + stg + QLatin1Char(' ') + dst
                        + QLatin1String("; then :; else /bin/rm -rf ") + stg + QLatin1String("; exit 1; fi");
    }
    return commands.join(QLatin1String("; "));
}

QString administratorStatement(const QString &script)
{
    return QLatin1String("do shell script ") + appleScriptQuoted(script) + QLatin1String(" with prompt ")
        + appleScriptQuoted(administratorPrompt()) + QLatin1String(" with administrator privileges");
}

void placeAsAdministrator(const QString &bundle, const QString &target, bool replacing, const ScriptRunner &run,
                          const QString &copyTool)
{
    const QString source = administratorStatement(administratorScript(bundle, target, replacing, copyTool));
    try {
        run(source);
    } catch (const PlatformError &error) {
        if (error.domain() == PlatformError::scriptDomain
            && error.code() == AppleScriptRunner::ErrorNumber::userCancelled)
            throw InstallFailure::passwordCancelled();
        throw InstallerError(QLatin1String("Placing Corvane as an administrator failed: ") + error.report());
    }
}

void place(const QString &bundle, const QString &target, const TrashItem &trash,
           const AdministratorPlacement &asAdministrator)
{
    const bool replacing = checkDestination(target);
    const QString destination = QDir::cleanPath(target);
    const QString backup = besideTarget(target, PlacementNames::backup);
    try {
        if (!replacing) {
            FileManager::moveItem(bundle, destination);
            return;
        }
        try {
            FileManager::removeItem(backup);
        } catch (const PlatformError &) {
            // Usually nothing was there.
        }
        FileManager::replaceItem(destination, bundle, PlacementNames::backup);
    } catch (const PlatformError &error) {
        if (!isPermissionDenied(error))
            throw;
        asAdministrator(bundle, target, replacing);
        return;
    }
    // The old copy: to the Trash, else deleted, else left beside the new one.
    try {
        trash(backup);
        return;
    } catch (const PlatformError &) {
    }
    try {
        FileManager::removeItem(backup);
    } catch (const PlatformError &) {
    }
}
