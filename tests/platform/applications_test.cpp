/*
 * Tests the search for application bundles by the identifier in their Info.plist. One test lays
 * out bundles that must be found among others that must not, in two temporary roots, and compares
 * the complete result, order included.
 */
#include "platform/applications.h"
#include "platform/plist/propertylist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString identifier = QStringLiteral("com.example.Wanted");

// The identifier is a QVariant so that a plist can also hold a value that isn't a string, such as
// the 42 below.
void makeBundle(const QString &path, const QVariant &id)
{
    QDir().mkpath(path + QStringLiteral("/Contents"));
    QFile info(path + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(xmlPropertyList(QVariantMap{{QStringLiteral("CFBundleIdentifier"), id}}));
}

TEST(Applications, FindsBundlesOfTheIdentifierInEachRootAndOneFolderBelow)
{
    QTemporaryDir system;
    QTemporaryDir user;
    auto in = [](const QTemporaryDir &dir, const char *name) { return dir.filePath(QLatin1String(name)); };

    makeBundle(in(system, "Wanted.app"), identifier);
    makeBundle(in(system, "Another Name.app"), identifier);
    makeBundle(in(system, "Other.app"), QStringLiteral("com.example.Other"));
    // Differs from the wanted identifier only in the case of one letter, and must not match.
    makeBundle(in(system, "Cased.app"), QStringLiteral("com.example.wanted"));
    makeBundle(in(system, "Number.app"), 42);
    makeBundle(in(system, "Utilities/Wanted.app"), identifier);
    makeBundle(in(system, "Utilities/Deeper/Wanted.app"), identifier); // two levels below
    makeBundle(in(system, "Wanted.app.d/Inside.app"), identifier);
    makeBundle(in(system, ".install-corvane-1-abc/Corvane.app"), identifier); // a work directory
    makeBundle(in(system, ".Corvane-installing.app"), identifier);            // a staging copy
    makeBundle(in(system, "Wanted.app/Contents/Nested.app"), identifier);     // inside a bundle
    // A bundle folder without an Info.plist is passed over, not an error.
    QDir().mkpath(in(system, "Empty.app"));
    // A link to a matching bundle must not list that bundle a second time.
    QFile::link(in(system, "Wanted.app"), in(system, "Link.app"));
    makeBundle(in(user, "Wanted.app"), identifier);

    // The trailing slash must not show up doubled in the results, and a root that doesn't exist
    // adds nothing.
    const QStringList found = Applications::bundlesWithIdentifier(
        identifier, {system.path(), user.path() + QStringLiteral("/"), system.filePath(QStringLiteral("missing"))});

    // Roots come in the order given. Within a root, its own bundles come first, by name, and then
    // those in its subfolders; "Wanted.app.d" counts as a plain folder because its name doesn't
    // end in .app.
    EXPECT_EQ(found, (QStringList{
                         in(system, "Another Name.app"),
                         in(system, "Wanted.app"),
                         in(system, "Utilities/Wanted.app"),
                         in(system, "Wanted.app.d/Inside.app"),
                         in(user, "Wanted.app"),
                     }));
}

} // namespace
