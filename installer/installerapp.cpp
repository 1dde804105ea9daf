#include "installer/installerapp.h"

#include "installer/appicon.h"
#include "installer/installerview.h"

#include <QGuiApplication>
#include <QEvent>

namespace {

// The desktop entry's name: desktops show its name and icon for the window, and docks show
// the progress on its icon.
const QString desktopFileName = QStringLiteral("install-corvane");

} // namespace

InstallerApp::InstallerApp(QString instanceName, InstallerOperations operations, QObject *parent)
    : QObject(parent)
    , m_installer(std::move(operations))
    , m_launcherEntry(m_installer, desktopFileName + QStringLiteral(".desktop"))
    , m_window(std::make_unique<InstallerView>(m_installer))
    , m_instance(std::move(instanceName))
{
    // The window takes the application's icon: one icon, read once.
    QGuiApplication::setWindowIcon(appIcon());
    QGuiApplication::setDesktopFileName(desktopFileName);

    //: The window's title: what the program does, as the desktop lists it.
    m_window->setWindowTitle(tr("Install Corvane"));
    m_window->installEventFilter(this);
    connect(&m_instance, &SingleInstance::activationRequested, this, &InstallerApp::bringToFront);
}

InstallerApp::~InstallerApp() = default;

bool InstallerApp::start()
{
    if (!m_instance.claim())
        return false;
    m_window->show();
    return true;
}

bool InstallerApp::eventFilter(QObject *watched, QEvent *event)
{
    // The window's content is shown: start a run. Restoring a minimised window is the window
    // system's doing (a spontaneous event) and starts nothing. During a run the installer's
    // own guard makes the call return at once.
    if (watched == m_window.get() && event->type() == QEvent::Show && !event->spontaneous()) {
        // Queued, so the window is on screen before the first stage begins.
        QMetaObject::invokeMethod(this, [this] { m_installer.install(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void InstallerApp::bringToFront(const QString &activationToken)
{
    // A Wayland compositor gives the focus only to a window that shows a token from the
    // launch the user made; Qt's Wayland plugin hands it over when the window asks.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->raise();
    m_window->activateWindow();
}
