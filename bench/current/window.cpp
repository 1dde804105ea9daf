// Shows a window and quits as soon as it is shown: what any Qt Widgets program pays to start,
// put a window up and end.

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvane"));
    window.show();
    // Queued like the installer's first stage, so the window is on screen before the quit.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
