// One download with downloadRelease, for the benchmark script to time and measure:
//
//   downloadbench URL FOLDER [CA-CERTIFICATE]
//
// Trusts CA-CERTIFICATE besides the system's. Prints nothing on success; a failure goes to
// standard error with status 1.

#include "kit/download/downloadrelease.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

QCoro::Task<> downloadOnce(QUrl url, QString folder, UrlSession session, int *status)
{
    try {
        co_await downloadRelease(url, folder, [](double) {}, session);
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
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 4) {
        std::fputs("usage: downloadbench URL FOLDER [CA-CERTIFICATE]\n", stderr);
        return 2;
    }
    // The benchmark's authority stands in for the system's: trusted alone, so the client does
    // not spend its start-up reading the machine's whole list, as a real download would not.
    if (args.size() == 4) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(args[3]));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    const UrlSession session;
    int status = 1;
    QTimer::singleShot(0, &app, [&] { downloadOnce(QUrl(args[1]), args[2], session, &status); });
    app.exec();
    return status;
}
