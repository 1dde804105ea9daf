/*
 * Checks that bundleProblem accepts a sound application bundle and names the problem in a damaged
 * one. The main test is a table: for each row a good bundle is built in a new temporary folder,
 * the row's function spoils it, and the returned text is compared with the expected one. Rows
 * cover links, wrong file kinds, unreadable or hostile property lists, identifiers, versions and
 * permission bits, the last judged either for every user or for the owner. A second test checks
 * how checkUnpackedBundle turns such a problem into an InstallerError.
 */
#include "kit/placement/bundlecheck.h"
#include "kit/failure/installererror.h"

#include "tests/placement/bundles.h"
#include "tests/support/binaryplists.h"
#include "tests/support/matchers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

using ::testing::Throws;

TEST(BundleCheck, NamesWhatIsWrongWithTheBundle)
{
    const QString id = InstallerConfig::bundleIdentifier();
    // The announced version acts as a minimum, compared by number and not as text: 8.00 equals 8.0
    // and 8.0.1 is accepted, while 7.99.1 is refused because 7 is below 8, however long the rest
    // is.
    const QString version = QStringLiteral("8.0");
    struct Row {
        const char *name;
        // Spoils a good bundle of `version` at `bundle`; `root` holds it and has room beside.
        std::function<void(const QString &bundle, const QString &root)> spoil;
        // No value means the bundle must be accepted. Otherwise the whole text is compared, so a
        // changed wording in bundleProblem fails the row.
        std::optional<QString> problem;
        // Rows that leave this out are judged for every user, the stricter choice for bits that
        // only the owner holds.
        BundleUsers users = BundleUsers::everyone;
    };
    // Rewrites Info.plist from the good information with some keys changed or removed, so a row
    // differs from a sound bundle in just those keys. Removal comes last, so a key given in both
    // lists ends up absent.
    auto info = [&](const QString &bundle, QVariantMap changes, const QStringList &removed = {}) {
        QVariantMap map = Bundles::corvaneInfo(version);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            map.insert(it.key(), it.value());
        for (const QString &key : removed)
            map.remove(key);
        QFile::remove(bundle + QStringLiteral("/Contents/Info.plist"));
        Bundles::writeInfo(bundle, map);
    };
    // Handles a folder or a file at the path: the first call clears a folder, the second a file,
    // and the one that does not apply changes nothing. The name must be free by then, because
    // QFile::link does not replace an existing entry. Its first argument is what the link points
    // to, the second the link itself.
    auto replaceWithLink = [](const QString &path, const QString &to) {
        QDir(path).removeRecursively();
        QFile::remove(path);
        QFile::link(to, path);
    };
    // The octal digits stand for owner, group and others. Mode 0754 thus lets others read but not
    // run, and 0655 withholds the run bit from the owner alone. The test's own user owns these
    // files, so a row such as 0700 for every user can fail only if the mode bits are examined, not
    // if access is merely tried. A failed assertion leaves this lambda, not the whole test.
    const auto setMode = [](const QString &path, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    };
    // Both paths start with a slash because they are appended directly to the bundle's path.
    const QString plist = QStringLiteral("/Contents/Info.plist");
    const QString program = QStringLiteral("/Contents/MacOS/Corvane");

    const Row rows[] = {
        {"good, XML information", [](auto &, auto &) {}, std::nullopt},
        {"good, binary information",
         [&](const QString &bundle, auto &) {
             // The XML file is removed first, so the binary one is the only information the check
             // can find.
             QFile::remove(bundle + plist);
             Bundles::writeInfo(bundle, Bundles::corvaneInfo(version), Bundles::Format::binary);
         },
         std::nullopt},
        {"same version written otherwise", [&](const QString &b, auto &) { info(b, {{"CFBundleVersion", "8.00"}}); },
         std::nullopt},
        {"bundle missing", [](const QString &b, auto &) { QDir(b).removeRecursively(); }, "the bundle is missing"},
        {"bundle is a file",
         [](const QString &b, auto &) {
             // The folder has to go before a file can take its name.
             QDir(b).removeRecursively();
             Bundles::writeFile(b, "x");
         },
         "the bundle is not a folder"},
        {"bundle is a link to /etc", [&](const QString &b, auto &) { replaceWithLink(b, QStringLiteral("/etc")); },
         "the bundle is a symbolic link"},
        {"bundle is a link to a good bundle",
         [&](const QString &b, const QString &root) {
             // The link leads to a bundle that would pass by itself, so the refusal can come only
             // from the link. The row before it points at /etc, where the contents would be wrong
             // as well.
             Bundles::makeCorvane(root + QStringLiteral("/good.app"), version);
             replaceWithLink(b, root + QStringLiteral("/good.app"));
         },
         "the bundle is a symbolic link"},
        {"Contents is a link to /etc",
         [&](const QString &b, auto &) { replaceWithLink(b + QStringLiteral("/Contents"), QStringLiteral("/etc")); },
         "Contents is a symbolic link"},
        {"Contents is a link to good contents",
         [&](const QString &b, const QString &root) {
             // Only the inner folder is swapped here, so testing the bundle's own path for a link
             // is not enough; each level needs its own test.
             Bundles::makeCorvane(root + QStringLiteral("/good.app"), version);
             replaceWithLink(b + QStringLiteral("/Contents"), root + QStringLiteral("/good.app/Contents"));
         },
         "Contents is a symbolic link"},
        {"Contents is a file",
         [&](const QString &b, auto &) {
             QDir(b + QStringLiteral("/Contents")).removeRecursively();
             Bundles::writeFile(b + QStringLiteral("/Contents"), "x");
         },
         "Contents is not a folder"},
        {"no Info.plist", [&](const QString &b, auto &) { QFile::remove(b + plist); }, "Info.plist is missing"},
        {"Info.plist is a link to good information",
         [&](const QString &b, const QString &root) {
             // The linked file holds valid information for the right version, so following the
             // link would wrongly find nothing to report.
             Bundles::writeFile(root + QStringLiteral("/Info.plist"), xmlPropertyList(Bundles::corvaneInfo(version)));
             replaceWithLink(b + plist, root + QStringLiteral("/Info.plist"));
         },
         "Info.plist is a symbolic link"},
        {"Info.plist is a folder",
         [&](const QString &b, auto &) {
             QFile::remove(b + plist);
             // The path exists and is no link, so this row needs a test for a regular file, not
             // just for existence.
             QDir().mkpath(b + plist);
         },
         "Info.plist is not a regular file"},
        {"Info.plist of 17 MB",
         [&](const QString &b, auto &) {
             // Good information padded with white space, so only its size is wrong.
             QByteArray xml = xmlPropertyList(Bundles::corvaneInfo(version));
             // Adds 17,000,000 spaces, far above the limit of 1048576 bytes. White space after the
             // root element is legal XML, so a parser would accept the content.
             xml.append(QByteArray(17 * 1000 * 1000, ' '));
             QFile::remove(b + plist);
             Bundles::writeFile(b + plist, xml);
         },
         "Info.plist is larger than 1048576 bytes"},
        {"garbage Info.plist",
         [&](const QString &b, auto &) {
             QFile::remove(b + plist);
             // The literal is split because E is a hexadecimal digit: written as one string, the
             // escape would read on into "ELF" and no longer fit in a char.
             Bundles::writeFile(b + plist, "\x7f" "ELF garbage {");
         },
         "Info.plist is not a property list of bundle information"},
        {"Info.plist of arrays nested 100000 deep",
         [&](const QString &b, auto &) {
             QFile::remove(b + plist);
             // Each array holds one other, 100000 levels down. A reader that recurses once per
             // level could exhaust the stack, so the list has to be refused without a crash.
             Bundles::writeFile(b + plist, BinaryPlists::nestedArrays(100000, 1));
         },
         "Info.plist is not a property list of bundle information"},
        {"Info.plist of an array used twice on each of 40 levels",
         [&](const QString &b, auto &) {
             QFile::remove(b + plist);
             // Each level refers to the next one twice, so a small file would unfold into about
             // 2^40, or 1.1 trillion, paths. A reader that expands shared objects would not finish
             // in useful time; depth alone does not reveal this, as 40 levels are few.
             Bundles::writeFile(b + plist, BinaryPlists::nestedArrays(40, 2));
         },
         "Info.plist is not a property list of bundle information"},
        {"Info.plist holds an array",
         [&](const QString &b, auto &) {
             QFile::remove(b + plist);
             // This is a well-formed property list, but its root is an array, so there are no keys
             // to look up. Parsing without error is therefore not enough.
             Bundles::writeFile(b + plist, xmlPropertyList(QVariantList{id}));
         },
         "Info.plist is not a property list of bundle information"},
        {"no identifier", [&](const QString &b, auto &) { info(b, {}, {QStringLiteral("CFBundleIdentifier")}); },
         "Info.plist has no CFBundleIdentifier"},
        {"number for identifier", [&](const QString &b, auto &) { info(b, {{"CFBundleIdentifier", 7}}); },
         "Info.plist has no CFBundleIdentifier"},
        {"another identifier", [&](const QString &b, auto &) { info(b, {{"CFBundleIdentifier", "com.example.Other"}}); },
         "Info.plist names the bundle identifier com.example.Other"},
        {"no version", [&](const QString &b, auto &) { info(b, {}, {QStringLiteral("CFBundleVersion")}); },
         "Info.plist has no CFBundleVersion"},
        {"older build announced as new", [&](const QString &b, auto &) { info(b, {{"CFBundleVersion", "1.0"}}); },
         "the bundle is version 1.0, not 8.0"},
        {"older build written longer", [&](const QString &b, auto &) { info(b, {{"CFBundleVersion", "7.99.1"}}); },
         "the bundle is version 7.99.1, not 8.0"},
        {"newer build than announced", [&](const QString &b, auto &) { info(b, {{"CFBundleVersion", "8.0.1"}}); },
         std::nullopt},
        {"no executable", [&](const QString &b, auto &) { info(b, {}, {QStringLiteral("CFBundleExecutable")}); },
         "Info.plist has no CFBundleExecutable"},
        {"executable named with a path", [&](const QString &b, auto &) { info(b, {{"CFBundleExecutable", "../MacOS/Corvane"}}); },
         "the executable ../MacOS/Corvane lies outside Contents/MacOS"},
        {"executable named ..", [&](const QString &b, auto &) { info(b, {{"CFBundleExecutable", ".."}}); },
         "the executable .. lies outside Contents/MacOS"},
        {"executable missing", [&](const QString &b, auto &) { QFile::remove(b + program); },
         "the executable Corvane is missing"},
        {"executable of mode 0644",
         [&](const QString &b, auto &) {
             // These flags make 0644: everyone may read the program, but nobody has the run bit.
             QFile::setPermissions(b + program, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
         },
         "the executable Corvane is not executable"},
        {"executable is a link to /bin/sh", [&](const QString &b, auto &) { replaceWithLink(b + program, QStringLiteral("/bin/sh")); },
         "the executable Corvane is a symbolic link"},
        {"executable is a folder",
         [&](const QString &b, auto &) {
             QFile::remove(b + program);
             // A folder normally carries execute bits too, so the file kind has to be tested apart
             // from the permissions.
             QDir().mkpath(b + program);
         },
         "the executable Corvane is not a regular file"},
        {"folders and executable others may pass and run, but not list or read",
         [&](const QString &b, auto &) {
             // Mode 0711 leaves others just the execute bit. On a folder that allows passing
             // through to a known name, and on a program it allows running, so neither needs the
             // read bit. Info.plist is left out because it must be readable.
             for (const QString &path : {b, b + QStringLiteral("/Contents"), b + QStringLiteral("/Contents/MacOS"), b + program})
                 setMode(path, 0711);
         },
         std::nullopt},
        {"bundle only its owner may open", [&](const QString &b, auto &) { setMode(b, 0700); },
         "the bundle cannot be opened by every user"},
        {"Contents only its group may open",
         [&](const QString &b, auto &) { setMode(b + QStringLiteral("/Contents"), 0750); },
         "Contents cannot be opened by every user"},
        {"Info.plist only its owner may read", [&](const QString &b, auto &) { setMode(b + plist, 0600); },
         "Info.plist cannot be read by every user"},
        {"MacOS only its owner may open",
         [&](const QString &b, auto &) { setMode(b + QStringLiteral("/Contents/MacOS"), 0700); },
         "Contents/MacOS cannot be opened by every user"},
        {"executable only its group may run", [&](const QString &b, auto &) { setMode(b + program, 0754); },
         "the executable Corvane cannot be run by every user"},
        // A copy the user places stays the user's: the owner's bits are what count.
        {"executable only its owner may run, for its owner", [&](const QString &b, auto &) { setMode(b + program, 0700); },
         std::nullopt, BundleUsers::owner},
        {"executable only its owner may run, for every user", [&](const QString &b, auto &) { setMode(b + program, 0700); },
         "the executable Corvane cannot be run by every user"},
        {"executable all but its owner may run, for its owner",
         [&](const QString &b, auto &) { setMode(b + program, 0655); },
         "the executable Corvane cannot be run by its owner", BundleUsers::owner},
        {"folders and information only for their owner, for its owner",
         [&](const QString &b, auto &) {
             // With the owner's bits alone, folders need 0700 to be passed through and the
             // information file 0600 to be read. The same modes are refused in the rows judged for
             // every user.
             for (const QString &path : {b, b + QStringLiteral("/Contents"), b + QStringLiteral("/Contents/MacOS")})
                 setMode(path, 0700);
             setMode(b + plist, 0600);
         },
         std::nullopt, BundleUsers::owner},
        {"Contents its owner may not open, for its owner",
         [&](const QString &b, auto &) { setMode(b + QStringLiteral("/Contents"), 0055); },
         "Contents cannot be opened by its owner", BundleUsers::owner},
        {"Info.plist its owner may not read, for its owner", [&](const QString &b, auto &) { setMode(b + plist, 0044); },
         "Info.plist cannot be read by its owner", BundleUsers::owner},
        {"MacOS is a link to /bin",
         [&](const QString &b, auto &) { replaceWithLink(b + QStringLiteral("/Contents/MacOS"), QStringLiteral("/bin")); },
         "Contents/MacOS is a symbolic link"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The folder is deleted when the pass ends, so the modes are restored before that, from
        // the bundle inwards: a folder can be reached only once its parent may be passed through.
        // Those results are ignored, because some rows have removed or replaced the folders.
        QTemporaryDir root;
        const QString bundle = root.filePath(QStringLiteral("Corvane.app"));
        Bundles::makeCorvane(bundle, version);
        row.spoil(bundle, root.path());
        // An expectation rather than an assertion, so that a mismatch still reaches the clean-up
        // below and the remaining rows still run.
        EXPECT_EQ(bundleProblem(bundle, id, version, row.users), row.problem);
        // Let the temporary folder be removed again.
        for (const QString &path : {bundle, bundle + QStringLiteral("/Contents"), bundle + QStringLiteral("/Contents/MacOS")})
            ::chmod(QFile::encodeName(path).constData(), 0755);
    }
}

TEST(BundleCheck, AnUnpackedBundleThatFailsEndsTheRunNamingTheProblem)
{
    QTemporaryDir root;
    const QString bundle = root.filePath(QStringLiteral("Corvane.app"));
    Bundles::makeCorvane(bundle, QStringLiteral("8.0"));
    // The same bundle passes when 8.0 is announced, which shows that the failure below comes from
    // the version and not from how the bundle was built.
    EXPECT_NO_THROW(checkUnpackedBundle(bundle, QStringLiteral("8.0"), BundleUsers::everyone));
    // The call is wrapped because Throws has to invoke it itself to catch the exception. The
    // problem text, "the bundle is version 8.0, not 9.0", is set into a full sentence, which is
    // why bundleProblem's texts start in lower case or with a file name and carry no full stop.
    EXPECT_THAT(Work([&] { checkUnpackedBundle(bundle, QStringLiteral("9.0"), BundleUsers::owner); }),
                Throws<InstallerError>(IsInstallerError(
                    "The downloaded Corvane cannot be installed because the bundle is version 8.0, not 9.0.")));
}

} // namespace
