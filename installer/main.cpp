#include "installer/installerapp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The installer prints and logs nothing; Qt's own diagnostics (platform plug-ins, the
    // TLS back end) would otherwise reach the terminal.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    InstallerApp installer;
    if (!installer.start())
        return 0;
    return app.exec();
}
