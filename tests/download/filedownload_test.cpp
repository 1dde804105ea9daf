#include "kit/download/checkedrelease.h"
#include "kit/download/filedownload.h"

#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/peakresident.h"
#include "tests/support/runtask.h"
#include "tests/support/scratchmount.h"
#include "tests/support/testsigningkey.h"

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace std::chrono_literals;
using Response = HttpsTestServer::Response;

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Throws;

auto downloadFailed()
{
    return Throws<InstallFailure>(IsFailure(InstallFailure::Case::downloadFailed));
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class FileDownloadTest : public HttpsServerTest
{
protected:
    void SetUp() override
    {
        HttpsServerTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        folder = temp.filePath(QStringLiteral("work"));
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    QString download(const QUrl &url, DownloadProgress progress = {}, std::optional<qint64> length = {})
    {
        auto file = std::make_shared<PartialFile>(folder);
        return runTask(downloadFile(url, std::move(file), length, std::move(progress), trustingSession()));
    }

    QTemporaryDir temp;
    QString folder;
};

TEST_F(FileDownloadTest, StoresA200AnswerUnderTheLastPathComponentWithProgress)
{
    const QByteArray body = randomBytes(1024 * 1024);
    Response response = Response::ok(body, "application/octet-stream");
    // Paced, so the transfer lasts long enough to report progress along the way.
    response.chunkSize = 64 * 1024;
    response.chunkInterval = 30ms;
    server.route(QStringLiteral("/downloads/Corvane 2.0.dmg"), response);

    QList<double> fractions;
    bool offMainThread = false;
    const QString file = download(server.url(QStringLiteral("/downloads/Corvane%202.0.dmg?build=7&channel=beta")),
                                  [&](double fraction) {
                                      offMainThread |= QThread::currentThread() != qApp->thread();
                                      fractions.append(fraction);
                                  },
                                  body.size()); // exactly as long as announced
    // An image is taken as it is on the server.
    EXPECT_FALSE(server.requests().constLast().headers.contains("accept-encoding"));

    EXPECT_EQ(file, folder + QStringLiteral("/Corvane 2.0.dmg"));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("Corvane 2.0.dmg")});
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == body);

    EXPECT_FALSE(offMainThread);
    ASSERT_GE(fractions.size(), 2);
    EXPECT_GT(fractions.first(), 0.0); // no call before the first change
    EXPECT_EQ(fractions.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << "in order";
    const qsizetype delivered = fractions.size();
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(fractions.size(), delivered) << "nothing after returning";
}

TEST_F(FileDownloadTest, NamesTheFileAfterTheAddressAskedForNotTheRedirect)
{
    server.route(QStringLiteral("/latest.dmg"), Response::redirect(server.url(QStringLiteral("/files/Corvane-2.0.dmg"))));
    server.route(QStringLiteral("/files/Corvane-2.0.dmg"), Response::ok("image", "application/octet-stream"));

    EXPECT_EQ(download(server.url(QStringLiteral("/latest.dmg"))), folder + QStringLiteral("/latest.dmg"));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("latest.dmg")});
}

TEST_F(FileDownloadTest, AnyOtherStatusFailsAndWritesNothing)
{
    const QByteArray body = randomBytes(512 * 1024);
    for (const int status : {404, 204, 201, 206, 500}) {
        SCOPED_TRACE(status);
        server.route(QStringLiteral("/Corvane.dmg"), Response::withStatus(status, status == 204 ? QByteArray() : body));
        EXPECT_THAT(once([&] { download(server.url(QStringLiteral("/Corvane.dmg"))); }), downloadFailed());
        EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(' ').toStdString();
    }
}

TEST_F(FileDownloadTest, FailedTransfersAreThrownUnchangedAndLeaveNoFile)
{
    Response dropped = Response::ok(randomBytes(2 * 1024 * 1024), "application/octet-stream");
    dropped.dropAfter = 1024 * 1024;
    server.route(QStringLiteral("/dropped/Corvane.dmg"), dropped);
    Response stalled = Response::ok(randomBytes(1024 * 1024), "application/octet-stream");
    stalled.stallAfter = 100 * 1024;
    server.route(QStringLiteral("/stalled/Corvane.dmg"), stalled);
    // No length, and the connection closed part-way without TLS's close_notify.
    Response cut = Response::ok(randomBytes(2 * 1024 * 1024), "application/octet-stream");
    cut.announceLength = false;
    cut.dropAfter = 1024 * 1024;
    cut.closeNotify = false;
    server.route(QStringLiteral("/cut/Corvane.dmg"), cut);
    // A port nothing listens on any more.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("https://127.0.0.1:%1/Corvane.dmg").arg(closed.serverPort()));
    closed.close();

    struct Row {
        const char *name;
        QUrl url;
        qint64 code;
    };
    const Row rows[] = {
        {"dropped mid-body", server.url(QStringLiteral("/dropped/Corvane.dmg")), UrlErrorCode::networkConnectionLost},
        {"stalled mid-body", server.url(QStringLiteral("/stalled/Corvane.dmg")), UrlErrorCode::timedOut},
        {"cut without close_notify", server.url(QStringLiteral("/cut/Corvane.dmg")), UrlErrorCode::networkConnectionLost},
        {"refused", refused, UrlErrorCode::cannotConnectToHost},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_PLATFORM_ERROR(download(row.url), IsPlatformError(PlatformError::urlDomain, row.code));
        EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(' ').toStdString();
    }
}

TEST_F(FileDownloadTest, AnAnswerThatIsNotTheAnnouncedImageFailsAtOnce)
{
    const qint64 announced = 100 * 1024;
    Response longer = Response::ok(randomBytes(announced + 1), "application/octet-stream");
    // Far more than announced, without a length: it fails as soon as the excess arrives.
    Response endless = Response::ok(randomBytes(64 * 1024), "application/octet-stream");
    endless.repeat = 16 * 1024;
    endless.announceLength = false;
    // A body of 64 MiB once decoded, whose encoded size is what the feed announced.
    const QByteArray bomb = qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).sliced(4);
    Response encoded = Response::ok(bomb, "application/octet-stream");
    encoded.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    server.route(QStringLiteral("/longer/Corvane.dmg"), longer);
    server.route(QStringLiteral("/endless/Corvane.dmg"), endless);
    server.route(QStringLiteral("/encoded/Corvane.dmg"), encoded);

    struct Row {
        const char *name;
        QString path;
        qint64 length;
    };
    const Row rows[] = {
        {"one byte longer than announced", QStringLiteral("/longer/Corvane.dmg"), announced},
        {"1 GiB with no length", QStringLiteral("/endless/Corvane.dmg"), announced},
        {"content-encoded", QStringLiteral("/encoded/Corvane.dmg"), bomb.size()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(once([&] { download(server.url(row.path), {}, row.length); }), downloadFailed());
        EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(' ').toStdString();
    }
}

// A chunked body may end with trailer lines, which come through the same channel as the
// head's: none of them may pass for a head.
TEST_F(FileDownloadTest, TrailersChangeNothing)
{
    const QByteArray body = randomBytes(256 * 1024);
    const QByteArray trailers[] = {
        " \r\n",
        "ETag: \"other\"\r\nContent-Encoding: gzip\r\n",
        "Content-Range: bytes 0-0/1\r\n\t\r\n",
    };
    for (const QByteArray &trailer : trailers) {
        SCOPED_TRACE(trailer.toStdString());
        Response chunked = Response::ok(body, "application/octet-stream");
        chunked.chunkedTrailer = trailer;
        server.route(QStringLiteral("/Corvane.dmg"), chunked);
        const QString file = download(server.url(QStringLiteral("/Corvane.dmg")), {}, body.size());
        QFile stored(file);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_TRUE(stored.readAll() == body);
        QFile::remove(file);
    }
}

// HTTP/2 lets a server send far ahead of the reader; the session must read no faster than
// it writes. nginx, which offers HTTP/2, serves a large image on loopback.
TEST_F(FileDownloadTest, HttpTwoKeepsMemoryFlat)
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (nginx.isEmpty())
        GTEST_SKIP() << "nginx is not installed";
    QTemporaryDir site;
    ASSERT_TRUE(site.isValid());
    // Readable by nginx's workers, whichever user they run as.
    QFile::setPermissions(site.path(), QFile::permissions(site.path()) | QFile::ReadOther | QFile::ExeOther);
    constexpr qint64 size = 256 * 1024 * 1024;
    QFile image(site.filePath(QStringLiteral("Corvane.dmg")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.resize(size));
    image.close();
    QFile::setPermissions(image.fileName(), image.permissions() | QFile::ReadOther);

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString root = site.path();
    QFile config(site.filePath(QStringLiteral("nginx.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(
        "daemon off; worker_processes 1; pid %1/nginx.pid; error_log %1/error.log;\n"
        "events { worker_connections 16; }\n"
        "http { client_body_temp_path %1; proxy_temp_path %1;\n"
        "  fastcgi_temp_path %1; uwsgi_temp_path %1; scgi_temp_path %1;\n"
        "  log_format protocol '$server_protocol'; access_log %1/protocol.log protocol;\n"
        "  server { listen 127.0.0.1:%2 ssl http2; ssl_certificate %3; ssl_certificate_key %4; root %1; } }\n")
                     .arg(root)
                     .arg(port)
                     .arg(identity->certificatePath, identity->privateKeyPath)
                     .toUtf8());
    config.close();
    QProcess server;
    server.setProgram(nginx);
    server.setArguments({QStringLiteral("-p"), root, QStringLiteral("-c"), config.fileName(), QStringLiteral("-e"),
                         site.filePath(QStringLiteral("error.log"))});
    server.start();
    ASSERT_TRUE(server.waitForStarted());
    const auto stop = qScopeGuard([&server] {
        server.terminate();
        server.waitForFinished();
    });
    ASSERT_TRUE(waitUntil([port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(100);
    }, 5s)) << server.readAllStandardError().toStdString();

    if (!resetPeakResident())
        GTEST_SKIP() << "the peak resident size cannot be measured here";
    const qint64 before = peakResidentKiB();
    const QString file = download(QUrl(QStringLiteral("https://127.0.0.1:%1/Corvane.dmg").arg(port)), {}, size);
    const qint64 growth = peakResidentKiB() - before;
    EXPECT_EQ(QFileInfo(file).size(), size);
    QFile protocols(site.filePath(QStringLiteral("protocol.log")));
    ASSERT_TRUE(protocols.open(QIODevice::ReadOnly));
    EXPECT_EQ(protocols.readAll().trimmed(), "HTTP/2.0");
    RecordProperty("peakGrowthKiB", int(growth));
    std::printf("peak resident growth for 256 MiB over HTTP/2: %.1f MiB\n", double(growth) / 1024.0);
    EXPECT_LT(growth, 16 * 1024);
}

TEST_F(FileDownloadTest, NeverOverwritesAnExistingFile)
{
    server.route(QStringLiteral("/Corvane.dmg"), Response::ok("new", "application/octet-stream"));
    QFile existing(folder + QStringLiteral("/Corvane.dmg"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();

    EXPECT_PLATFORM_ERROR(download(server.url(QStringLiteral("/Corvane.dmg"))),
                          AllOf(IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists),
                                HasUnderlying(IsPlatformError(PlatformError::posixDomain, EEXIST))));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "old");
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("Corvane.dmg")});
}

TEST_F(FileDownloadTest, ShortensANameTooLongForAFileKeepingItsExtension)
{
    struct Row {
        const char *name;
        QString component; // as the server has it
        QString expected;  // the file it becomes
    };
    const QString e = QString::fromUtf8("\u00e9"); // two bytes
    const Row rows[] = {
        {"at the limit", QString(251, u'a') + QStringLiteral(".dmg"), QString(251, u'a') + QStringLiteral(".dmg")},
        {"plain letters", QString(300, u'a') + QStringLiteral(".dmg"), QString(251, u'a') + QStringLiteral(".dmg")},
        // 251 bytes of stem leave room for 125 two-byte letters, not half of the 126th.
        {"never half a character", e.repeated(200) + QStringLiteral(".dmg"), e.repeated(125) + QStringLiteral(".dmg")},
        {"an extension too long to be one", QStringLiteral("a.") + QString(300, u'b'),
         QStringLiteral("a.") + QString(253, u'b')},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.route(QStringLiteral("/downloads/") + row.component, Response::ok("image", "application/octet-stream"));
        const QString file = download(server.url(QStringLiteral("/downloads/") + QString::fromLatin1(QUrl::toPercentEncoding(row.component))));
        EXPECT_EQ(file, folder + QLatin1Char('/') + row.expected);
        EXPECT_LE(row.expected.toUtf8().size(), 255);
        QFile stored(file);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), "image");
        stored.remove();
    }
}

TEST_F(FileDownloadTest, RefusesAddressesThatNameNoFileInTheFolder)
{
    const QStringList before = entries(temp.path());
    for (const char *path : {"/", "/downloads/", "/downloads/..", "/downloads/.", "/downloads/%2E%2E",
                             "/downloads/..%2F..%2Fescape.dmg", "/downloads/a%00b"}) {
        SCOPED_TRACE(path);
        const QUrl url = QUrl(server.url(QStringLiteral("/")).toString(QUrl::RemovePath) + QLatin1String(path),
                              QUrl::StrictMode);
        ASSERT_TRUE(url.isValid());
        EXPECT_THROW(download(url), InstallerError);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(entries(folder).isEmpty());
    EXPECT_EQ(entries(temp.path()), before);
}

TEST_F(FileDownloadTest, AFullDiskIsOutOfSpaceAndLeavesNoFile)
{
    ScratchMount small(ScratchMount::tmpfs, 1024 * 1024);
    if (!small.isMounted())
        GTEST_SKIP() << small.error().toStdString();
    folder = small.path();
    const QByteArray tooLarge = randomBytes(3 * 1024 * 1024);

    // The body of another answer is never written, so it cannot fill the disk.
    server.route(QStringLiteral("/missing.dmg"), Response::withStatus(404, tooLarge));
    EXPECT_THROW(download(server.url(QStringLiteral("/missing.dmg"))), InstallFailure);

    server.route(QStringLiteral("/Corvane.dmg"), Response::ok(tooLarge, "application/octet-stream"));

    EXPECT_PLATFORM_ERROR(download(server.url(QStringLiteral("/Corvane.dmg"))),
                          AllOf(IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeOutOfSpace),
                                HasUnderlying(IsPlatformError(PlatformError::posixDomain, ENOSPC))));
    EXPECT_TRUE(entries(folder).isEmpty());
}

// The signature's hash rides along with the download, written piece by piece: the publisher's
// image passes, and one byte changed on the way is refused as before.
TEST_F(FileDownloadTest, TheCheckedDownloadHashesAsItWrites)
{
    const TestSigningKey signer;
    const QByteArray image = randomBytes(3 * 1024 * 1024 + 4321);
    QByteArray changed = image;
    changed[2 * 1024 * 1024 + 7] = char(changed[2 * 1024 * 1024 + 7] ^ 1);
    const auto unlimited = [](const QString &) { return std::numeric_limits<qint64>::max(); };
    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "tampered on the way" : "as signed");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        Response response = Response::ok(tampered ? changed : image, "application/octet-stream");
        response.chunkSize = 7919; // many small writes
        server.route(QStringLiteral("/Corvane-2.0.dmg"), response);
        const AppcastRelease release{QStringLiteral("2.0"), std::nullopt, server.url(QStringLiteral("/Corvane-2.0.dmg")),
                                     QString::fromLatin1(signer.sign(image).toBase64()), image.size()};
        const auto downloading = [&] {
            return runTask(downloadCheckedRelease(
                release, folder, {}, nullptr,
                {.session = trustingSession(), .publicKey = signer.publicKey(), .availableBytes = unlimited}));
        };
        if (tampered) {
            EXPECT_THAT(once([&] { downloading(); }),
                        Throws<InstallerError>(IsInstallerError(EndsWith("its signature does not match."))));
        } else {
            QString path;
            ASSERT_NO_THROW(path = downloading());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == image);
        }
    }
}

} // namespace
