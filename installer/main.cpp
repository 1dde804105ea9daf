#include "kit/run/installer.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Installer installer;
    installer.install();
    return app.exec();
}
