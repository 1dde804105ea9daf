#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "platform/administratorhelper.h"
#include "platform/administratorrequest.h"

#include "tests/placement/bundles.h"
#include "tests/support/diskimages.h"
#include "tests/support/runtask.h"

#include "testsettings.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// The administrator helper as root, run directly (pkexec only decides whether it starts):
// what it refuses, and what it makes of a good request.
namespace {

using Bundles::entries;
using Bundles::snapshot;

struct Outcome {
    int status = -1;
    QByteArray output;
    QString errors;
};

Outcome runHelper(const QStringList &arguments)
{
    QProcess helper;
    helper.start(QStringLiteral(ADMIN_HELPER_PROGRAM), arguments);
    if (!helper.waitForFinished(60000)) {
        helper.kill();
        helper.waitForFinished();
        return {-1, {}, QStringLiteral("timed out")};
    }
    return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1, helper.readAllStandardOutput(),
            QString::fromUtf8(helper.readAllStandardError()).trimmed()};
}

QString signatureOf(const QString &image)
{
    QProcess tool;
    tool.start(QStringLiteral(CORVANE_TEST_BINARY_DIR "/sign-release"), {QStringLiteral(CORVANE_TEST_PRIVATE_KEY_FILE), image});
    EXPECT_TRUE(tool.waitForFinished(30000));
    return QString::fromLatin1(tool.readAllStandardOutput().trimmed());
}

// Where the helper keeps its private copies, and what it mounts there.
QStringList helperLeftovers()
{
    QStringList found = QDir(QStringLiteral("/var/tmp")).entryList({QStringLiteral("place-corvane.*")},
                                                                   QDir::AllEntries | QDir::Hidden);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            if (line.contains("/var/tmp/place-corvane."))
                found << QString::fromUtf8(line);
        }
    }
    return found;
}

// Every entry of a tree with its mode, owner and the rights attributes it carries.
QStringList rightsOf(const QString &root)
{
    QStringList rights;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        QString line = QStringLiteral("%1 %2 %3").arg(path.mid(root.size())).arg(st.st_mode & 07777, 0, 8).arg(st.st_uid);
        char names[4096];
        const ssize_t size = ::llistxattr(native.constData(), names, sizeof names);
        for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
            line += QLatin1Char(' ') + QString::fromLatin1(names + at);
        rights << line;
    }
    return rights;
}

class AdministratorHelperAsRoot : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0 || !QFileInfo(QStringLiteral(ADMIN_HELPER_PROGRAM)).isExecutable())
            return;
        images = new QTemporaryDir;
        // The release: a bundle whose files ask for more than an application should get.
        const QString bundle = images->filePath(QStringLiteral("good/Corvane.app"));
        Bundles::makeCorvane(bundle, QStringLiteral("3.0"));
        const QByteArray executable = QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Corvane"));
        const QByteArray resources = QFile::encodeName(bundle + QStringLiteral("/Contents/Resources"));
        ::chmod(executable.constData(), 04777);
        ::chmod(resources.constData(), 0777);
        ::chmod((resources + "/a.txt").constData(), 02777);
        // A file capability (version 2, CAP_NET_RAW permitted and effective) and a trusted
        // attribute: rights the copy must not carry.
        const unsigned char capability[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x20};
        capabilitiesSet = ::setxattr(executable.constData(), "security.capability", capability, sizeof capability, 0) == 0
            && ::setxattr((resources + "/b.txt").constData(), "trusted.corvane", "x", 1, 0) == 0;
        release = snapshot(bundle);

        const QString other = images->filePath(QStringLiteral("other/Corvane.app"));
        Bundles::makeCorvane(other, QStringLiteral("3.0"));
        Bundles::writeInfo(other, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                                   {QStringLiteral("CFBundleVersion"), QStringLiteral("3.0")},
                                   {QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")}});
        // A build whose program only its owner may run: as root's copy, no user could.
        const QString closed = images->filePath(QStringLiteral("closed/Corvane.app"));
        Bundles::makeCorvane(closed, QStringLiteral("3.0"));
        ::chmod(QFile::encodeName(closed + QStringLiteral("/Contents/MacOS/Corvane")).constData(), 0700);
        for (const char *name : {"good", "other", "closed"}) {
            const QString image = images->filePath(QLatin1String(name) + QStringLiteral(".dmg"));
            makeSquashfsImage(images->filePath(QLatin1String(name)), image, {QStringLiteral("-all-root")});
        }
    }
    static void TearDownTestSuite()
    {
        delete images;
        images = nullptr;
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper works as root";
        if (!images)
            GTEST_SKIP() << "the helper is not built";
        QDir().mkpath(folder());
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("old/Corvane.app")), QStringLiteral("2.0"));
        oldCopy = snapshot(scratch.filePath(QStringLiteral("old/Corvane.app")));
        leftoversBefore = helperLeftovers();
    }

    static QString image(const char *name) { return images->filePath(QLatin1String(name) + QStringLiteral(".dmg")); }
    QString folder() const { return scratch.filePath(QStringLiteral("Applications")); }
    QString target() const { return folder() + QStringLiteral("/Corvane.app"); }

    static AdministratorRequest request(const QString &destination, bool replacing)
    {
        return {image("good"), QFileInfo(image("good")).size(), signatureOf(image("good")),
                InstallerConfig::bundleIdentifier(), QStringLiteral("3.0"), destination, replacing};
    }

    void expectPlacedRelease()
    {
        EXPECT_EQ(snapshot(target()), release);
        EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
        for (const QString &line : rightsOf(target())) {
            SCOPED_TRACE(line.toStdString());
            const QStringList fields = line.split(QLatin1Char(' '));
            const uint mode = fields[1].toUInt(nullptr, 8);
            EXPECT_EQ(mode & 06000, 0u);
            EXPECT_EQ(mode & 022, 0u);
            EXPECT_EQ(fields[2], QStringLiteral("0"));
            EXPECT_FALSE(line.contains(QLatin1String("security.")) || line.contains(QLatin1String("trusted."))
                         || line.contains(QLatin1String("system.posix_acl")));
        }
        EXPECT_EQ(helperLeftovers(), leftoversBefore);
    }

    static inline QTemporaryDir *images = nullptr;
    static inline QMap<QString, QByteArray> release;
    static inline bool capabilitiesSet = false;
    QTemporaryDir scratch;
    QMap<QString, QByteArray> oldCopy;
    QStringList leftoversBefore;
};

TEST_F(AdministratorHelperAsRoot, RefusesWhatDoesNotHoldUpAndChangesNothing)
{
    struct Row {
        const char *name;
        bool copyThere;
        std::function<QStringList(AdministratorHelperAsRoot &)> arguments;
        const char *reason; // a part of what the helper says
    };
    const auto changed = [](std::function<void(AdministratorRequest &, AdministratorHelperAsRoot &)> change,
                            bool replacing) {
        return [change, replacing](AdministratorHelperAsRoot &test) {
            AdministratorRequest r = request(test.target(), replacing);
            change(r, test);
            return requestArguments(r);
        };
    };
    const Row rows[] = {
        {"an arbitrary argument list", true,
         [](AdministratorHelperAsRoot &t) {
             return QStringList{QStringLiteral("--image"), image("good"), QStringLiteral("--destination"), t.target()};
         }, "expected 13 arguments"},
        {"shell text", true,
         [](AdministratorHelperAsRoot &t) {
             return QStringList{QStringLiteral("id -u; touch '%1/ran'").arg(t.folder())};
         }, "expected 13 arguments"},
        {"an image that is a symbolic link", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.scratch.filePath(QStringLiteral("link.dmg"));
             QFile::link(image("good"), r.image);
         }, true), "is a symbolic link"},
        {"an image others can write", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.scratch.filePath(QStringLiteral("shared.dmg"));
             QFile::copy(image("good"), r.image);
             QFile::setPermissions(r.image, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther);
         }, true), "can be changed by other users"},
        {"an image that is a folder", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.folder();
         }, true), "is not a file"},
        {"a wrong length", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) { r.length += 1; }, true), "not the announced"},
        {"a wrong signature", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.signature = signatureOf(image("other"));
         }, true), "does not carry the publisher's signature"},
        {"another bundle identifier in the image", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.image = image("other");
             r.length = QFileInfo(r.image).size();
             r.signature = signatureOf(r.image);
         }, true), "names the bundle identifier com.example.Other"},
        {"a program only its owner may run", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.image = image("closed");
             r.length = QFileInfo(r.image).size();
             r.signature = signatureOf(r.image);
         }, true), "the executable Corvane cannot be run by every user"},
        {"another bundle identifier asked for", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.identifier = QStringLiteral("com.example.Other");
         }, true), "The bundle identifier com.example.Other is not"},
        {"another version", true, changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.version = QStringLiteral("4.0");
         }, true), "is version 3.0, not 4.0"},
        {"a destination folder reached through a symbolic link", true,
         changed([](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             const QString linked = t.scratch.filePath(QStringLiteral("linked"));
             QFile::link(t.folder(), linked);
             r.destination = linked + QStringLiteral("/Corvane.app");
         }, true), "reached through a symbolic link"},
        {"a fresh install where a copy stands", true, changed([](AdministratorRequest &, AdministratorHelperAsRoot &) {}, false), "Something appeared at"},
        {"a replacement where nothing stands", false, changed([](AdministratorRequest &, AdministratorHelperAsRoot &) {}, true), "to replace"},
        {"a replacement of another application", false, changed([](AdministratorRequest &, AdministratorHelperAsRoot &t) {
             Bundles::makeCorvane(t.target(), QStringLiteral("2.0"));
             Bundles::writeInfo(t.target(), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                                             {QStringLiteral("CFBundleVersion"), QStringLiteral("2.0")},
                                             {QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")}});
         }, true), "is not Corvane"},
        {"a replacement of a link", false, changed([](AdministratorRequest &, AdministratorHelperAsRoot &t) {
             QFile::link(t.scratch.filePath(QStringLiteral("old/Corvane.app")), t.target());
         }, true), "is not a bundle folder"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (row.copyThere)
            Bundles::makeCorvane(target(), QStringLiteral("2.0"));
        const QStringList arguments = row.arguments(*this);
        const auto before = snapshot(folder());

        const Outcome outcome = runHelper(arguments);

        EXPECT_EQ(outcome.status, 1) << outcome.errors.toStdString();
        EXPECT_EQ(outcome.output, "install-corvane administrator helper started\n");
        EXPECT_TRUE(outcome.errors.startsWith(QStringLiteral("place-corvane: refused: "))) << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.errors.contains(QLatin1String(row.reason))) << outcome.errors.toStdString();
        EXPECT_EQ(snapshot(folder()), before);
        EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/ran")));
        EXPECT_EQ(helperLeftovers(), leftoversBefore);
    }
}

TEST_F(AdministratorHelperAsRoot, PutsTheVerifiedReleaseInPlaceWithApplicationRightsOnly)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "fresh");
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (replacing)
            Bundles::makeCorvane(target(), QStringLiteral("2.0"));
        // What an earlier, killed helper left: its staging folder and its private folder.
        Bundles::makeCorvane(folder() + QStringLiteral("/.Corvane-installing.app/Corvane.app"), QStringLiteral("1.0"));
        QProcess ended; // its number, read while it runs
        ended.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        ASSERT_TRUE(ended.waitForFinished());
        const QString stale = QStringLiteral("/var/tmp/place-corvane.%1.test")
                                  .arg(QString::fromLatin1(ended.readAllStandardOutput().trimmed()));
        Bundles::writeFile(stale + QStringLiteral("/image"), "left");

        const Outcome outcome = runHelper(requestArguments(request(target(), replacing)));

        EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
        expectPlacedRelease();
        EXPECT_FALSE(QFileInfo::exists(stale));
    }
    if (!capabilitiesSet)
        GTEST_SKIP() << "this file system keeps no security or trusted attributes; those were not tried";
}

TEST_F(AdministratorHelperAsRoot, ABundleNamedLikeTheBackupIsReplacedNotLost)
{
    const QString named = folder() + QStringLiteral("/Corvane (previous).app");
    Bundles::makeCorvane(named, QStringLiteral("2.0"));
    const Outcome outcome = runHelper(requestArguments(request(named, true)));
    EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
    EXPECT_EQ(snapshot(named), release);
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane (previous).app")});
}

// What the user's account can change while the password prompt is open (the unpacked copy,
// the work directory) never reaches the destination: the helper installs from the image it
// verified itself.
TEST_F(AdministratorHelperAsRoot, ChangesToTheUnpackedCopyDuringThePromptNeverLand)
{
    const QString work = scratch.filePath(QStringLiteral("work"));
    const QString unpacked = work + QStringLiteral("/Corvane.app");
    Bundles::makeCorvane(unpacked, QStringLiteral("3.0"));
    const QString imageCopy = work + QStringLiteral("/Corvane 3.0.dmg");
    ASSERT_TRUE(QFile::copy(image("good"), imageCopy));
    const ReleaseImage releaseImage{imageCopy, QFileInfo(imageCopy).size(), signatureOf(imageCopy), QStringLiteral("3.0")};

    // (Paths made outside the coroutine: GCC 12 cannot compile QStringLiteral inside one.)
    const QString executable = unpacked + QStringLiteral("/Contents/MacOS/Corvane");
    const QString aside = work + QStringLiteral("/aside.app");
    const QStringList helper{QStringLiteral(ADMIN_HELPER_PROGRAM)};
    const auto meddle = [&] {
        const QByteArray contents = QFile::encodeName(unpacked + QStringLiteral("/Contents"));
        ::chmod(contents.constData(), 0777);
        Bundles::writeFile(executable, "#!/bin/sh\nid\n");
        ::chmod(QFile::encodeName(executable).constData(), 04777);
        QFile::link(QStringLiteral("/etc"), unpacked + QStringLiteral("/Contents/etc"));
        QDir().rename(unpacked, aside);
        QFile::link(aside, unpacked);
    };
    const AdministratorRunner slowPromptWhileTheUserMeddles = [&](AdministratorRequest r) -> QCoro::Task<> {
        meddle();
        co_await AdministratorHelper::run(std::move(r), helper);
    };
    runTask(placeAsAdministrator(releaseImage, target(), false, slowPromptWhileTheUserMeddles));

    EXPECT_FALSE(QFileInfo(target()).isSymLink());
    expectPlacedRelease();
}

} // namespace
