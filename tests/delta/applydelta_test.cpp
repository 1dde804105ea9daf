/*
 * Checks that a delta made by makeDelta() turns the old bundle into the new one through
 * applyDelta(), and that nothing is left behind when it cannot. Trees are described as lists of
 * nodes: base() is the starting bundle and changed() derives variants from it, which are written
 * to disk and compared as snapshots. The refusal tests apply one delta to copies that differ from
 * its source, before or after the tree was hashed. The last test makes a delta with the command
 * line program and applies it here.
 */
#include "kit/delta/applydelta.h"
#include "kit/delta/makedelta.h"
#include "kit/delta/treelisting.h"
#include "tests/delta/trees.h"
#include "tests/support/treesnapshot.h"
#include "tests/support/matchers.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>

using Trees::Node;
using testing::Throws;

namespace {

// 256 KiB of random bytes hardly compress, so a delta that carried the whole file would clearly
// break the size limits.
const QByteArray big = Trees::randomBytes(256 * 1024, 1);
// Reads `big` during static initialization, which works because `big` is defined earlier in the
// same file.
const QByteArray bigChanged = [] {
    QByteArray changed = big;
    // Overwrites 4096 bytes at offset 102400 with as many new ones, so the length stays the same
    // and only one stretch differs.
    changed.replace(100 * 1024, 4096, Trees::randomBytes(4096, 2));
    return changed;
}();

// The bundle every row starts from, and changes made to it.
std::vector<Node> base()
{
    // Has one of each kind the delta must handle: plain and executable files, a large and an empty
    // file, a link and an empty folder.
    return {
        {Node::folder, "Contents"},
        {Node::file, "Contents/Info.plist", "<plist>2.0</plist>"},
        {Node::executable, "Contents/MacOS/Corvane", "program 2.0"},
        {Node::file, "Contents/Resources/big.bin", big},
        {Node::file, "Contents/Resources/empty"},
        {Node::link, "Contents/Frameworks/Current", "../Resources"},
        {Node::folder, "Contents/Resources/Empty folder"},
    };
}

std::vector<Node> changed(std::vector<Node> nodes, const std::vector<Node> &changes,
                          const std::vector<QString> &removed = {})
{
    // Drops the paths to be removed and also those that appear in `changes`, so that no path is
    // listed twice. A folder given for "Contents/Frameworks/Current", for example, takes the place
    // of the link with that path.
    std::erase_if(nodes, [&](const Node &node) {
        return std::ranges::find(removed, node.path) != removed.end()
            || std::ranges::any_of(changes, [&](const Node &c) { return c.path == node.path; });
    });
    nodes.insert(nodes.end(), changes.begin(), changes.end());
    return nodes;
}

struct ApplyRow {
    const char *name;
    std::vector<Node> next;
    // The delta's size stays below this: unchanged, moved and patched files cost little.
    qint64 deltaAtMost = 4096;
};

class DeltaTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    // Its own for each test and removed with the fixture; path() gives names inside it.
    QTemporaryDir dir;
};

TEST_F(DeltaTest, AppliedDeltaGivesTheNewBundleExactly)
{
    const ApplyRow rows[] = {
        {"unchanged", base()},
        {"a file changed in place", changed(base(), {{Node::executable, "Contents/MacOS/Corvane", "program 2.1!"}})},
        {"a large file patched from its old self",
         changed(base(), {{Node::file, "Contents/Resources/big.bin", bigChanged}}), 16 * 1024},
        {"a file added", changed(base(), {{Node::file, "Contents/Resources/new.txt", "new in 2.1"}})},
        {"a file and a folder removed", changed(base(), {}, {"Contents/Resources/empty", "Contents/Resources/Empty folder"})},
        {"a large file renamed", changed(base(), {{Node::file, "Contents/Resources/moved.bin", big}},
                                         {"Contents/Resources/big.bin"})},
        {"the executable bit set and cleared",
         changed(base(), {{Node::file, "Contents/MacOS/Corvane", "program 2.0"},
                          {Node::executable, "Contents/Info.plist", "<plist>2.0</plist>"}})},
        {"links added, changed and replacing a file",
         changed(base(), {{Node::link, "Contents/Frameworks/Current", "../MacOS"},
                          {Node::link, "Contents/Resources/empty", "big.bin"},
                          {Node::link, "Contents/Resources/Empty folder/up", "../../Info.plist"}})},
        {"a link replaced by a folder",
         changed(base(), {{Node::folder, "Contents/Frameworks/Current"},
                          {Node::file, "Contents/Frameworks/Current/lib", "library"}})},
    };
    for (const ApplyRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so neither the trees nor the delta of an earlier row can be
        // picked up.
        QTemporaryDir scratch;
        const QString old = scratch.filePath("old/Corvane.app");
        const QString next = scratch.filePath("new/Corvane.app");
        const QString delta = scratch.filePath("2.1.delta");
        const QString result = scratch.filePath("work/Corvane.app");
        Trees::write(old, base());
        Trees::write(next, row.next);
        // Creates only the parent folder; the result itself must come from applyDelta().
        QDir().mkpath(scratch.filePath("work"));

        makeDelta(old, next, delta);
        // For the renamed file this shows that the delta refers to the old content: 256 KiB of
        // random data could not fit in 4096 bytes.
        EXPECT_LE(QFileInfo(delta).size(), row.deltaAtMost);
        // Taken before applying, to prove afterwards that the installed copy was only read.
        const auto installed = snapshotTree(old);
        applyDelta(delta, old, result);

        EXPECT_EQ(snapshotTree(result), snapshotTree(next));
        EXPECT_EQ(snapshotTree(old), installed);
    }
}

// The installed copy must be exactly the tree the delta was made from; anything else is left
// to the full image.
TEST_F(DeltaTest, DeltaForAnotherTreeIsRefusedAndLeavesNothing)
{
    struct Row {
        const char *name;
        std::vector<Node> installed;
    };
    // Each row differs from the source in one respect only: content, an added path, the executable
    // bit or the kind of node. The added file is empty, so its path alone must be enough for a
    // refusal.
    const Row rows[] = {
        {"one file's content changed", changed(base(), {{Node::file, "Contents/Info.plist", "<plist>2.0 </plist>"}})},
        {"an extra file", changed(base(), {{Node::file, "Contents/extra", ""}})},
        {"the executable bit lost", changed(base(), {{Node::file, "Contents/MacOS/Corvane", "program 2.0"}})},
        {"a file replaced by a link", changed(base(), {{Node::link, "Contents/Resources/empty", "big.bin"}})},
    };
    Trees::write(path("old/Corvane.app"), base());
    Trees::write(path("new/Corvane.app"),
                 changed(base(), {{Node::file, "Contents/Resources/big.bin", bigChanged}}));
    // Made once from the untouched base; the rows vary only the copy it is applied to.
    makeDelta(path("old/Corvane.app"), path("new/Corvane.app"), path("2.1.delta"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        const QString installed = scratch.filePath("Corvane.app");
        Trees::write(installed, row.installed);
        EXPECT_THAT(once([&] { applyDelta(path("2.1.delta"), installed, scratch.filePath("result")); }),
                    Throws<InstallerError>(IsInstallerError(testing::HasSubstr("not the copy the delta was made from"))));
        // A refusal must not leave a partial result that could be taken for a finished bundle.
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath("result")));
    }
}

// A source file changed after the tree was hashed is caught by the result's own check, for a
// file patched from it and for one copied from it alike.
TEST_F(DeltaTest, SourceChangedAfterItsCheckFailsTheResultsCheck)
{
    Trees::write(path("old/Corvane.app"), base());
    Trees::write(path("new/Corvane.app"), changed(base(), {{Node::file, "Contents/Resources/big.bin", bigChanged}}));
    makeDelta(path("old/Corvane.app"), path("new/Corvane.app"), path("2.1.delta"));
    // Hash of the unchanged old tree. Passing it to applyDelta() stands for a check made earlier,
    // so the changed file gets past the tree check and must be caught later.
    const QByteArray hash = Delta::treeHash(Delta::listTree(path("old/Corvane.app")));
    struct Row {
        const char *name;
        QString file;
        QByteArray content;
    };
    // The first row cuts the patch source to 1000 bytes, well before the changed stretch at
    // 102400. The second keeps the length of 18 characters and changes one digit, so comparing
    // sizes would not notice it; the third only adds text at the end.
    const Row rows[] = {
        {"patched", "Contents/Resources/big.bin", bigChanged.left(1000)},
        {"copied, same size", "Contents/Info.plist", "<plist>2.9</plist>"},
        {"copied, longer", "Contents/Info.plist", "<plist>2.0</plist> and more"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        const QString installed = scratch.filePath("Corvane.app");
        Trees::write(installed, base());
        QFile file(installed + u'/' + row.file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        // Closing flushes the buffered bytes; otherwise applyDelta() could read the file before
        // the new content is in it.
        file.close();

        // Only the type is checked, as the rows may fail at different points with different
        // messages.
        EXPECT_THROW(applyDelta(path("2.1.delta"), installed, scratch.filePath("result"), hash), InstallerError);
        EXPECT_FALSE(QFileInfo::exists(scratch.filePath("result")));
    }
}

TEST_F(DeltaTest, ToolWritesADeltaAndReportsWhatItCannotRead)
{
    Trees::write(path("old/Corvane.app"), base());
    Trees::write(path("new/Corvane.app"), changed(base(), {{Node::file, "Contents/Resources/new.txt", "new"}}));
    QProcess tool;
    tool.start(MAKE_DELTA_PROGRAM, {path("old/Corvane.app"), path("new/Corvane.app"), path("out.delta")});
    ASSERT_TRUE(tool.waitForFinished());
    // The program's error output is added to the message, so a failed run explains itself.
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    applyDelta(path("out.delta"), path("old/Corvane.app"), path("result"));
    // Applying the delta shows that the program's output is usable, which the exit code alone
    // would not.
    EXPECT_EQ(snapshotTree(path("result")), snapshotTree(path("new/Corvane.app")));

    // The same QProcess can be started again because the first run has finished.
    tool.start(MAKE_DELTA_PROGRAM, {path("missing.app"), path("new/Corvane.app"), path("other.delta")});
    ASSERT_TRUE(tool.waitForFinished());
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_THAT(tool.readAllStandardError().toStdString(), testing::HasSubstr("missing.app"));
    // Failing on the input must not leave an output file that looks like a delta.
    EXPECT_FALSE(QFileInfo::exists(path("other.delta")));
}

} // namespace
