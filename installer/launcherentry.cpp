#include "installer/launcherentry.h"

#include "kit/run/installer.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

const QString interfaceName = QStringLiteral("com.canonical.Unity.LauncherEntry");

// How long the last update may take to leave when the installer quits.
constexpr int flushTimeoutMs = 1000;

} // namespace

LauncherEntry::LauncherEntry(Installer &installer, const QString &desktopFileId, QDBusConnection bus,
                             QObject *parent)
    : QObject(parent)
    , m_installer(installer)
    , m_appUri(QStringLiteral("application://") + desktopFileId)
    , m_bus(std::move(bus))
{
    watchInstaller();
}

LauncherEntry::LauncherEntry(Installer &installer, const QString &desktopFileId, QObject *parent)
    : QObject(parent)
    , m_installer(installer)
    , m_appUri(QStringLiteral("application://") + desktopFileId)
    , m_connect([] { return QDBusConnection::sessionBus(); })
{
    watchInstaller();
}

void LauncherEntry::watchInstaller()
{
    connect(&m_installer, &Installer::progressChanged, this, &LauncherEntry::show);
    connect(&m_installer, &Installer::installingChanged, this, [this](bool installing) {
        if (!installing)
            clear();
    });
}

LauncherEntry::~LauncherEntry()
{
    clear();
    // Signals are sent in the background and the process may end right after this; a dock
    // must not be left with a bar for a program that has gone. The bus answers a call only
    // after what was sent before it, so the answer means the update has left.
    if (m_sent && m_bus->isConnected()) {
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        m_bus->call(ping, QDBus::Block, flushTimeoutMs);
    }
}

void LauncherEntry::show(double progress)
{
    // Nothing before the download reports; a dock draws whole percentages at best, so
    // finer steps are not worth a message each.
    if (!m_installer.isInstalling() || progress <= 0)
        return;
    const int percent = static_cast<int>(std::floor(std::clamp(progress, 0.0, 1.0) * 100));
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    send(percent / 100.0, true);
}

void LauncherEntry::clear()
{
    if (m_shownPercent < 0)
        return;
    m_shownPercent = -1;
    send(0, false);
}

void LauncherEntry::send(double progress, bool visible)
{
    // Docks match on the application URI; the path only has to be ours and stable.
    const QString path = QStringLiteral("/com/canonical/unity/launcherentry/")
        + QString::fromLatin1(QCryptographicHash::hash(m_appUri.toUtf8(), QCryptographicHash::Md5).toHex());
    QDBusMessage update = QDBusMessage::createSignal(path, interfaceName, QStringLiteral("Update"));
    update << m_appUri
           << QVariantMap{{QStringLiteral("progress"), progress},
                          {QStringLiteral("progress-visible"), visible}};
    m_sent = bus().send(update) || m_sent;
}

QDBusConnection &LauncherEntry::bus()
{
    if (!m_bus)
        m_bus = m_connect();
    return *m_bus;
}
