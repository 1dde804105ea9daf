// Puts the Corvane bundle of a signed release image in place, as root when pkexec started it
// through the installer's polkit action, whose message is the password prompt. It takes one
// request and no script text:
//
//   place-corvane --image IMAGE --length N --signature BASE64 --identifier ID --version V
//                 --destination PATH (--replace | --install)
//
// and checks everything about it again itself (see placeAsRoot). It first writes a line to
// standard output, so the caller can tell its exit status from pkexec's own. A refused
// request exits 1 with the reason on standard error, and has changed nothing.

#include "rootplacement.h"

#include "kit/config/installerconfig.h"
#include "kit/failure/installererror.h"
#include "platform/linux/administratorhelper_linux.h"
#include "platform/platformerror.h"

#include <QFile>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "place-corvane: %s\n", message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t length = sizeof AdministratorHelperProtocol::startedLine - 1;
    if (::write(STDOUT_FILENO, AdministratorHelperProtocol::startedLine, length) != ssize_t(length))
        return 127;
    // The work is short and ends with its own clean-up; a closed terminal or a stopped
    // caller does not cut it off halfway.
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
        std::signal(signal, SIG_IGN);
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
        placeAsRoot(*request, InstallerConfig::bundleIdentifier(), InstallerConfig::releasePublicKey());
    } catch (const InstallerError &refusal) {
        return fail(QStringLiteral("refused: ") + refusal.description());
    } catch (const PlatformError &error) {
        return fail(error.report());
    } catch (const std::exception &error) {
        return fail(QString::fromLocal8Bit(error.what()));
    }
    return 0;
}
