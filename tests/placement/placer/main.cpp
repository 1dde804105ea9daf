// Runs one placement step with the real defaults and prints its outcome on one line.
//
//   placer check TARGET
//   placer place [--wait] BUNDLE TARGET
//
// With --wait it prints "ready" and places only once a line arrives on standard input, so a
// test can time a kill from the start of the placement rather than of the process.
//
// Outcomes: "true" / "false" (check), "placed", "installer-error: TEXT",
// "failure: CASE", "platform-error: DOMAIN CODE[/UNDERLYING-DOMAIN UNDERLYING-CODE]: TEXT".

#include "kit/placement/destinationcheck.h"
#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"

#include <QCoreApplication>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int run(const QStringList &args)
{
    if (args.size() == 2 && args[0] == QLatin1String("check")) {
        say(checkDestination(args[1]) ? QStringLiteral("true") : QStringLiteral("false"));
        return 0;
    }
    if (args.size() >= 3 && args[0] == QLatin1String("place")) {
        const bool wait = args[1] == QLatin1String("--wait");
        if (args.size() != (wait ? 4 : 3))
            return 2;
        if (wait) {
            say(QStringLiteral("ready"));
            std::string line;
            std::getline(std::cin, line);
        }
        // Only the user's own rights: no release to hand an administrator.
        QCoro::waitFor(place(args[args.size() - 2], args[args.size() - 1], ReleaseImage{}));
        say(QStringLiteral("placed"));
        return 0;
    }
    std::fputs("usage: placer check TARGET | placer place [--wait] BUNDLE TARGET\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return run(app.arguments().mid(1));
    } catch (const InstallerError &e) {
        say(QStringLiteral("installer-error: ") + e.description());
    } catch (const InstallFailure &e) {
        say(QStringLiteral("failure: %1").arg(int(e.kind())));
    } catch (const PlatformError &e) {
        QString codes = e.domain() + QLatin1Char(' ') + QString::number(e.code());
        if (e.underlying())
            codes += QLatin1Char('/') + e.underlying()->domain() + QLatin1Char(' ') + QString::number(e.underlying()->code());
        say(QStringLiteral("platform-error: %1: %2").arg(codes, e.description()));
    }
    return 1;
}
