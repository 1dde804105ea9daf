// Puts the Corvane bundle of a signed release image in place, as root when pkexec started it
// through the installer's polkit action, whose message is the password prompt. It takes one
// request and no script text:
//
//   place-corvane --image IMAGE --length N --signature BASE64 --identifier ID --version V
//                 --destination PATH (--replace | --install)
//
// and checks everything about it again itself (see placeAsRoot), out of its caller's reach
// (see leaveTheCallersReach). It first writes a line to standard output, so the caller can
// tell its exit status from pkexec's own. A refused request exits 1 with the reason on
// standard error, and has changed nothing.

#include "callerimmunity.h"
#include "rootplacement.h"

#include "kit/config/installerconfig.h"
#include "kit/failure/installererror.h"
#include "platform/administratorrequest.h"
#include "platform/platformerror.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "place-corvane: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Far longer than any real request takes; then the work stops and cleans up, and a little
// later the system ends whatever is left of it.
constexpr std::chrono::seconds workLimit{12 * 60};
constexpr std::chrono::seconds hardLimit{15 * 60};

// The application folder a fresh install goes to. Tests build the helper with one of their own.
QString applicationFolder()
{
#ifdef CORVANE_HELPER_APPLICATION_FOLDER
    return QStringLiteral(CORVANE_HELPER_APPLICATION_FOLDER);
#else
    return QFileInfo(InstallerConfig::applicationPath()).path();
#endif
}

// The user pkexec acts for, or the one who ran the helper without it.
RootPolicy policyForCaller()
{
    RootPolicy policy;
    policy.applicationFolder = applicationFolder();
    policy.caller = ::getuid();
    bool number = false;
    const uint pkexecUid = qEnvironmentVariable("PKEXEC_UID").toUInt(&number);
    if (number)
        policy.caller = uid_t(pkexecUid);
    const passwd *account = ::getpwuid(policy.caller);
    policy.callerGroup = account ? account->pw_gid : gid_t(65534);
    policy.deadline = std::chrono::steady_clock::now() + workLimit;
    return policy;
}

} // namespace

int main(int argc, char **argv)
{
    if (!leaveTheCallersReach(hardLimit))
        return 127;
    const std::size_t length = sizeof AdministratorHelperProtocol::startedLine - 1;
    if (::write(STDOUT_FILENO, AdministratorHelperProtocol::startedLine, length) != ssize_t(length))
        return 127;
    ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::umask(022);
    if (::chdir("/") != 0)
        return 127;

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    QString problem;
    const std::optional<AdministratorRequest> request = parseAdministratorRequest(arguments, &problem);
    if (!request)
        return fail(QStringLiteral("refused: ") + problem);
    try {
        placeAsRoot(*request, InstallerConfig::bundleIdentifier(), InstallerConfig::releasePublicKey(), policyForCaller());
    } catch (const InstallerError &refusal) {
        return fail(QStringLiteral("refused: ") + refusal.description());
    } catch (const PlatformError &error) {
        return fail(error.report());
    } catch (const std::exception &error) {
        return fail(QString::fromLocal8Bit(error.what()));
    }
    return 0;
}
