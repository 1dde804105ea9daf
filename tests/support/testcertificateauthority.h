#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

// A certificate and its private key, in memory and as PEM files (for servers run as
// separate programs and for bind-mounting into a trust store).
struct TestIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
    QString certificatePath;
    QString privateKeyPath;
};

// A certificate authority made at test time with the openssl tool, so no test touches the
// machine's trust store: clients trust certificate() explicitly. Copies share the same
// authority and its files, which live as long as the last copy. Throws std::runtime_error
// when openssl fails.
class TestCertificateAuthority
{
public:
    explicit TestCertificateAuthority(const QString &commonName = QStringLiteral("Corvane Test CA"));

    const QSslCertificate &certificate() const { return m_identity.certificate; }
    const QString &certificatePath() const { return m_identity.certificatePath; }

    // A server identity for `names`: each is written into the certificate's alternative
    // names as an IP address when it parses as one, else as a DNS name.
    TestIdentity issue(const QStringList &names = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                                   QStringLiteral("::1")},
                       int validDays = 30) const;

private:
    std::shared_ptr<QTemporaryDir> m_directory;
    TestIdentity m_identity;
};
