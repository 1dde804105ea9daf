// Saves what an X display shows as a PNG, for the demo's pictures of the installer window.
//
//   screen-grab OUT.png [X Y WIDTH HEIGHT]
//
// Without a rectangle the whole screen is taken. Run with QT_QPA_PLATFORM=xcb and DISPLAY.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 && args.size() != 5) {
        std::fputs("usage: screen-grab OUT.png [X Y WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fputs("screen-grab: no screen\n", stderr);
        return 1;
    }
    int box[4] = {0, 0, -1, -1};
    for (int i = 0; i < 4 && args.size() == 5; ++i)
        box[i] = args[i + 1].toInt();
    const QPixmap picture = screen->grabWindow(0, box[0], box[1], box[2], box[3]);
    if (picture.isNull() || !picture.save(args.first(), "PNG")) {
        std::fprintf(stderr, "screen-grab: could not save %s\n", qPrintable(args.first()));
        return 1;
    }
    return 0;
}
