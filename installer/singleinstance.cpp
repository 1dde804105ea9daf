#include "installer/singleinstance.h"

#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// A live installer accepts at once; the wait only covers a busy machine.
constexpr int connectTimeoutMs = 2000;

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
    // Only the user's own processes may connect, even where the folder is shared.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

QString SingleInstance::defaultName()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/install-corvane");
}

bool SingleInstance::claim()
{
    if (m_name.isEmpty())
        return true;
    if (askRunningInstance())
        return false;
    if (m_server.listen(m_name))
        return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        // Either another launch started listening since we asked, or a crashed run left its
        // socket behind. Only a socket nobody answers on is removed.
        if (askRunningInstance())
            return false;
        QLocalServer::removeServer(m_name);
        m_server.listen(m_name);
    }
    // Without the socket this launch still installs; it just cannot be found by the next.
    return true;
}

bool SingleInstance::askRunningInstance() const
{
    // Connecting is the whole request; nothing is sent either way.
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->disconnectFromServer();
        socket->deleteLater();
        Q_EMIT activationRequested();
    }
}
