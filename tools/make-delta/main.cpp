// Makes a delta release for a publisher: the file that turns the bundle of one release into
// the next, which the installer applies to the copy it finds installed. It is signed like a
// disk image (sign-release) and listed in the new release's item.
//
//   make-delta OLD.app NEW.app OUT.delta

#include "kit/delta/makedelta.h"
#include "kit/failure/installererror.h"
#include "platform/platformerror.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: make-delta OLD.app NEW.app OUT.delta\n");
        return 2;
    }
    try {
        makeDelta(arguments[1], arguments[2], arguments[3]);
    } catch (const InstallerError &error) {
        std::fprintf(stderr, "make-delta: %s\n", qPrintable(error.description()));
        return 1;
    } catch (const PlatformError &error) {
        std::fprintf(stderr, "make-delta: %s\n", qPrintable(error.report()));
        return 1;
    }
    return 0;
}
