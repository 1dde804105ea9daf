// Shows a window and quits as soon as it is shown: what any Qt Widgets program pays to start,
// put a window up and end. With --until-painted it quits only once the window has been
// painted, the floor under the time to a first frame.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstring>

namespace {

// Quits after the first paint, once its frame has gone out.
class QuitWhenPainted : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvane"));
    QuitWhenPainted quitWhenPainted;
    if (argc > 1 && std::strcmp(argv[1], "--until-painted") == 0)
        window.installEventFilter(&quitWhenPainted);
    else
        // Queued like the installer's first stage, so the window is on screen before the quit.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    window.show();
    return app.exec();
}
