/*
 * Runs checkDestination over a table of things that can stand at the target path and compares its
 * answer, or the text of its refusal, with the expected one. For each row the item is created,
 * checked with and without a trailing slash, and removed again, so the rows share one temporary
 * folder without affecting each other.
 */
#include "kit/placement/destinationcheck.h"
#include "kit/failure/installererror.h"

#include "tests/placement/bundles.h"
#include "tests/support/treesnapshot.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// What the check said: "false", "true", or the InstallerError's text.
QString outcome(const QString &destination)
{
    // Folds the two return values and the refusal into one string, so a row needs a single
    // expected column. An exception of another type is not caught here and fails the test.
    try {
        return checkDestination(destination) ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const InstallerError &e) {
        return e.description();
    }
}

TEST(DestinationCheck, TellsNothingACopyAndEverythingElseApart)
{
    QTemporaryDir root;
    const QString target = root.filePath(QStringLiteral("Corvane.app"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere/Corvane.app"));
    Bundles::makeCorvane(elsewhere, QStringLiteral("1"));
    // Builds an information map with a single key, for bundles that lack the rest or hold an odd
    // value.
    auto info = [](const QString &key, const QVariant &value) { return QVariantMap{{key, value}}; };
    const QString id = QStringLiteral("CFBundleIdentifier");

    // make puts the item at the target; it runs inside the loop, not when the table is built.
    struct Row {
        const char *name;
        std::function<void()> make;
        QString expected;
    };
    // False means nothing is there, true means a Corvane copy that may be replaced, and whatever
    // else is there is refused by exception. Links are refused for being links, even when they
    // lead to a genuine copy or to nothing.
    const Row rows[] = {
        {"nothing", [] {}, QStringLiteral("false")},
        {"genuine copy", [&] { Bundles::makeCorvane(target, QStringLiteral("1")); }, QStringLiteral("true")},
        {"genuine copy, binary information", [&] { Bundles::makeCorvane(target, QStringLiteral("0.1"), Bundles::Format::binary); },
         QStringLiteral("true")},
        {"link to a genuine copy", [&] { QFile::link(elsewhere, target); }, target + QStringLiteral(" is a symbolic link.")},
        {"dangling link", [&] { QFile::link(root.filePath(QStringLiteral("gone")), target); },
         target + QStringLiteral(" is a symbolic link.")},
        {"plain file", [&] { Bundles::writeFile(target, "x"); }, target + QStringLiteral(" is not Corvane.")},
        {"folder without information", [&] { QDir().mkpath(target + QStringLiteral("/Contents")); },
         target + QStringLiteral(" is not Corvane.")},
        {"information that is no property list", [&] { Bundles::writeFile(target + QStringLiteral("/Contents/Info.plist"), "{"); },
         target + QStringLiteral(" is not Corvane.")},
        {"no identifier", [&] { Bundles::writeInfo(target, info(QStringLiteral("CFBundleVersion"), QStringLiteral("1"))); },
         target + QStringLiteral(" is not Corvane.")},
        {"number for identifier", [&] { Bundles::writeInfo(target, info(id, 7)); }, target + QStringLiteral(" is not Corvane.")},
        {"other identifier", [&] { Bundles::writeInfo(target, info(id, QStringLiteral("com.example.Other"))); },
         target + QStringLiteral(" is not Corvane.")},
        {"identifier in other case",
         [&] { Bundles::writeInfo(target, info(id, InstallerConfig::bundleIdentifier().toUpper())); },
         target + QStringLiteral(" is not Corvane.")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        // Taken after make, so a later difference can come only from the check itself.
        const auto before = snapshotTree(root.path());
        EXPECT_EQ(outcome(target), row.expected);
        // A trailing slash changes neither the answer nor the path in the text.
        EXPECT_EQ(outcome(target + QStringLiteral("/")), row.expected);
        EXPECT_EQ(snapshotTree(root.path()), before);
        // The link has to go first: QFile::remove deletes the link itself, while removeRecursively
        // on a link to a folder would empty the bundle in elsewhere. For a real folder the first
        // call fails harmlessly and the second does the work.
        QFile::remove(target);
        QDir(target).removeRecursively();
    }
}

} // namespace
