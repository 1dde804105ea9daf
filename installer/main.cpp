#include "installer/installerapp.h"
#include "installer/translations.h"
#include "platform/http/proxyaddress.h"
#include "platform/http/proxymodules.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // Before any other thread exists: it may set an environment variable.
    leaveOutUnneededProxyModules();
    // The installer prints and logs nothing; Qt's own diagnostics (platform plug-ins, the
    // display connection) would otherwise reach the terminal.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    // The network module and the proxy settings' modules (tens of milliseconds to load) load
    // on a worker while the window is made, rather than in front of the feed's first
    // transfer; not before the platform plug-in has loaded, which would wait for them (one
    // loader lock).
    QThreadPool::globalInstance()->start(&prepareSystemProxies);
    const Translations translations;
    int status = 0;
    {
        InstallerApp installer;
        if (installer.start())
            status = app.exec();
        // Going out of scope closes the single-instance socket, so the next launch starts
        // afresh instead of knocking on a dead one.
    }
    // Nothing is left to save: taking Qt down piece by piece (plug-ins, the display
    // connection, the thread pool) only keeps the user waiting on a window already
    // gone and a copy already opened.
    std::fflush(nullptr);
    std::_Exit(status);
}
