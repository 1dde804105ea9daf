#pragma once

#include <QString>

#include <exception>
#include <memory>

// The platform's own error: a domain, a code, an optional underlying error and a sentence.
// Kit code tests domain and code (never the sentence); the sentence ends the failure report
// the user can copy, so it names the operation, the path or URL and the system's reason.
class PlatformError : public std::exception
{
public:
    // File operations. Codes follow the Cocoa file error numbers (see FileErrorCode).
    static constexpr QLatin1StringView cocoaDomain{"NSCocoaErrorDomain"};
    // errno values; always found as the underlying error of a file error.
    static constexpr QLatin1StringView posixDomain{"NSPOSIXErrorDomain"};
    // URL loading: transfers that did not produce an HTTP answer (see UrlErrorCode).
    static constexpr QLatin1StringView urlDomain{"NSURLErrorDomain"};
    // The administrator script runner: the script's exit status, or -128 when dismissed.
    static constexpr QLatin1StringView scriptDomain{"NSAppleScriptErrorDomain"};

    PlatformError(QString domain, qint64 code, QString description,
                  std::shared_ptr<const PlatformError> underlying = {});

    // A file operation failed with errno: a Cocoa file error chosen from errno and the access
    // kind, with the POSIX error underneath. `what` names the operation and path(s), for
    // example "Could not move /tmp/x to /Applications/Corvane.app".
    enum class Access { Read, Write };
    static PlatformError fromErrno(int errnum, const QString &what, Access access = Access::Write);
    static PlatformError posix(int errnum, const QString &what = {});

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QString &description() const { return m_description; }
    const PlatformError *underlying() const { return m_underlying.get(); }

    // The description followed by the chain of domains and codes, for the failure report.
    QString report() const;

    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    qint64 m_code;
    QString m_description;
    std::shared_ptr<const PlatformError> m_underlying;
    QByteArray m_what;
};

// Cocoa file error numbers used by the file services.
namespace FileErrorCode {
inline constexpr qint64 noSuchFile = 4;
inline constexpr qint64 readUnknown = 256;
inline constexpr qint64 readNoPermission = 257;
inline constexpr qint64 readNoSuchFile = 260;
inline constexpr qint64 writeUnknown = 512;
inline constexpr qint64 writeNoPermission = 513;
inline constexpr qint64 writeFileExists = 516;
inline constexpr qint64 writeOutOfSpace = 640;
inline constexpr qint64 writeVolumeReadOnly = 642;
}

// URL loading error numbers.
namespace UrlErrorCode {
inline constexpr qint64 unknown = -1;
inline constexpr qint64 cancelled = -999;
inline constexpr qint64 badURL = -1000;
inline constexpr qint64 timedOut = -1001;
inline constexpr qint64 unsupportedURL = -1002;
inline constexpr qint64 cannotFindHost = -1003;
inline constexpr qint64 cannotConnectToHost = -1004;
inline constexpr qint64 networkConnectionLost = -1005;
inline constexpr qint64 httpTooManyRedirects = -1007;
inline constexpr qint64 badServerResponse = -1011;
inline constexpr qint64 cannotDecodeContentData = -1016;
inline constexpr qint64 dataLengthExceedsMaximum = -1103;
inline constexpr qint64 appTransportSecurityRequiresSecureConnection = -1022; // a redirect from HTTPS to HTTP
inline constexpr qint64 notConnectedToInternet = -1009;
inline constexpr qint64 cannotWriteToFile = -3003;
inline constexpr qint64 secureConnectionFailed = -1200;
inline constexpr qint64 serverCertificateUntrusted = -1202;
inline constexpr qint64 serverCertificateHasBadDate = -1201;
inline constexpr qint64 serverCertificateHasUnknownRoot = -1203;
inline constexpr qint64 clientCertificateRejected = -1205;
}
