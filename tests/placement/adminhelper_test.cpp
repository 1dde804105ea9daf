/*
 * Runs the administrator helper as root against signed test images and checks what it refuses,
 * what it installs and what it leaves behind. The fixture builds the images once for the suite and
 * gives each test a fresh application folder. Most tests start from a valid request, change one
 * thing, run the helper and compare tree snapshots taken before and after. Others go through the
 * installer's own calls, or hold the helper at a chosen file open so that the test can interfere
 * at that exact moment. Without root or a built helper, the tests skip.
 */
#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "platform/administratorhelper.h"
#include "platform/administratorrequest.h"
#include "platform/platformerror.h"

#include "tests/placement/bundles.h"
#include "tests/placement/openhold.h"
#include "platform/linux/uniquefd.h"
#include "tests/support/diskimages.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/treesnapshot.h"

#include "testsettings.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// The administrator helper as root, run directly (pkexec only decides whether it starts):
// what it refuses, and what it makes of a good request.
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Bundles::entries;

// The placed copy gets application rights (checked on their own, by rightsOf), not the
// release's: the two are compared by what they hold.
constexpr TreeFacts contentOnly{.modes = false};

// A status of -1 stands for a helper that crashed or ran out of time. It cannot be mistaken for an
// exit code, since those run from 0 to 255.
struct Outcome {
    int status = -1;
    QByteArray output;
    QString errors;
};

// The user the helper acts for in these tests, as pkexec would name them.
constexpr uid_t caller = 65534;

QProcessEnvironment callerEnvironment()
{
    // The rest of the environment is inherited; only the variable that names the caller is set, as
    // the tests themselves run as root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(caller));
    return environment;
}

Outcome runHelper(const QStringList &arguments)
{
    QProcess helper;
    helper.setProcessEnvironment(callerEnvironment());
    helper.start(QStringLiteral(ADMIN_HELPER_PROGRAM), arguments);
    if (!helper.waitForFinished(60000)) {
        // Killed and then waited for, so that a hung helper does not turn up as a leftover process
        // in the checks that follow.
        helper.kill();
        helper.waitForFinished();
        return {-1, {}, QStringLiteral("timed out")};
    }
    return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1, helper.readAllStandardOutput(),
            QString::fromUtf8(helper.readAllStandardError()).trimmed()};
}

// Signs the image's present contents with the test key, so it must be called after the image has
// its final bytes. The output is trimmed because a trailing newline would otherwise become part of
// the helper's argument.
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
    // Three kinds of trace go into one list: private folders, running helper processes and mounts.
    // Callers compare it with a list taken earlier rather than with an empty one, so traces that
    // were there before the test do not fail it.
    QStringList found = QDir(QStringLiteral("/var/tmp")).entryList({QStringLiteral("place-corvane.*")},
                                                                   QDir::AllEntries | QDir::Hidden);
    // Its processes (the parse of an installed copy's information runs in one of its own).
    const QString program = QFileInfo(QStringLiteral(ADMIN_HELPER_PROGRAM)).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        // A process that ends between the listing and this look has no link target any more and
        // simply does not match.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            found << QStringLiteral("process ") + pid;
    }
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
    // Yields one line per entry, such as "/Contents/MacOS/Corvane 755 0": the path below the root,
    // the mode in octal, the owner, then the names of its extended attributes.
    QStringList rights;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator gives only what lies below the root, so the root itself is put in by hand. Its
    // line begins with an empty path.
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        // Symbolic links are left out, as their own mode bits mean nothing on Linux. lstat looks
        // at the link and not at what it points to.
        if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        QString line = QStringLiteral("%1 %2 %3").arg(path.mid(root.size())).arg(st.st_mode & 07777, 0, 8).arg(st.st_uid);
        char names[4096];
        const ssize_t size = ::llistxattr(native.constData(), names, sizeof names);
        // The names come back to back, each ended by a zero byte. For "user.a" and "user.b" size
        // is 14 and the loop stops at 0, then 7, then ends. On an error size is -1 and no name is
        // added.
        for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1)
            line += QLatin1Char(' ') + QString::fromLatin1(names + at);
        rights << line;
    }
    return rights;
}

// The members are public because the free functions and the lambdas in the refusal tables work on
// the fixture from outside.
class AdministratorHelperAsRoot : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        // Returning early leaves images null. SetUp reads that as the sign to skip, since this
        // function runs before any single test exists.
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
        // A file system may refuse these attributes. The flag then stays false and the placing
        // test reports that part as not tried; if the first call fails, the second is not made.
        capabilitiesSet = ::setxattr(executable.constData(), "security.capability", capability, sizeof capability, 0) == 0
            && ::setxattr((resources + "/b.txt").constData(), "trusted.corvane", "x", 1, 0) == 0;
        // Taken without modes, because the placed copy is meant to differ from the release in
        // exactly those.
        release = snapshotTree(bundle, contentOnly);

        const QString other = images->filePath(QStringLiteral("other/Corvane.app"));
        Bundles::makeCorvane(other, QStringLiteral("3.0"));
        // Only the identifier differs from the good release. Version and executable name match, so
        // a refusal of this image must come from the identifier.
        Bundles::writeInfo(other, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                                   {QStringLiteral("CFBundleVersion"), QStringLiteral("3.0")},
                                   {QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")}});
        // A build whose program only its owner may run: as root's copy, no user could.
        const QString closed = images->filePath(QStringLiteral("closed/Corvane.app"));
        Bundles::makeCorvane(closed, QStringLiteral("3.0"));
        ::chmod(QFile::encodeName(closed + QStringLiteral("/Contents/MacOS/Corvane")).constData(), 0700);
        for (const char *name : {"good", "other", "closed"}) {
            const QString image = images->filePath(QLatin1String(name) + QStringLiteral(".dmg"));
            // Inside the image every file belongs to root, while the image file itself is handed
            // to the caller just below.
            makeSquashfsImage(images->filePath(QLatin1String(name)), image, {QStringLiteral("-all-root")});
            // The caller's download, as the installer leaves it.
            EXPECT_EQ(::chown(QFile::encodeName(image).constData(), caller, caller), 0);
        }
    }
    static void TearDownTestSuite()
    {
        delete images;
        // Back to null, so that the pointer keeps meaning "the suite is set up" if the suite runs
        // again in the same process.
        images = nullptr;
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper works as root";
        if (!images)
            GTEST_SKIP() << "the helper is not built";
        // The application folder of the helper under test: root's alone, as a real one is.
        QDir(applicationsBase()).removeRecursively();
        ::mkdir(QFile::encodeName(applicationsBase()).constData(), 0755);
        ::mkdir(QFile::encodeName(folder()).constData(), 0755);
        // A real 2.0 copy outside the application folder, for the rows that need a link target, a
        // folder, or a bundle in a place the helper must not accept.
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("old/Corvane.app")), QStringLiteral("2.0"));
        oldCopy = snapshotTree(scratch.filePath(QStringLiteral("old/Corvane.app")));
        // Taken before the test does anything, so anything the helper adds later shows up as a
        // difference.
        leftoversBefore = helperLeftovers();
    }
    void TearDown() override
    {
        // TearDown also runs after a skip. Without root SetUp made nothing, so there is nothing to
        // remove.
        if (::geteuid() == 0)
            QDir(applicationsBase()).removeRecursively();
    }

    static QString image(const char *name) { return images->filePath(QLatin1String(name) + QStringLiteral(".dmg")); }
    static QString folder() { return QStringLiteral(HELPER_APPLICATION_FOLDER); }
    // SetUp and TearDown delete this parent folder whole, so the folder built into the tested
    // helper must lie in a place that nothing else uses.
    static QString applicationsBase() { return QFileInfo(folder()).path(); }
    QString target() const { return folder() + QStringLiteral("/Corvane.app"); }

    // Every field fits the good image, so a test that changes one of them knows what the refusal
    // is about. The signature is made anew on each call by running the signing tool.
    static AdministratorRequest request(const QString &destination, bool replacing)
    {
        return {image("good"), QFileInfo(image("good")).size(), signatureOf(image("good")),
                InstallerConfig::bundleIdentifier(), QStringLiteral("3.0"), destination, replacing};
    }

    void expectPlacedRelease()
    {
        EXPECT_EQ(snapshotTree(target(), contentOnly), release);
        // The bundle is alone in the folder, so no staging folder and no backup of the replaced
        // copy remain.
        EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
        for (const QString &line : rightsOf(target())) {
            SCOPED_TRACE(line.toStdString());
            // Splitting at spaces relies on the release having no file names with spaces. The
            // root's empty path still counts as a field, so mode and owner are fields 1 and 2 on
            // every line.
            const QStringList fields = line.split(QLatin1Char(' '));
            const uint mode = fields[1].toUInt(nullptr, 8);
            // 06000 covers the set-user-ID and set-group-ID bits, and 022 covers writing by group
            // and others. The release's program has mode 04777, which fails both: 04777 & 06000 is
            // 04000 and 04777 & 022 is 022. The helper has to narrow it.
            EXPECT_EQ(mode & 06000, 0u);
            EXPECT_EQ(mode & 022, 0u);
            EXPECT_EQ(fields[2], QStringLiteral("0"));
            EXPECT_THAT(line, Text(AllOf(Not(HasSubstr("security.")), Not(HasSubstr("trusted.")),
                                         Not(HasSubstr("system.posix_acl")))));
        }
        EXPECT_EQ(helperLeftovers(), leftoversBefore);
    }

    // Null until the suite has built its images; this is how SetUp tells that the helper was not
    // there.
    static inline QTemporaryDir *images = nullptr;
    static inline TreeSnapshot release;
    static inline bool capabilitiesSet = false;
    QTemporaryDir scratch;
    TreeSnapshot oldCopy;
    QStringList leftoversBefore;
};

// A request and what stands before it is run.
struct Refusal {
    const char *name;
    const char *installed; // the version of the Corvane copy at the usual destination, if any
    // Called once the row's installed copy is in place, so it may also alter that copy or put
    // something else at the destination.
    std::function<QStringList(AdministratorHelperAsRoot &)> arguments;
    const char *reason; // a part of what the helper says
};

using Change = std::function<void(AdministratorRequest &, AdministratorHelperAsRoot &)>;

// Gives a row's arguments: a valid request with one change applied. Nothing is built until the row
// runs, because the change may need the application folder as that row has it. The captures are
// copies, since the returned function outlives this call.
std::function<QStringList(AdministratorHelperAsRoot &)> changed(Change change, bool replacing)
{
    return [change, replacing](AdministratorHelperAsRoot &test) {
        AdministratorRequest r = AdministratorHelperAsRoot::request(test.target(), replacing);
        change(r, test);
        return requestArguments(r);
    };
}

// Runs each row as root and checks that it was refused, leaving everything as it was: the
// application folder, the destination named and its folder, the helper's own places.
void expectRefusals(AdministratorHelperAsRoot &test, const std::vector<Refusal> &rows)
{
    for (const Refusal &row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from an empty folder, so nothing an earlier row put there can explain
        // this row's result.
        QDir(test.folder()).removeRecursively();
        QDir().mkpath(test.folder());
        if (row.installed)
            Bundles::makeCorvane(test.target(), QLatin1String(row.installed));
        // This may create or change files, so it has to run before the snapshots. Otherwise the
        // row's own preparation would look like something the helper did.
        const QStringList arguments = row.arguments(test);
        const qsizetype at = arguments.indexOf(QStringLiteral("--destination"));
        // Read back from the arguments, because some rows pass a list that no request produced.
        // Without a destination this is empty, and the destination checks below are left out.
        const QString destination = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
        const QString destinationFolder = QFileInfo(destination).path();
        const auto before = snapshotTree(test.folder());
        const QStringList destinationFolderBefore = entries(destinationFolder);
        const bool destinationThere = QFileInfo::exists(destination);

        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = runHelper(arguments);

        EXPECT_EQ(outcome.status, 1) << outcome.errors.toStdString();
        // The started line comes even before a refusal, which is how an exit status of 1 is known
        // to be the helper's own.
        EXPECT_EQ(outcome.output, AdministratorHelperProtocol::startedLine);
        EXPECT_THAT(outcome.errors, Text(AllOf(StartsWith("place-corvane: refused: "), HasSubstr(row.reason))));
        EXPECT_EQ(snapshotTree(test.folder()), before);
        if (!destination.isEmpty()) {
            EXPECT_EQ(QFileInfo::exists(destination), destinationThere);
            EXPECT_EQ(entries(destinationFolder), destinationFolderBefore);
        }
        // The row with shell text would create this file if its argument ever reached a shell.
        EXPECT_FALSE(QFileInfo::exists(test.folder() + QStringLiteral("/ran")));
        EXPECT_EQ(helperLeftovers(), test.leftoversBefore);
        // Nothing waits out a time-out: a hostile file is refused, not waited on.
        EXPECT_LT(timer.elapsed(), 20000);
    }
}

TEST_F(AdministratorHelperAsRoot, RefusesWhatDoesNotHoldUpAndChangesNothing)
{
    // lchown changes a link itself and not its target, so the row with a symbolic link gives the
    // caller the link while the good image keeps its owner.
    const auto ownedByCaller = [](const QString &path) {
        EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), caller, caller), 0);
    };
    expectRefusals(*this, {
        {"an arbitrary argument list", "2.0",
         [](AdministratorHelperAsRoot &t) {
             // Four arguments instead of the thirteen expected, so this list is refused for its
             // length although both options are real ones.
             return QStringList{QStringLiteral("--image"), image("good"), QStringLiteral("--destination"), t.target()};
         }, "expected 13 arguments"},
        {"shell text", "2.0",
         [](AdministratorHelperAsRoot &t) {
             return QStringList{QStringLiteral("id -u; touch '%1/ran'").arg(t.folder())};
         }, "expected 13 arguments"},
        {"an image that is a symbolic link", "2.0", changed([&](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             // The link belongs to the caller and leads to a valid image, so being a link is the
             // only thing wrong with it.
             r.image = t.scratch.filePath(QStringLiteral("link.dmg"));
             QFile::link(image("good"), r.image);
             ownedByCaller(r.image);
         }, true), "is not a regular file of yours"},
        {"an image that is a device", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.image = QStringLiteral("/dev/null");
         }, true), "/dev/null is not a regular file of yours"},
        {"an image that is a FIFO", "2.0", changed([&](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             // Opening a FIFO for reading normally blocks until a writer comes. There is none
             // here, so a helper that simply opened it would hang.
             r.image = t.scratch.filePath(QStringLiteral("fifo.dmg"));
             ::mkfifo(QFile::encodeName(r.image).constData(), 0600);
             ownedByCaller(r.image);
         }, true), "is not a regular file of yours"},
        {"an image that is a folder", "2.0", changed([&](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.scratch.filePath(QStringLiteral("old"));
             ownedByCaller(r.image);
         }, true), "is not a regular file of yours"},
        {"another user's image", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.scratch.filePath(QStringLiteral("roots.dmg"));
             // Root makes this copy and so owns it. The contents still match the length and
             // signature, which leaves ownership as the reason for the refusal.
             QFile::copy(image("good"), r.image);
         }, true), "is not a regular file of yours"},
        {"a file the caller may not even look at", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             // The expected text ends with its full stop, in the same words as for any other
             // unsuitable file, so the caller learns nothing more about this one.
             r.image = QStringLiteral("/etc/shadow");
         }, true), "/etc/shadow is not a regular file of yours."},
        {"an image others can write", "2.0", changed([&](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.scratch.filePath(QStringLiteral("shared.dmg"));
             QFile::copy(image("good"), r.image);
             // Owned by the caller, so the ownership check passes and the refusal comes from mode
             // 0606, which lets others write.
             ownedByCaller(r.image);
             ::chmod(QFile::encodeName(r.image).constData(), 0606);
         }, true), "can be changed by other users"},
        {"an image longer than the users' free room", "2.0", changed([&](AdministratorRequest &r, AdministratorHelperAsRoot &t) {
             r.image = t.scratch.filePath(QStringLiteral("huge.dmg"));
             struct statvfs room {};
             ::statvfs("/var/tmp", &room);
             QFile huge(r.image);
             huge.open(QIODevice::WriteOnly);
             // One MiB more than ordinary users could still store. With 1000 free blocks of 4096
             // bytes the file is 4096000 + 1048576 = 5144576 bytes long.
             huge.resize(qint64(room.f_bavail * room.f_frsize) + (1 << 20)); // sparse: no room is taken
             ownedByCaller(r.image);
             // The announced length matches the file, so the refusal is about room and not about a
             // wrong length.
             r.length = huge.size();
         }, true), "do not fit in the"},
        {"a wrong length", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) { r.length += 1; }, true), "not the announced"},
        {"a wrong signature", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             // A genuine signature from the same key, but for a different image: being well formed
             // is not enough.
             r.signature = signatureOf(image("other"));
         }, true), "does not carry the publisher's signature"},
        {"another bundle identifier in the image", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.image = image("other");
             // Length and signature are redone for this image, so the request passes those checks
             // and gets as far as the bundle inside.
             r.length = QFileInfo(r.image).size();
             r.signature = signatureOf(r.image);
         }, true), "names the bundle identifier com.example.Other"},
        {"a program only its owner may run", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.image = image("closed");
             // As with the other image, length and signature fit, so what is refused is the
             // program's mode of 0700.
             r.length = QFileInfo(r.image).size();
             r.signature = signatureOf(r.image);
         }, true), "the executable Corvane cannot be run by every user"},
        {"another bundle identifier asked for", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.identifier = QStringLiteral("com.example.Other");
         }, true), "The bundle identifier com.example.Other is not"},
        {"another version", "2.0", changed([](AdministratorRequest &r, AdministratorHelperAsRoot &) {
             r.version = QStringLiteral("4.0");
         }, true), "is version 3.0, not 4.0"},
        {"the same release over the installed copy", "3.0", changed([](AdministratorRequest &, AdministratorHelperAsRoot &) {}, true),
         "Version 3.0 does not come after the installed 3.0"},
        {"an older release over the installed copy", "3.0.1", changed([](AdministratorRequest &, AdministratorHelperAsRoot &) {}, true),
         "Version 3.0 does not come after the installed 3.0.1"},
        {"a fresh install where a copy stands", "2.0", changed([](AdministratorRequest &, AdministratorHelperAsRoot &) {}, false), "Something appeared at"},
        {"a replacement where nothing stands", nullptr, changed([](AdministratorRequest &, AdministratorHelperAsRoot &) {}, true), "Nothing is at"},
        {"a replacement of another application", nullptr, changed([](AdministratorRequest &, AdministratorHelperAsRoot &t) {
             // The row names no installed copy, so the folder is empty and the other application
             // can be built at the destination here.
             Bundles::makeCorvane(t.target(), QStringLiteral("2.0"));
             Bundles::writeInfo(t.target(), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                                             {QStringLiteral("CFBundleVersion"), QStringLiteral("2.0")},
                                             {QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")}});
         }, true), "is not Corvane"},
        {"a replacement of a link", nullptr, changed([](AdministratorRequest &, AdministratorHelperAsRoot &t) {
             // The link leads to a genuine Corvane 2.0, so a helper that followed it would find a
             // copy it could replace.
             QFile::link(t.scratch.filePath(QStringLiteral("old/Corvane.app")), t.target());
         }, true), "is not a bundle folder"},
    });
}

// What the copy to be replaced holds is read by root: a hostile Info.plist is refused at once,
// without blocking, following a link or crashing.
TEST_F(AdministratorHelperAsRoot, RefusesACopyWhoseInformationIsHostile)
{
    const auto info = [](AdministratorHelperAsRoot &t) { return t.target() + QStringLiteral("/Contents/Info.plist"); };
    // Wraps a maker of a hostile Info.plist into a row: the request stays valid, and only the
    // installed copy's information is exchanged.
    const auto replaced = [&](std::function<void(const QString &)> make) {
        return changed([info, make](AdministratorRequest &, AdministratorHelperAsRoot &t) {
            // The old file must go first, because neither mkfifo nor a new link can take a name
            // that exists.
            QFile::remove(info(t));
            make(info(t));
        }, true);
    };
    expectRefusals(*this, {
        {"a FIFO", "2.0", replaced([](const QString &path) {
             ::mkfifo(QFile::encodeName(path).constData(), 0644);
         }), "Info.plist is not a regular file"},
        {"a link to another copy's", "2.0", replaced([&](const QString &path) {
             // The target is a valid Info.plist for version 2.0. Following the link would succeed,
             // so the refusal shows that the helper did not.
             QFile::link(scratch.filePath(QStringLiteral("old/Corvane.app/Contents/Info.plist")), path);
         }), "Info.plist is not a regular file"},
        {"3 MB of nested XML", "2.0", replaced([](const QString &path) {
             // 3 << 20 >> 3 is 393216 repeats of seven bytes, 2752512 bytes in all. That is
             // refused for its size, before any parsing.
             Bundles::writeFile(path, "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key>"
                                      + QByteArray("<array>").repeated(3 << 20 >> 3) + "</dict></plist>");
         }), "Info.plist is too large"},
        {"nearly 1 MiB of nested XML", "2.0", replaced([](const QString &path) {
             // 140000 repeats of seven bytes make 980000, just under 1 MiB (1048576). This file
             // passes the size check and reaches the parser with 140000 open levels, where
             // unbounded recursion could exhaust the stack.
             Bundles::writeFile(path, "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key>"
                                      + QByteArray("<array>").repeated(140000) + "</dict></plist>");
         }), "is not a property list that can be read"},
    });
}

// Root puts Corvane only in the application folder, under its own name; a copy elsewhere is
// replaced only where nothing on the way can be renamed by anyone but root.
TEST_F(AdministratorHelperAsRoot, RefusesEveryOtherPlaceAndChangesNothing)
{
    const QString writable = applicationsBase() + QStringLiteral("/writable");
    // Changes only where the request points and prepares nothing there, for both new installs and
    // replacements.
    const auto to = [](QString destination, bool replacing) {
        return changed([destination](AdministratorRequest &r, AdministratorHelperAsRoot &) { r.destination = destination; },
                       replacing);
    };
    // Also runs a preparation step first and always asks for a replacement. The step belongs to
    // the arguments, so what it creates is already in the snapshots taken before the helper runs.
    const auto prepared = [](std::function<void()> prepare, QString destination) {
        return changed([prepare, destination](AdministratorRequest &r, AdministratorHelperAsRoot &) {
            prepare();
            r.destination = destination;
        }, true);
    };
    expectRefusals(*this, {
        {"/etc", nullptr, to(QStringLiteral("/etc/Corvane.app"), false), "A new copy goes to"},
        {"/usr/bin", nullptr, to(QStringLiteral("/usr/bin/tool.app"), false), "A new copy goes to"},
        {"/root", nullptr, to(QStringLiteral("/root/x.app"), false), "A new copy goes to"},
        {"another application's name", "2.0", to(folder() + QStringLiteral("/Other.app"), false), "A new copy goes to"},
        {"a home folder", nullptr, to(QStringLiteral("/home/alice/Applications.app"), false), "A new copy goes to"},
        {"a folder the user may write, with a staging copy in it", nullptr, prepared([writable] {
             Bundles::makeCorvane(writable + QStringLiteral("/Corvane.app"), QStringLiteral("2.0"));
             Bundles::makeCorvane(writable + QStringLiteral("/.Corvane-installing.app"), QStringLiteral("1.0"));
             // Only the folder goes to the caller, as chown does not descend; the bundle in it
             // stays root's. The staging copy must still be there afterwards, which the comparison
             // of the folder's entries checks.
             EXPECT_EQ(::chown(QFile::encodeName(writable).constData(), caller, caller), 0);
         }, writable + QStringLiteral("/Corvane.app")), "in folders others than root may change"},
        {"a copy whose parent chain the user may rename", nullptr,
         prepared([] {}, scratch.filePath(QStringLiteral("old/Corvane.app"))),
         "in folders others than root may change"},
        {"a copy outside the application folder that the user owns", nullptr, prepared([] {
             const QString copy = applicationsBase() + QStringLiteral("/own/Corvane.app");
             Bundles::makeCorvane(copy, QStringLiteral("2.0"));
             // Here it is the other way round: the surrounding folder is root's and the bundle
             // itself is the caller's.
             EXPECT_EQ(::chown(QFile::encodeName(copy).constData(), caller, caller), 0);
         }, applicationsBase() + QStringLiteral("/own/Corvane.app")), "others than root may change it"},
        {"a copy under another name in the application folder that the user owns", nullptr, prepared([] {
             const QString copy = folder() + QStringLiteral("/Corvane 2.app");
             Bundles::makeCorvane(copy, QStringLiteral("2.0"));
             // Being in the application folder is not enough for a copy under another name: its
             // owner still counts.
             EXPECT_EQ(::chown(QFile::encodeName(copy).constData(), caller, caller), 0);
         }, folder() + QStringLiteral("/Corvane 2.app")), "others than root may change it"},
        {"a replacement at /etc with nothing there", nullptr, to(QStringLiteral("/etc/Corvane.app"), true), "Nothing is at"},
    });
}

TEST_F(AdministratorHelperAsRoot, PutsTheVerifiedReleaseInPlaceWithApplicationRightsOnly)
{
    // Both ways are tried, as a fresh install has no old copy to move aside while a replacement
    // does.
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
        // Waiting also reaps the shell, so its process number now belongs to a process that has
        // ended.
        ASSERT_TRUE(ended.waitForFinished());
        const QString stale = QStringLiteral("/var/tmp/place-corvane.%1.test")
                                  .arg(QString::fromLatin1(ended.readAllStandardOutput().trimmed()));
        // The folder carries the ended shell's number in its name, so it looks like the private
        // folder of a helper that is no longer running.
        Bundles::writeFile(stale + QStringLiteral("/image"), "left");

        const Outcome outcome = runHelper(requestArguments(request(target(), replacing)));

        EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
        expectPlacedRelease();
        // The stale folder was made after SetUp took its list, so the leftover check just above
        // would also fail if it were still there.
        EXPECT_FALSE(QFileInfo::exists(stale));
    }
    // Skipped only at the end: everything else has been checked by now, and the skip just records
    // that the attribute checks had nothing to find.
    if (!capabilitiesSet)
        GTEST_SKIP() << "this file system keeps no security or trusted attributes; those were not tried";
}

// Started as the elevation itself: the line it writes first is what tells the installer that
// an exit status is the helper's own, not pkexec's.
TEST_F(AdministratorHelperAsRoot, TheInstallerTakesItsStatusAsItsOwn)
{
    // This test does not use runHelper, so the variable is set in the test's own environment,
    // which the started helper inherits. A null value means it was not set before, as distinct
    // from set but empty, and the guard restores either state.
    const QByteArray callerBefore = qgetenv("PKEXEC_UID");
    qputenv("PKEXEC_UID", QByteArray::number(caller));
    const auto restore = qScopeGuard([&] {
        if (callerBefore.isNull())
            qunsetenv("PKEXEC_UID");
        else
            qputenv("PKEXEC_UID", callerBefore);
    });
    // The helper stands where the elevation command would, so it is started directly and no
    // password prompt appears.
    const QStringList elevation{QStringLiteral(ADMIN_HELPER_PROGRAM)};

    AdministratorRequest refused = request(target(), false);
    refused.version = QStringLiteral("9.9");
    // The refusal reaches the installer as an error in the script domain, with the helper's exit
    // status as code and its error output as text.
    EXPECT_PLATFORM_ERROR(runTask(AdministratorHelper::run(refused, elevation)),
                          IsPlatformError(PlatformError::scriptDomain, 1, StartsWith("place-corvane: refused: ")));
    // The destination was empty and the request was refused, so the folder must still be empty
    // before the good request follows.
    EXPECT_EQ(entries(folder()), QStringList());

    const AdministratorRequest good = request(target(), false);
    runTask(AdministratorHelper::run(good, elevation));
    expectPlacedRelease();
}

TEST_F(AdministratorHelperAsRoot, ABundleNamedLikeTheBackupIsReplacedNotLost)
{
    // This is the name the old copy normally gets when it is set aside. A helper that cleared a
    // stale backup of that name without comparing it with the destination would delete the very
    // copy it was asked to replace.
    const QString named = folder() + QStringLiteral("/Corvane (previous).app");
    Bundles::makeCorvane(named, QStringLiteral("2.0"));
    const Outcome outcome = runHelper(requestArguments(request(named, true)));
    EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
    EXPECT_EQ(snapshotTree(named, contentOnly), release);
    // The bundle is the only entry, so the old copy's backup went under some other name and was
    // removed afterwards.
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
    // Describes the image copy only. The unpacked bundle beside it is not passed on, so changing
    // that bundle must make no difference.
    const ReleaseImage releaseImage{imageCopy, QFileInfo(imageCopy).size(), signatureOf(imageCopy), QStringLiteral("3.0")};

    // (Paths made outside the coroutine: GCC 12 cannot compile QStringLiteral inside one.)
    const QString executable = unpacked + QStringLiteral("/Contents/MacOS/Corvane");
    const QString aside = work + QStringLiteral("/aside.app");
    const QStringList helper{QStringLiteral(ADMIN_HELPER_PROGRAM)};
    // Does what the user's account could do to the unpacked copy: opens its folder, swaps the
    // program for a set-user-ID script, and plants a link to /etc. Last it moves the bundle aside
    // and leaves a link to it under the old name.
    const auto meddle = [&] {
        const QByteArray contents = QFile::encodeName(unpacked + QStringLiteral("/Contents"));
        ::chmod(contents.constData(), 0777);
        Bundles::writeFile(executable, "#!/bin/sh\nid\n");
        ::chmod(QFile::encodeName(executable).constData(), 04777);
        QFile::link(QStringLiteral("/etc"), unpacked + QStringLiteral("/Contents/etc"));
        QDir().rename(unpacked, aside);
        QFile::link(aside, unpacked);
    };
    // Takes the place of the prompt: the files change after the installer has made its request and
    // before the helper starts. The coroutine uses its captures after suspending, so the lambda
    // has to outlive the run; it does, as runTask finishes before the scope ends.
    const AdministratorRunner slowPromptWhileTheUserMeddles = [&](AdministratorRequest r) -> QCoro::Task<> {
        meddle();
        co_await AdministratorHelper::run(std::move(r), helper);
    };
    runTask(placeAsAdministrator(releaseImage, target(), false, slowPromptWhileTheUserMeddles));

    // Asked separately, because a link at the destination could lead to a tree with the right
    // contents.
    EXPECT_FALSE(QFileInfo(target()).isSymLink());
    expectPlacedRelease();
}

} // namespace

namespace {

// A stale backup beside the copy replaced goes first, as on the user's path, when it is empty
// or a Corvane copy; anything else there is not root's to delete.
TEST_F(AdministratorHelperAsRoot, RemovesAStaleBackupOnlyWhenItIsCorvaneOrEmpty)
{
    struct Row {
        const char *name;
        std::function<void(const QString &)> make;
        // Whether the helper is expected to delete the backup; if not, it must leave it exactly as
        // it was.
        bool removed;
    };
    const Row rows[] = {
        {"a Corvane copy", [](const QString &backup) { Bundles::makeCorvane(backup, QStringLiteral("1.0")); }, true},
        {"an empty folder", [](const QString &backup) { QDir().mkpath(backup); }, true},
        {"another application", [](const QString &backup) {
             Bundles::makeCorvane(backup, QStringLiteral("1.0"));
             // Rewriting the information turns a Corvane copy into another application, so the two
             // rows differ only in what Info.plist says.
             Bundles::writeInfo(backup, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")}});
         }, false},
        {"a file", [](const QString &backup) { Bundles::writeFile(backup, "notes"); }, false},
    };
    const QString backup = folder() + QStringLiteral("/Corvane (previous).app");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        Bundles::makeCorvane(target(), QStringLiteral("2.0"));
        row.make(backup);
        // Taken after the row has made its backup and before the helper runs, to compare with what
        // is left.
        const auto left = snapshotTree(backup);

        const Outcome outcome = runHelper(requestArguments(request(target(), true)));

        // The replacement succeeds in every row: a backup name taken by something else does not
        // stop the install.
        EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
        EXPECT_EQ(snapshotTree(target(), contentOnly), release);
        EXPECT_EQ(QFileInfo::exists(backup), !row.removed);
        if (!row.removed)
            EXPECT_EQ(snapshotTree(backup), left);
    }
}

// The copy is checked through handles, and what the swap takes out must be what was checked:
// held at the moment it reads the copy's information, the helper finds another application
// put in its place, and leaves that application as it stood.
TEST_F(AdministratorHelperAsRoot, AnApplicationSwappedInAfterTheCheckIsLeftUntouched)
{
    Bundles::makeCorvane(target(), QStringLiteral("2.0"));
    const QString victim = folder() + QStringLiteral("/Other.app");
    Bundles::makeCorvane(victim, QStringLiteral("9.0"));
    Bundles::writeInfo(victim, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                                {QStringLiteral("CFBundleVersion"), QStringLiteral("9.0")}});
    // Includes the modes, unlike the comparisons with the release, since this application must
    // stay as it was in every respect.
    const auto victimBefore = snapshotTree(victim);
    const QStringList arguments = requestArguments(request(target(), true));
    // Watches one file and keeps whoever opens it waiting until release(). Opening the copy's
    // information marks the moment when the check has begun but the swap has not.
    OpenHold hold(target() + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(hold.isValid()) << "fanotify: " << std::strerror(errno);

    // Started by hand, because runHelper returns only once the helper has ended, and this test
    // must act in the middle.
    QProcess helper;
    helper.setProcessEnvironment(callerEnvironment());
    helper.start(QStringLiteral(ADMIN_HELPER_PROGRAM), arguments);
    // The result is the process that opened the file, or 0 when nobody did within 30 seconds.
    ASSERT_NE(hold.waitForOpen(30000), 0) << "the helper never read the copy's information";
    // The check is under way: the checked copy goes aside, the other application takes its name.
    ASSERT_TRUE(QDir().rename(target(), folder() + QStringLiteral("/Checked.app")));
    // The checked copy has to be moved away first, as a rename does not replace a folder that has
    // contents.
    ASSERT_TRUE(QDir().rename(victim, target()));
    hold.release();
    ASSERT_TRUE(helper.waitForFinished(60000));

    EXPECT_EQ(helper.exitCode(), 1);
    EXPECT_THAT(helper.readAllStandardError(), Text(HasSubstr("changed while it was checked")));
    // The destination's name now belongs to the other application, so this compares that
    // application with its state before the move.
    EXPECT_EQ(snapshotTree(target()), victimBefore);
    // The checked copy is still there under its new name, and no staging folder or backup has been
    // left.
    EXPECT_EQ(entries(folder()), (QStringList{QStringLiteral("Checked.app"), QStringLiteral("Corvane.app")}));
    EXPECT_EQ(helperLeftovers(), leftoversBefore);
}

// Everything the pseudo-terminal master `master` has to say within `timeoutMs`, until `until`
// appears.
QByteArray readTerminal(int master, const QByteArray &until, int timeoutMs)
{
    // Collects everything read so far, so that text split over two reads is still found. The
    // result may lack the awaited text if the time ran out or the terminal closed; the caller has
    // to check.
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(until) && timer.elapsed() < timeoutMs) {
        pollfd wait{master, POLLIN, 0};
        // Waits at most 100 ms at a time, so the time limit is looked at again soon. A time-out or
        // an interrupted poll just starts another round.
        if (::poll(&wait, 1, 100) != 1)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // On Linux, reading the master fails once no process holds the other end open, so this
        // also ends the wait when the helper has gone.
        if (n <= 0)
            break;
        seen.append(buffer, n);
    }
    return seen;
}

// Run from the user's terminal, the helper cannot be stopped or killed with the keys that
// stop or end a job: it finishes its request, and nothing is left.
TEST_F(AdministratorHelperAsRoot, ATerminalsStopAndQuitKeysDoNotReachIt)
{
    Bundles::makeCorvane(target(), QStringLiteral("2.0"));
    const QByteArray program = ADMIN_HELPER_PROGRAM;
    // Owns the bytes that argv points into, so it must not be changed once argv has been filled.
    std::vector<QByteArray> arguments{program};
    for (const QString &argument : requestArguments(request(target(), true)))
        arguments.push_back(QFile::encodeName(argument));
    // The hold goes on after the request was made, because signing opens the same image and would
    // be held too.
    OpenHold hold(image("good"));
    ASSERT_TRUE(hold.isValid()) << "fanotify: " << std::strerror(errno);
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // Built before the fork, to leave the child little to do before execv. putenv keeps the
    // pointer and not a copy, so the bytes have to last until then.
    const QByteArray callerVariable = "PKEXEC_UID=" + QByteArray::number(caller);

    int master = -1;
    // The child becomes the leader of a new session with the new terminal as its controlling one.
    // Keys written to the master therefore raise signals for it just as typed keys would.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The job a shell would start: the terminal's foreground process group.
        ::putenv(const_cast<char *>(callerVariable.constData()));
        ::execv(program.constData(), argv.data());
        ::_exit(127);
    }
    // Closes the master when the test ends, including after a failed assertion.
    const UniqueFd terminal(master);
    // Held as it opens the image to copy it; the keys come now.
    const pid_t worker = hold.waitForOpen(30000);
    EXPECT_NE(worker, 0) << "the helper never opened the image";
    for (const char *keys : {"\x1a", "\x1c", "\x03"}) {
        ASSERT_EQ(::write(master, keys, 1), 1);
        // The terminal echoes a key once it has sent its signal.
        const QByteArray echo = QByteArray("^") + char(keys[0] + '@');
        // The echo is a caret and the key's letter: 0x1a plus '@' (0x40) is 0x5a, so Ctrl-Z shows
        // as ^Z. Waiting for it makes sure each signal has been sent before the helper is let go.
        EXPECT_THAT(readTerminal(master, echo, 10000), Text(HasSubstr(echo.toStdString())));
    }
    hold.release();

    int status = 0;
    pid_t ended = 0;
    QElapsedTimer timer;
    timer.start();
    // WUNTRACED also reports a child that was merely stopped, so the test fails at once instead of
    // waiting out the minute. Reading in between keeps the helper from blocking on a full terminal
    // and paces the loop.
    while ((ended = ::waitpid(child, &status, WNOHANG | WUNTRACED)) == 0 && timer.elapsed() < 60000)
        readTerminal(master, "\n\n", 100);
    ASSERT_EQ(ended, child) << "the helper did not finish";
    // A stopped child also ends the loop with its own number, so this is what tells a normal exit
    // from a stop or a death by signal.
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSTOPPED(status) ? "stopped by " : "ended by ")
                                   << (WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(snapshotTree(target(), contentOnly), release);
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
    EXPECT_EQ(helperLeftovers(), leftoversBefore);
}

} // namespace
