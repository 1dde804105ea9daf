// Shows a window and quits as soon as it is shown: what any Qt Widgets program pays to start,
// put a window up and end. With --until-painted it quits only once the window has been
// painted, the floor under the time to a first frame. With --with-text as well, the window
// holds a line of text, a progress bar and a button, the kinds of widget the installer's
// window has: the floor under a first frame that has text to draw (fonts to find and load).

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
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
    if (argc > 2 && std::strcmp(argv[2], "--with-text") == 0) {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Checking for the newest version…")));
        layout->addWidget(new QProgressBar);
        layout->addWidget(new QPushButton(QStringLiteral("Cancel")));
    }
    QuitWhenPainted quitWhenPainted;
    if (argc > 1 && std::strcmp(argv[1], "--until-painted") == 0)
        window.installEventFilter(&quitWhenPainted);
    else
        // Queued like the installer's first stage, so the window is on screen before the quit.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    window.show();
    return app.exec();
}
