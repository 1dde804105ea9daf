// A release server for end-to-end runs, demos and benchmarks: serves the files of a folder
// over HTTPS, with per-path behaviour read from a routes file at every request, so a run can
// break the feed and mend it again without a restart.
//
//   release-server --listen ADDRESS:PORT --certificate PEM --key PEM --root FOLDER
//                  [--routes JSON] [--log FILE]
//   release-server --make-authority FOLDER NAME...
//
// The routes file maps paths to behaviours:
//   {"/downloads/desktop/appcast.xml": {"status": 404},
//    "/files/Corvane.dmg": {"file": "/abs/path", "dropAfter": 1000}}
// Keys: status, body, file, redirect, contentLength, announceLength, dropAfter, closeNotify,
// stallAfter, stallBeforeHeaders, chunkSize, chunkIntervalMs, etag, ranges. Paths without a route serve
// the file of the same path under the root folder (never outside it), else 404.
// A file, routed or served, carries an ETag made from its size and time ("etag" gives
// another) and answers "Range: bytes=N-" with a 206 of the rest while If-Range names that tag
// ("ranges": false ignores ranges).
// --make-authority writes ca.pem, server.pem and server.key for the names into FOLDER.
// The log gets one line per request: METHOD TARGET STATUS, then RANGE when one was asked.

#include "tests/support/httpstestserver.h"
#include "tests/support/testcertificateauthority.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

namespace {

using Response = HttpsTestServer::Response;

// A file's answer tells its version, and can give the rest of it.
Response fileResponse(const QString &path, QByteArray contentType = "application/octet-stream")
{
    Response response = Response::file(path, std::move(contentType));
    const QFileInfo info(path);
    response.headers.append({"ETag", '"' + QByteArray::number(info.size(), 16) + '-'
                                         + QByteArray::number(info.lastModified().toMSecsSinceEpoch(), 16) + '"'});
    response.honourRanges = true;
    return response;
}

void setEntityTag(Response &response, const QByteArray &tag)
{
    response.headers.removeIf([](const auto &header) { return header.first == "ETag"; });
    response.headers.append({"ETag", tag});
}

int fail(const QString &message)
{
    std::fprintf(stderr, "release-server: %s\n", qPrintable(message));
    return 1;
}

std::optional<Response> routed(const QString &routesPath, const QString &path)
{
    if (routesPath.isEmpty())
        return std::nullopt;
    QFile file(routesPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject routes = QJsonDocument::fromJson(file.readAll()).object();
    if (!routes.contains(path))
        return std::nullopt;
    const QJsonObject rule = routes.value(path).toObject();
    Response response;
    if (rule.contains(QLatin1String("redirect")))
        response = Response::redirect(QUrl(rule.value(QLatin1String("redirect")).toString()),
                                      rule.value(QLatin1String("status")).toInt(302));
    else if (rule.contains(QLatin1String("file")))
        response = fileResponse(rule.value(QLatin1String("file")).toString());
    else
        response = Response::withStatus(rule.value(QLatin1String("status")).toInt(200),
                                        rule.value(QLatin1String("body")).toString().toUtf8());
    if (rule.contains(QLatin1String("status")) && !rule.contains(QLatin1String("redirect")))
        response.status = rule.value(QLatin1String("status")).toInt();
    if (rule.contains(QLatin1String("contentLength")))
        response.contentLength = qint64(rule.value(QLatin1String("contentLength")).toDouble());
    if (rule.contains(QLatin1String("announceLength")))
        response.announceLength = rule.value(QLatin1String("announceLength")).toBool();
    if (rule.contains(QLatin1String("dropAfter")))
        response.dropAfter = qint64(rule.value(QLatin1String("dropAfter")).toDouble());
    if (rule.contains(QLatin1String("closeNotify")))
        response.closeNotify = rule.value(QLatin1String("closeNotify")).toBool();
    if (rule.contains(QLatin1String("stallAfter")))
        response.stallAfter = qint64(rule.value(QLatin1String("stallAfter")).toDouble());
    response.stallBeforeHeaders = rule.value(QLatin1String("stallBeforeHeaders")).toBool();
    if (rule.contains(QLatin1String("chunkSize")))
        response.chunkSize = qint64(rule.value(QLatin1String("chunkSize")).toDouble());
    response.chunkInterval = std::chrono::milliseconds(rule.value(QLatin1String("chunkIntervalMs")).toInt());
    if (rule.contains(QLatin1String("etag")))
        setEntityTag(response, rule.value(QLatin1String("etag")).toString().toUtf8());
    if (rule.contains(QLatin1String("ranges")))
        response.honourRanges = rule.value(QLatin1String("ranges")).toBool();
    return response;
}

Response served(const QString &root, const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')) || clean.contains(QLatin1String("/../")) || clean.endsWith(QLatin1String("/..")))
        return Response::withStatus(404, "Not Found");
    const QFileInfo file(root + clean);
    if (!file.isFile() || !file.canonicalFilePath().startsWith(QDir(root).canonicalPath() + QLatin1Char('/')))
        return Response::withStatus(404, "Not Found");
    const bool feed = file.suffix() == QLatin1String("xml");
    return fileResponse(file.filePath(), feed ? "application/xml" : "application/octet-stream");
}

int makeAuthority(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return fail(QStringLiteral("--make-authority FOLDER NAME..."));
    const QString folder = arguments.first();
    QDir().mkpath(folder);
    TestCertificateAuthority authority;
    const TestIdentity server = authority.issue(arguments.mid(1), 3650);
    const auto copy = [&](const QString &from, const char *to) {
        QFile::remove(folder + QLatin1Char('/') + QLatin1String(to));
        return QFile::copy(from, folder + QLatin1Char('/') + QLatin1String(to));
    };
    if (!copy(authority.certificatePath(), "ca.pem") || !copy(server.certificatePath, "server.pem")
        || !copy(server.privateKeyPath, "server.key"))
        return fail(QStringLiteral("cannot write into %1").arg(folder));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("address:port"), QStringLiteral("listen")},
        {QStringLiteral("certificate"), QStringLiteral("PEM"), QStringLiteral("certificate")},
        {QStringLiteral("key"), QStringLiteral("PEM"), QStringLiteral("key")},
        {QStringLiteral("root"), QStringLiteral("folder"), QStringLiteral("root")},
        {QStringLiteral("routes"), QStringLiteral("JSON"), QStringLiteral("routes")},
        {QStringLiteral("log"), QStringLiteral("file"), QStringLiteral("log")},
        {QStringLiteral("make-authority"), QStringLiteral("make an authority")},
    });
    parser.process(app);
    if (parser.isSet(QStringLiteral("make-authority")))
        return makeAuthority(parser.positionalArguments());

    QFile certificateFile(parser.value(QStringLiteral("certificate")));
    QFile keyFile(parser.value(QStringLiteral("key")));
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the certificate or the key"));
    TestIdentity identity;
    identity.certificate = QSslCertificate(&certificateFile, QSsl::Pem);
    identity.privateKey = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
    if (identity.privateKey.isNull()) {
        keyFile.seek(0);
        identity.privateKey = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    }
    if (identity.certificate.isNull() || identity.privateKey.isNull())
        return fail(QStringLiteral("the certificate or the key is not usable"));

    const QString listen = parser.value(QStringLiteral("listen"));
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    const QHostAddress address(listen.left(colon));
    const quint16 port = listen.mid(colon + 1).toUShort();
    const QString root = parser.value(QStringLiteral("root"));
    const QString routes = parser.value(QStringLiteral("routes"));
    const QString logPath = parser.value(QStringLiteral("log"));

    HttpsTestServer server(identity);
    server.setFallback([&](const HttpsTestServer::Request &request) {
        // Ranged here, so the log has the status that goes out.
        const Response response =
            HttpsTestServer::ranged(request, routed(routes, request.path).value_or(served(root, request.path)));
        if (!logPath.isEmpty()) {
            QFile log(logPath);
            QByteArray line = request.method + ' ' + request.target + ' ' + QByteArray::number(response.status);
            if (request.headers.contains("range"))
                line += ' ' + request.headers.value("range");
            if (log.open(QIODevice::Append))
                log.write(line + '\n');
        }
        return response;
    });
    if (!server.listen(address, port))
        return fail(QStringLiteral("cannot listen on %1").arg(listen));
    std::printf("listening on %s:%u\n", qPrintable(server.address().toString()), unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
