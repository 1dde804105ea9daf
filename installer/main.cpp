#include "installer/installerapp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    InstallerApp installer;
    if (!installer.start())
        return 0;
    return app.exec();
}
