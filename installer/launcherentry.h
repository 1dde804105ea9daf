#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Installer;

// Shows the download's progress on the application's icon in docks and task managers:
// they listen on the session bus for the launcher-entry update of our desktop entry. The
// value is shown while a run has progress to show and cleared when the run ends. Without a
// session bus, or with nobody listening, nothing happens.
class LauncherEntry : public QObject
{
    Q_OBJECT

public:
    // `desktopFileId` is the desktop entry's file name, "install-corvane.desktop".
    LauncherEntry(Installer &installer, const QString &desktopFileId, QDBusConnection bus,
                  QObject *parent = nullptr);
    LauncherEntry(Installer &installer, const QString &desktopFileId, QObject *parent = nullptr);
    ~LauncherEntry() override;

private:
    void show(double progress);
    void clear();
    void watchInstaller();
    void send(double progress, bool visible);
    QDBusConnection &bus();

    Installer &m_installer;
    QString m_appUri;
    // Connected on the first update: a run with nothing to show (the copy is current) never
    // waits for the session bus.
    std::function<QDBusConnection()> m_connect;
    std::optional<QDBusConnection> m_bus;
    // The percentage last sent; -1 while nothing is shown.
    int m_shownPercent = -1;
    bool m_sent = false;
};
