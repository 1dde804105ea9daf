#include "kit/download/keptdownload.h"
#include "kit/download/checkedrelease.h"

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/testsigningkey.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

using Response = HttpsTestServer::Response;
using ::testing::EndsWith;
using ::testing::Throws;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A release image whose download breaks at 90 % once, then is asked for again by the same
// process's next run.
class KeptDownloadTest : public HttpsServerTest
{
protected:
    static constexpr char imagePath[] = "/files/Corvane-2.0.dmg";

    void SetUp() override
    {
        HttpsServerTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        folder = temp.filePath(QStringLiteral("work"));
        release = AppcastRelease{QStringLiteral("2.0"), std::nullopt, server.url(QLatin1String(imagePath)),
                                 QString::fromLatin1(signer.sign(image).toBase64()), image.size()};
    }

    // The image as the server gives it, `tag` as its ETag when there is one.
    Response imageResponse(const QByteArray &body, const QByteArray &tag = "\"v1\"") const
    {
        Response response = Response::ok(body, "application/octet-stream");
        if (!tag.isEmpty())
            response.headers.append({"ETag", tag});
        response.honourRanges = true;
        return response;
    }

    // A run: a fresh work directory, as the installer makes one for each.
    QString download(const AppcastRelease &of, QList<double> *fractions = nullptr,
                     qint64 room = std::numeric_limits<qint64>::max())
    {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const auto progress = [fractions](double fraction) {
            if (fractions)
                fractions->append(fraction);
        };
        const auto available = [room](const QString &) { return room; };
        return runTask(downloadCheckedRelease(
            of, folder, progress, kept,
            {.session = trustingSession(), .publicKey = signer.publicKey(), .availableBytes = available}));
    }

    // The first run: the connection drops after 90 % of the image.
    void breakDownload(const QByteArray &tag = "\"v1\"")
    {
        Response response = imageResponse(image, tag);
        response.dropAfter = brokenAt;
        server.route(QLatin1String(imagePath), response);
        EXPECT_THROW(download(release), PlatformError);
    }

    QStringList keptFolders() const
    {
        return QDir(temp.path()).entryList({QStringLiteral(".install-corvane-kept-*")}, QDir::Dirs | QDir::Hidden);
    }

    QByteArray imageOnDisk(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    const HttpsTestServer::Request &lastRequest() const { return server.requests().constLast(); }

    const TestSigningKey signer;
    const QByteArray image = randomBytes(1024 * 1024 + 4321);
    const qint64 brokenAt = image.size() * 9 / 10;
    QTemporaryDir temp;
    QString folder;
    AppcastRelease release;
    std::shared_ptr<KeptDownload> kept = std::make_shared<KeptDownload>();
};

TEST_F(KeptDownloadTest, TheNextRunAsksForTheRestAndTakesWhatTheServerGives)
{
    struct Row {
        const char *name;
        bool honourRanges;
        QByteArray tag;
        bool continued;
    };
    const Row rows[] = {
        {"the server gives the rest", true, "\"v1\"", true},
        {"the server ignores ranges", false, "\"v1\"", false},
        {"the image changed", true, "\"v2\"", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        breakDownload();
        ASSERT_TRUE(kept->holds());
        EXPECT_EQ(keptFolders().size(), 1);

        Response mended = imageResponse(image, row.tag);
        mended.honourRanges = row.honourRanges;
        // Paced, so a transfer from the start reports progress along the way.
        mended.chunkInterval = std::chrono::milliseconds(20);
        server.route(QLatin1String(imagePath), mended);
        QList<double> fractions;
        const QString path = download(release, &fractions);

        EXPECT_EQ(lastRequest().headers.value("range"), "bytes=" + QByteArray::number(brokenAt) + '-');
        EXPECT_EQ(lastRequest().headers.value("if-range"), "\"v1\"");
        EXPECT_TRUE(imageOnDisk(path) == image);
        ASSERT_FALSE(fractions.isEmpty());
        // Progress starts where the bytes are: at 90 % for a continued file (or a little past
        // it, since reports are read on the main thread while bytes keep arriving), from
        // nothing for one that started over.
        if (row.continued)
            EXPECT_GE(fractions.first(), double(brokenAt) / double(image.size()));
        else
            EXPECT_LT(fractions.first(), 0.5);
        EXPECT_EQ(fractions.last(), 1.0);
        EXPECT_FALSE(kept->holds());
        EXPECT_TRUE(keptFolders().isEmpty());
    }
}

// A continuation that cannot be used must not fail where a whole download passes: the same
// run drops the kept bytes and downloads the image once more, and only that outcome counts.
TEST_F(KeptDownloadTest, KeptBytesThatCannotBeUsedGiveWayToTheWholeImageInTheSameRun)
{
    // A 206 from the start of the image, not from where the kept bytes end.
    const auto misfitPart = [&](const HttpsTestServer::Request &request) {
        if (!request.headers.contains("range"))
            return imageResponse(image);
        Response response = Response::withStatus(206, image);
        response.headers.append({"Content-Range", "bytes 0-" + QByteArray::number(image.size() - 1) + '/'
                                                      + QByteArray::number(image.size())});
        response.headers.append({"ETag", QByteArray("\"v1\"")});
        return response;
    };
    // What was kept came from another image published under the same validator: the rest
    // fits, but the whole is not the signed image.
    QByteArray stale = image;
    stale[7] = char(stale[7] ^ 1);
    struct Row {
        const char *name;
        QByteArray broken; // what the first, broken transfer gave
        std::function<Response(const HttpsTestServer::Request &)> mended;
    };
    const Row rows[] = {
        {"a part that does not fit", image, misfitPart},
        {"a tail changed under the same validator", stale,
         [&](const HttpsTestServer::Request &) { return imageResponse(image); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Response broken = imageResponse(row.broken);
        broken.dropAfter = brokenAt;
        server.route(QLatin1String(imagePath), broken);
        EXPECT_THROW(download(release), PlatformError);
        ASSERT_TRUE(kept->holds());
        const qsizetype before = server.requests().size();

        server.route(QLatin1String(imagePath), row.mended);
        EXPECT_TRUE(imageOnDisk(download(release)) == image);

        const QList<HttpsTestServer::Request> requests = server.requests().mid(before);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].headers.value("range"), "bytes=" + QByteArray::number(brokenAt) + '-');
        EXPECT_FALSE(requests[1].headers.contains("range"));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Corvane-2.0.dmg")});
        EXPECT_FALSE(kept->holds());
        EXPECT_TRUE(keptFolders().isEmpty());
    }
}

// The whole download is tried once, and its own failure is the one reported.
TEST_F(KeptDownloadTest, TheWholeDownloadsFailureIsTheOneReported)
{
    QByteArray stale = image;
    stale[7] = char(stale[7] ^ 1);
    Response broken = imageResponse(stale);
    broken.dropAfter = brokenAt;
    server.route(QLatin1String(imagePath), broken);
    EXPECT_THROW(download(release), PlatformError);
    const qsizetype before = server.requests().size();

    server.route(QLatin1String(imagePath), imageResponse(stale));
    EXPECT_THAT(once([&] { download(release); }),
                Throws<InstallerError>(IsInstallerError(EndsWith("its signature does not match."))));
    EXPECT_EQ(server.requests().size() - before, 2);
    EXPECT_FALSE(kept->holds());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A redirect with an empty Location is not followed: its body is not the image's rest.
TEST_F(KeptDownloadTest, AnUnfollowedRedirectLeavesTheKeptBytesAsTheyWere)
{
    breakDownload();
    Response emptyRedirect = Response::redirect(QUrl());
    emptyRedirect.body = "<html>Moved</html>";
    server.route(QLatin1String(imagePath), emptyRedirect);
    EXPECT_THAT(once([&] { download(release); }),
                Throws<InstallFailure>(IsFailure(InstallFailure::Case::downloadFailed)));
    ASSERT_TRUE(kept->holds());

    server.route(QLatin1String(imagePath), imageResponse(image));
    EXPECT_TRUE(imageOnDisk(download(release)) == image);
    EXPECT_EQ(lastRequest().headers.value("range"), "bytes=" + QByteArray::number(brokenAt) + '-');
}

TEST_F(KeptDownloadTest, AnotherReleaseOrNoValidatorStartsOver)
{
    breakDownload();
    const QString otherPath = QStringLiteral("/mirror/Corvane-2.0.dmg");
    server.route(otherPath, imageResponse(image));
    AppcastRelease other = release;
    other.url = server.url(otherPath);
    EXPECT_TRUE(imageOnDisk(download(other)) == image);
    EXPECT_FALSE(lastRequest().headers.contains("range"));
    EXPECT_TRUE(keptFolders().isEmpty());

    // Without a validator the server could not be asked for the rest of the same image.
    breakDownload("");
    EXPECT_FALSE(kept->holds());
    EXPECT_TRUE(keptFolders().isEmpty());
}

// The kept bytes are on the volume already: only the rest needs room.
TEST_F(KeptDownloadTest, OnlyTheRestNeedsRoom)
{
    const qint64 roomForTheRest = image.size() - brokenAt;
    server.route(QLatin1String(imagePath), imageResponse(image));
    EXPECT_THAT(once([&] { download(release, nullptr, roomForTheRest); }),
                Throws<InstallFailure>(IsFailure(InstallFailure::Case::noSpace)));

    breakDownload();
    server.route(QLatin1String(imagePath), imageResponse(image));
    EXPECT_TRUE(imageOnDisk(download(release, nullptr, roomForTheRest)) == image);
}

TEST_F(KeptDownloadTest, WhatIsKeptGoesWithItsKeeper)
{
    breakDownload();
    ASSERT_EQ(keptFolders().size(), 1);
    kept.reset();
    EXPECT_TRUE(keptFolders().isEmpty());
}

} // namespace
