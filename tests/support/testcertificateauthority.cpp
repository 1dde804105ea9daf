/*
 * Makes a throwaway certificate authority and server certificates by running the openssl command
 * line tool. The constructor writes the authority's key and self-signed certificate into a
 * temporary folder, and issue() later signs with those same files. All openssl runs use that
 * folder as their working directory, so they are given relative names, while loadIdentity() reads
 * the results back through absolute paths. Failures at any step surface as std::runtime_error.
 */
#include "tests/support/testcertificateauthority.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// Runs the tool to its end, blocking for at most 30 seconds. Both output channels are merged so
// that the exception carries whatever the tool printed.
void openssl(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    const bool finished = process.waitForFinished(30'000);
    // waitForFinished() is also false when the program could not be started, so that case is
    // caught here too.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString()
                                 + " failed: " + process.readAll().toStdString());
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The Qt constructors report bad PEM by giving null objects, not by throwing, hence the explicit
// check. The key is parsed as an EC key without a passphrase, which has to agree with the curve
// and -nodes in newKey.
TestIdentity loadIdentity(const QString &certificatePath, const QString &keyPath)
{
    TestIdentity identity{QSslCertificate(readFile(certificatePath), QSsl::Pem),
                          QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem), certificatePath, keyPath};
    if (identity.certificate.isNull() || identity.privateKey.isNull())
        throw std::runtime_error("openssl wrote an unreadable identity: " + certificatePath.toStdString());
    return identity;
}

// A fast key type that every TLS peer here accepts.
const QStringList newKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

TestCertificateAuthority::TestCertificateAuthority(const QString &commonName)
    : m_directory(std::make_shared<QTemporaryDir>())
{
    if (!m_directory->isValid())
        throw std::runtime_error("cannot make a temporary directory");
    const QString dir = m_directory->path();
    // With -x509 the request is signed by its own key at once. The two critical extensions mark
    // the certificate as one that may sign others, which clients check when they build a chain.
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey
                + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                              QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                              QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                              QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                              QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            dir);
    m_identity = loadIdentity(dir + QStringLiteral("/ca.pem"), dir + QStringLiteral("/ca.key"));
}

// Works in three steps: an extension file, a new key with a signing request, then a certificate
// signed by the authority. The members stay unchanged, but files are added to the folder that
// copies of the authority share.
TestIdentity TestCertificateAuthority::issue(const QStringList &names, int validDays) const
{
    const QString dir = m_directory->path();
    // Each identity gets its own folder inside the authority's, so earlier ones stay valid.
    QTemporaryDir own(dir + QStringLiteral("/server-XXXXXX"));
    if (!own.isValid())
        throw std::runtime_error("cannot make a temporary directory");
    // `own` is destroyed on return, yet the returned identity still points at its files. They go
    // when the authority's folder is removed.
    own.setAutoRemove(false);
    // Relative to the working directory of openssl, for example "server-Ab12Cd/server". Direct
    // file access below puts `dir` in front again.
    const QString stem = QDir(dir).relativeFilePath(own.path()) + QStringLiteral("/server");

    QStringList altNames;
    for (const QString &name : names) {
        altNames << (QHostAddress(name).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + name;
    }
    writeFile(dir + QLatin1Char('/') + stem + QStringLiteral(".ext"),
              "subjectAltName=" + altNames.join(QLatin1Char(',')).toUtf8()
                  + "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=serverAuth\n");
    // The subject takes the first name, or "localhost" when the list is empty.
    openssl(QStringList{QStringLiteral("req")} + newKey
                + QStringList{QStringLiteral("-keyout"), stem + QStringLiteral(".key"), QStringLiteral("-out"),
                              stem + QStringLiteral(".csr"), QStringLiteral("-subj"),
                              QStringLiteral("/CN=") + names.value(0, QStringLiteral("localhost"))},
            dir);
    // The extensions come from the extension file, since the request carries none of these.
    // -CAcreateserial makes the authority's serial number file if it does not exist yet.
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), stem + QStringLiteral(".csr"),
             QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
             QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QString::number(validDays),
             QStringLiteral("-extfile"), stem + QStringLiteral(".ext"), QStringLiteral("-out"),
             stem + QStringLiteral(".pem")},
            dir);
    return loadIdentity(dir + QLatin1Char('/') + stem + QStringLiteral(".pem"),
                        dir + QLatin1Char('/') + stem + QStringLiteral(".key"));
}
