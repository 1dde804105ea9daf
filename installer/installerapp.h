#pragma once

#include "installer/launcherentry.h"
#include "platform/singleinstance.h"
#include "kit/run/installer.h"

#include <QObject>

#include <memory>

class InstallerView;

// The application: the one Installer of the process and the one window that shows it.
// The run starts when the window is shown, without any user action.
class InstallerApp : public QObject
{
    Q_OBJECT

public:
    explicit InstallerApp(QString instanceName = SingleInstance::defaultName(),
                          InstallerOperations operations = InstallerOperations::defaults(),
                          QObject *parent = nullptr);
    ~InstallerApp() override;

    // Shows the window, which starts the run. When another launch is running already, asks
    // it to come to the front instead, shows nothing and returns false.
    bool start();

    Installer &installer() { return m_installer; }
    InstallerView &window() { return *m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bringToFront(const QString &activationToken);

    Installer m_installer;
    LauncherEntry m_launcherEntry;
    std::unique_ptr<InstallerView> m_window;
    SingleInstance m_instance;
};
