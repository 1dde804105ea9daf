#include "platform/filemanager.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ::testing::HasSubstr;

TEST(FileManager, ItemReplacementDirectoryIsNewPrivateAndInTheWritableFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString first = FileManager::itemReplacementDirectory(folder.path() + QStringLiteral("/./"));
    const QString second = FileManager::itemReplacementDirectory(folder.path());
    EXPECT_NE(first, second);
    for (const QString &dir : {first, second}) {
        const QFileInfo info(dir);
        EXPECT_EQ(info.absolutePath(), folder.path());
        EXPECT_TRUE(info.fileName().startsWith(QLatin1Char('.')));
        EXPECT_TRUE(info.fileName().contains(QString::number(QCoreApplication::applicationPid())));
        EXPECT_TRUE(QDir(dir).isEmpty());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(FileManager, ItemReplacementDirectoryForAMissingFolderStillSucceeds)
{
    QTemporaryDir folder;
    const QString dir = FileManager::itemReplacementDirectory(folder.path() + QStringLiteral("/missing/deeper"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    FileManager::removeItem(dir);
}

TEST(FileManager, RemoveItemTakesTheWholeTreeButNotLinkTargets)
{
    QTemporaryDir root;
    const QString keep = root.filePath(QStringLiteral("keep"));
    QDir().mkpath(keep);
    const QString tree = root.filePath(QStringLiteral("tree/a/b"));
    QDir().mkpath(tree);
    QFile::link(keep, root.filePath(QStringLiteral("tree/a/link")));
    FileManager::removeItem(root.filePath(QStringLiteral("tree")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("tree"))));
    EXPECT_TRUE(QFileInfo(keep).isDir());
    EXPECT_PLATFORM_ERROR(FileManager::removeItem(root.filePath(QStringLiteral("tree"))),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::noSuchFile));
}

TEST(FileManager, MoveItemNeverOverwrites)
{
    QTemporaryDir root;
    QFile a(root.filePath(QStringLiteral("a")));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("new");
    a.close();
    QFile b(root.filePath(QStringLiteral("b")));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("old");
    b.close();
    EXPECT_PLATFORM_ERROR(FileManager::moveItem(a.fileName(), b.fileName()),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("old"));
    FileManager::moveItem(a.fileName(), root.filePath(QStringLiteral("c")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("c"))));
    EXPECT_FALSE(QFileInfo::exists(a.fileName()));
}

TEST(FileManager, MoveItemIntoAMissingFolderSaysTheFolderDoesNotExist)
{
    QTemporaryDir root;
    const QString item = root.filePath(QStringLiteral("Corvane.app"));
    ASSERT_TRUE(QDir().mkpath(item));
    const QString folder = root.filePath(QStringLiteral("Applications"));
    EXPECT_PLATFORM_ERROR(FileManager::moveItem(item, folder + QStringLiteral("/Corvane.app")),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::noSuchFile,
                                          HasSubstr(QStringLiteral("the folder %1 does not exist").arg(folder).toStdString())));
    EXPECT_TRUE(QFileInfo(item).isDir());
}

} // namespace
