#include "installer/singleinstance.h"

#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace {

// A live installer accepts at once; the wait only covers a busy machine.
constexpr int connectTimeoutMs = 2000;
// A later launch writes its token and leaves at once; one that does neither is dropped.
constexpr int requestTimeoutMs = 2000;
// Tokens are short printable strings; anything else is not passed on to the compositor.
constexpr qsizetype maxTokenLength = 1024;

QString checkedToken(const QByteArray &bytes)
{
    static const QRegularExpression printable(QStringLiteral("^[\\x21-\\x7e]*$"));
    const QString token = QString::fromLatin1(bytes.trimmed());
    if (token.size() > maxTokenLength || !printable.match(token).hasMatch())
        return {};
    return token;
}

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
    return claim(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"));
}

bool SingleInstance::claim(const QString &activationToken)
{
    if (m_name.isEmpty())
        return true;
    const QByteArray token = activationToken.toLatin1();
    if (askRunningInstance(token))
        return false;
    if (m_server.listen(m_name))
        return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        // Either another launch started listening since we asked, or a crashed run left its
        // socket behind. Only a socket nobody answers on is removed.
        if (askRunningInstance(token))
            return false;
        QLocalServer::removeServer(m_name);
        m_server.listen(m_name);
    }
    // Without the socket this launch still installs; it just cannot be found by the next.
    return true;
}

bool SingleInstance::askRunningInstance(const QByteArray &activationToken) const
{
    // Connecting is the request; the token, when there is one, goes with it.
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    if (!activationToken.isEmpty()) {
        socket.write(activationToken);
        socket.waitForBytesWritten(connectTimeoutMs);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectTimeoutMs);
    return true;
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // The request is whole when the later launch has gone.
        const auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            received->append(socket->read(maxTokenLength + 1 - received->size()));
            if (received->size() > maxTokenLength)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            received->append(socket->readAll().left(maxTokenLength + 1 - received->size()));
            socket->deleteLater();
            Q_EMIT activationRequested(checkedToken(*received));
        });
        QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
    }
}
