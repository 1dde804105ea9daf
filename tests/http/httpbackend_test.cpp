#include "platform/http/httpbackend.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The program ships its module where the build tree has it too, and finds it from its folder.
TEST(HttpBackendTest, TheInstalledModuleIsFoundBesideTheProgram)
{
    const LoadedHttpBackend &loaded = installedHttpBackend();
    ASSERT_NE(loaded.backend, nullptr) << loaded.problem.toStdString();
    EXPECT_NE(loaded.backend->perform, nullptr);
    EXPECT_EQ(&installedHttpBackend(), &loaded);
}

// A broken installation names what is wrong instead of calling into the unknown.
TEST(HttpBackendTest, WhatIsNotTheModuleIsRefusedWithItsReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString text = folder.filePath(QStringLiteral("text.so"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a library\n");
    file.close();
    // A real library, but not the module: it has no table to give.
    const QString otherLibrary = QStringLiteral("libz.so.1");

    for (const QString &path : {folder.filePath(QStringLiteral("missing.so")), text, otherLibrary}) {
        SCOPED_TRACE(path.toStdString());
        const LoadedHttpBackend loaded = loadHttpBackend(path);
        EXPECT_EQ(loaded.backend, nullptr);
        EXPECT_THAT(loaded.problem.toStdString(),
                    testing::AllOf(testing::HasSubstr("network module"), testing::HasSubstr(path.toStdString())));
    }
}

} // namespace
