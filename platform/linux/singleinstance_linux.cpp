#include "platform/singleinstance.h"

#include "platform/linux/posix/localsocket.h"

#include <QFile>
#include <QSocketNotifier>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>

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

// One later launch's request, read until that launch has gone. Connecting was the request,
// so a launch dropped for sending too much or for staying too long still raises the window,
// only without a token.
class Request : public QObject
{
public:
    Request(UniqueFd connection, SingleInstance *instance)
        : QObject(instance)
        , m_instance(instance)
        , m_connection(std::move(connection))
        , m_readable(m_connection.get(), QSocketNotifier::Read)
    {
        connect(&m_readable, &QSocketNotifier::activated, this, &Request::read);
        QTimer::singleShot(requestTimeoutMs, this, [this] { finish({}); });
    }

private:
    void read()
    {
        const int result = readUntilClosed(m_connection.get(), m_received, maxTokenLength + 1);
        if (result == EAGAIN)
            return;
        finish(result == 0 ? QByteArray::fromStdString(m_received) : QByteArray());
    }

    void finish(const QByteArray &token)
    {
        if (!m_connection.isValid())
            return;
        m_readable.setEnabled(false);
        m_connection.reset();
        deleteLater();
        Q_EMIT m_instance->activationRequested(checkedToken(token));
    }

    SingleInstance *m_instance;
    UniqueFd m_connection;
    QSocketNotifier m_readable;
    std::string m_received;
};

} // namespace

struct SingleInstance::Listening {
    LocalListener listener;
    std::unique_ptr<QSocketNotifier> notifier;
};

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent)
    , m_name(std::move(name))
{
}

SingleInstance::~SingleInstance() = default;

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
    const std::string path = QFile::encodeName(m_name).toStdString();
    const std::string token = activationToken.toLatin1().toStdString();
    if (askRunningInstance(path, token) == 0)
        return false;
    auto listening = std::make_unique<Listening>();
    int listened = listening->listener.listen(path);
    if (listened == EADDRINUSE) {
        // Either another launch started listening since we asked, or a crashed run left its
        // socket behind. Only a socket nobody answers on is removed.
        const int asked = askRunningInstance(path, token);
        if (asked == 0)
            return false;
        if (asked == ECONNREFUSED || asked == ENOENT) {
            QFile::remove(m_name);
            listened = listening->listener.listen(path);
        }
    }
    // Without the socket this launch still installs; it just cannot be found by the next.
    if (listened == 0) {
        listening->notifier = std::make_unique<QSocketNotifier>(listening->listener.fd(), QSocketNotifier::Read);
        connect(listening->notifier.get(), &QSocketNotifier::activated, this, &SingleInstance::answer);
        m_listening = std::move(listening);
    }
    return true;
}

int SingleInstance::askRunningInstance(const std::string &path, const std::string &activationToken) const
{
    // Connecting is the request; the token, when there is one, goes with it.
    return connectAndSend(path, activationToken, connectTimeoutMs);
}

void SingleInstance::answer()
{
    for (;;) {
        UniqueFd connection = m_listening->listener.accept();
        if (connection.isValid())
            new Request(std::move(connection), this);
        else if (errno != ECONNABORTED && errno != EINTR)
            break;
    }
}
