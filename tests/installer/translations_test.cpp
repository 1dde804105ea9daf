#include "installer/failuretext.h"
#include "installer/translations.h"

#include "tests/support/textmatchers.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Every failure with the sentence it reads in English, written out here byte for byte (the
// apostrophes are U+2019).
struct Sentence {
    const char *name;
    InstallFailure failure;
    const char *english;
};

std::vector<Sentence> sentences()
{
    return {
        {"unsupportedMacOS", InstallFailure::unsupportedMacOS(QStringLiteral("13.0")),
         "Corvane needs macOS 13.0 or later."},
        {"failed", InstallFailure::failed(QStringLiteral("Unpacking Corvane failed.\nx")),
         "Corvane couldn\xE2\x80\x99t be installed."},
        {"downloadFailed", InstallFailure::downloadFailed(),
         "Corvane couldn\xE2\x80\x99t be downloaded. Check your internet connection and try again."},
        {"stillOpen", InstallFailure::stillOpen(), "Corvane is still open. Quit it to finish installing."},
        {"noSpace", InstallFailure::noSpace(), "There isn\xE2\x80\x99t enough space on this Mac to install Corvane."},
        {"passwordCancelled", InstallFailure::passwordCancelled(),
         "Corvane needs an administrator\xE2\x80\x99s password to install on this Mac."},
    };
}

// Runs under the environment's own locale: the C locale, and again under en_US.UTF-8
// (see CMakeLists.txt). The program loads its translations exactly so.
TEST(Translations, TheUsersEnglishLocaleReadsTheSentencesExactly)
{
    const Translations translations;
    EXPECT_FALSE(translations.hasOwn()) << QLocale().name().toStdString();
    for (const Sentence &sentence : sentences()) {
        SCOPED_TRACE(sentence.name);
        EXPECT_EQ(localizedMessage(sentence.failure).toUtf8(), QByteArray(sentence.english));
        EXPECT_EQ(localizedMessage(sentence.failure), sentence.failure.message());
    }
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

TEST(Translations, EnglishLocalesLoadNothing)
{
    for (const QLocale &locale : {QLocale(QLocale::C), QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("en_GB")),
                                  QLocale(QStringLiteral("en_IN"))}) {
        SCOPED_TRACE(locale.name().toStdString());
        const Translations translations(locale);
        EXPECT_FALSE(translations.hasOwn());
        EXPECT_EQ(localizedMessage(InstallFailure::stillOpen()), InstallFailure::stillOpen().message());
    }
}

// Each language the program ships translates every sentence, keeps the names and the
// version it is given, and lays the window out in its own direction.
TEST(Translations, EveryShippedLanguageSaysEverySentence)
{
    const QStringList expected = {
        QStringLiteral("ar"), QStringLiteral("de"), QStringLiteral("es"), QStringLiteral("fr"),
        QStringLiteral("he"), QStringLiteral("it"), QStringLiteral("ja"), QStringLiteral("ko"),
        QStringLiteral("nl"), QStringLiteral("pl"), QStringLiteral("pt_BR"), QStringLiteral("ru"),
        QStringLiteral("tr"), QStringLiteral("zh_CN"),
    };
    ASSERT_EQ(Translations::shipped(), expected);
    for (const QString &name : expected) {
        SCOPED_TRACE(name.toStdString());
        const QLocale locale(name);
        {
            const Translations translations(locale);
            ASSERT_TRUE(translations.hasOwn());
            for (const Sentence &sentence : sentences()) {
                SCOPED_TRACE(sentence.name);
                const QString said = localizedMessage(sentence.failure);
                EXPECT_NE(said, sentence.failure.message());
                EXPECT_THAT(said, Text(AllOf(HasSubstr("Corvane"), Not(HasSubstr("%")), Not(HasSubstr("\n")))));
            }
            const QString version = localizedMessage(InstallFailure::unsupportedMacOS(QStringLiteral("14.2.1")));
            EXPECT_THAT(version, Text(HasSubstr("macOS 14.2.1")));
            EXPECT_NE(QCoreApplication::translate("InstallerView", "Try Again"), QStringLiteral("Try Again"));
            EXPECT_EQ(QGuiApplication::layoutDirection(), locale.textDirection());
        }
        // Gone with the object: the next language starts from English.
        EXPECT_EQ(localizedMessage(InstallFailure::noSpace()), InstallFailure::noSpace().message());
        EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }
}

// A language the program does not speak stays English throughout, Qt's own texts included,
// so the window never mixes two languages.
TEST(Translations, AnUnknownLanguageStaysEnglish)
{
    const Translations translations(QLocale(QStringLiteral("fa_IR")));
    EXPECT_FALSE(translations.hasOwn());
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(localizedMessage(InstallFailure::noSpace()), InstallFailure::noSpace().message());
}

} // namespace
