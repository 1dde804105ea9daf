// One download with downloadFile, for the benchmark script to time and measure:
//
//   downloadbench URL FOLDER [CA-CERTIFICATE]
//
// Trusts CA-CERTIFICATE besides the system's. Prints nothing on success; a failure goes to
// standard error with status 1.

#include "kit/download/filedownload.h"
#include "platform/http/proxymodules.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

QCoro::Task<> downloadOnce(QUrl url, QString folder, UrlSession session, int *status)
{
    try {
        // Named: GCC 12 may destroy a temporary of an awaited call twice.
        auto file = std::make_shared<PartialFile>(folder);
        DownloadProgress progress = [](double) {};
        co_await downloadFile(url, std::move(file), std::nullopt, std::move(progress), session);
        *status = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "downloadbench: %s\n", error.what());
        *status = 1;
    }
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char *argv[])
{
    // As the installer starts.
    leaveOutUnneededProxyModules();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4) {
        std::fputs("usage: downloadbench URL FOLDER [CA-CERTIFICATE]\n", stderr);
        return 2;
    }
    UrlSession session;
    if (args.size() == 4) {
        QFile authority(args[3]);
        if (!authority.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "downloadbench: cannot read %s\n", qPrintable(args[3]));
            return 2;
        }
        session.addCaCertificates(authority.readAll());
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] { downloadOnce(QUrl(args[1]), args[2], session, &status); });
    app.exec();
    return status;
}
