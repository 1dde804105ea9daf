#include "platform/urlsession.h"

#include "platform/urlreplymarks.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

// The system's settings (environment, desktop settings, PAC) for this manager only, without
// changing the application-wide proxy.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

UrlSession &UrlSession::setInactivityTimeout(std::chrono::milliseconds timeout)
{
    m_inactivityTimeout = timeout;
    return *this;
}

UrlSession &UrlSession::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_extraCaCertificates += certificates;
    return *this;
}

QNetworkAccessManager &UrlSession::networkAccessManager()
{
    Q_ASSERT(QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Owned by the application object: a static manager would outlive it and the network
    // machinery it relies on.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setProxyFactory(new SystemProxyFactory);
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        manager->setAutoDeleteReplies(false);
        // Verification is never switched off; the errors only refine the reported code.
        QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                         [](QNetworkReply *reply, const QList<QSslError> &errors) {
                             reply->setProperty(UrlReplyMarks::sslErrors, QVariant::fromValue(errors));
                         });
    }
    return *manager;
}

QNetworkRequest UrlSession::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_extraCaCertificates.isEmpty()) {
        // Adding authorities ends the on-demand loading of the system's, so they are spelled
        // out. Reading them takes about half a second; the machine's list is read once.
        static const QList<QSslCertificate> systemAuthorities = QSslConfiguration::systemCaCertificates();
        tls.setCaCertificates(systemAuthorities + m_extraCaCertificates);
    }
    request.setSslConfiguration(tls);
    return request;
}

QNetworkReply *UrlSession::get(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        throw PlatformError(QString(PlatformError::urlDomain),
                            UrlErrorCode::appTransportSecurityRequiresSecureConnection,
                            QStringLiteral("Could not load %1: only secure (https) connections are allowed.")
                                .arg(url.toString()));
    }
    if (scheme != QLatin1String("https") || url.host().isEmpty()) {
        throw PlatformError(QString(PlatformError::urlDomain), UrlErrorCode::unsupportedURL,
                            QStringLiteral("Could not load %1: unsupported URL.").arg(url.toString()));
    }
    QNetworkReply *reply = networkAccessManager().get(request(url));
    watch(reply);
    return reply;
}

void UrlSession::watch(QNetworkReply *reply) const
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(m_inactivityTimeout);
    const auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, timer, restart);
    QObject::connect(reply, &QNetworkReply::encrypted, timer, restart);
    QObject::connect(reply, &QNetworkReply::requestSent, timer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QNetworkReply::redirected, timer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    const qint64 milliseconds = m_inactivityTimeout.count();
    QObject::connect(timer, &QTimer::timeout, reply, [reply, milliseconds] {
        reply->setProperty(UrlReplyMarks::timedOut, milliseconds);
        reply->abort();
    });
    timer->start();
}

QCoro::Task<HttpResponse> UrlSession::data(const QUrl &url) const
{
    const std::unique_ptr<QNetworkReply, LaterDeleter> reply(get(url));
    co_await reply.get();
    if (std::optional<PlatformError> error = transferError(*reply))
        throw *std::move(error);
    co_return HttpResponse{reply->readAll(), httpStatusCode(*reply), reply->url()};
}
