/*
 * Tests the two halves of asking for an administrator placement: the argument list a request
 * travels in, and the run that starts the helper and turns its end into a PlatformError.
 * requestArguments writes the list and parseAdministratorRequest reads it back, refusing whatever
 * departs from the one accepted form. The run tests put /bin/sh or another plain program where the
 * elevation goes, so no prompt appears and each outcome can be staged. Most tests start from
 * goodRequest and vary a single thing.
 */
#include "platform/administratorhelper.h"
#include "platform/administratorrequest.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Throws;

namespace ErrorNumber = AdministratorHelper::ErrorNumber;

// Base64 of 64 bytes, 88 characters with the padding: the right length and alphabet for the
// parser, which here checks form only.
const QString signature = QString::fromLatin1(QByteArray(64, '\x5a').toBase64());

// Written out, this request gives 13 arguments: flags at even places 0 to 10, each followed by its
// value, and the mode at 12. The tests below rely on these places, for example 3 for the length
// and 11 for the destination.
AdministratorRequest goodRequest()
{
    return {QStringLiteral("/home/u/.cache/work/Corvane 3.0.dmg"), 123456, signature, QStringLiteral("com.corvane.Corvane"),
            QStringLiteral("3.0"), QStringLiteral("/Applications/Corvane.app"), true};
}

TEST(AdministratorRequestArguments, ReadBackExactlyAsWritten)
{
    for (const bool replacing : {true, false}) {
        AdministratorRequest request = goodRequest();
        request.replacing = replacing;
        // Quotes, spaces and $(id) must come back untouched, because each value is a list element
        // of its own and no shell splits or expands it.
        request.destination = QStringLiteral("/home/o'brien/Apps \"x\" $(id)/Cor vane.app");
        EXPECT_EQ(parseAdministratorRequest(requestArguments(request)), request);
    }
    // Pins the written form itself; a round trip alone would still pass if writer and reader
    // changed together.
    EXPECT_EQ(requestArguments(goodRequest()).mid(10),
              (QStringList{QStringLiteral("--destination"), QStringLiteral("/Applications/Corvane.app"),
                           QStringLiteral("--replace")}));
}

TEST(AdministratorRequestArguments, RefuseAnythingElse)
{
    struct Row {
        const char *name;
        std::function<void(QStringList &)> change;
    };
    // Returns a change that overwrites one argument. It keeps only the pointer, which is fine for
    // the string literals passed here.
    const auto set = [](qsizetype index, const char *value) {
        return [index, value](QStringList &arguments) { arguments[index] = QString::fromUtf8(value); };
    };
    // Apart from the first rows, which replace, empty, extend or reorder the list, each row spoils
    // one value, so the refusal can only come from that value. "AAAA" is valid base64 but decodes
    // to 3 bytes instead of 64, and the twenty nines don't fit in 64 bits.
    const Row rows[] = {
        {"shell text alone", [](QStringList &a) { a = {QStringLiteral("id -u")}; }},
        {"nothing", [](QStringList &a) { a.clear(); }},
        {"one more argument", [](QStringList &a) { a << QStringLiteral("--install"); }},
        {"flags out of order", [](QStringList &a) { a.swapItemsAt(0, 2); }},
        {"unknown mode", set(12, "--force")},
        {"relative image", set(1, "work/Corvane.dmg")},
        {"image with ..", set(1, "/home/u/../../etc/shadow")},
        {"length with a sign", set(3, "+12")},
        {"length zero", set(3, "0")},
        {"length not a number", set(3, "12 ")},
        {"length too large", set(3, "99999999999999999999")},
        {"signature too short", set(5, "AAAA")},
        {"signature not base64", set(5, "!!")},
        {"empty identifier", set(7, "")},
        {"empty version", set(9, "")},
        {"relative destination", set(11, "Applications/Corvane.app")},
        {"destination not a bundle", set(11, "/usr/bin")},
        {"destination with ..", set(11, "/Applications/../etc/Corvane.app")},
        {"hidden destination", set(11, "/Applications/.Corvane-installing.app")},
        {"bare .app", set(11, "/Applications/.app")},
        {"the root", set(11, "/")},
        {"line break", set(11, "/Applications/Cor\nvane.app")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Built afresh for every row, so one row's damage doesn't reach the next.
        QStringList arguments = requestArguments(goodRequest());
        row.change(arguments);
        QString problem;
        EXPECT_FALSE(parseAdministratorRequest(arguments, &problem));
        EXPECT_FALSE(problem.isEmpty());
    }
}

// The last "sh" becomes $0 of the script. Arguments appended after it, such as the request, then
// start at $1 instead of losing their first one to $0.
QStringList shell(const char *script)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(script), QStringLiteral("sh")};
}

TEST(AdministratorHelperRun, WhatTheElevationAndTheHelperReport)
{
    QTemporaryDir dir;
    struct Row {
        const char *name;
        QStringList elevation;
        qint64 number;
        QString description; // checked when given
    };
    // The "started" line on standard output decides whose status it is. With it, exit 126 stays
    // 126; without it, the same 126 means the user cancelled. Even exit 0 is an error when the
    // line never came, since then nothing was placed.
    const Row rows[] = {
        // pkexec's statuses: 126 the prompt was dismissed, 127 not authorised.
        {"dismissed", shell("exit 126"), ErrorNumber::userCancelled, QStringLiteral("User canceled.")},
        {"not authorised", shell("exit 127"), 127, {}},
        {"ended well without the helper", {QStringLiteral("/bin/true")}, ErrorNumber::cannotRun, {}},
        {"missing program", {dir.filePath(QStringLiteral("no-pkexec"))}, ErrorNumber::cannotRun, {}},
        {"killed", shell("kill -9 $$"), ErrorNumber::cannotRun, {}},
        {"refused by the helper",
         shell("echo 'install-corvane administrator helper started'; echo 'place-corvane: refused: no' >&2; exit 1"), 1,
         QStringLiteral("place-corvane: refused: no")},
        // 126 from the helper is the helper's, not a dismissed prompt.
        {"the helper's own 126", shell("echo 'install-corvane administrator helper started'; exit 126"), 126, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto expected = row.description.isEmpty()
                                  ? IsPlatformError(PlatformError::scriptDomain, row.number)
                                  : IsPlatformError(PlatformError::scriptDomain, row.number, row.description.toStdString());
        EXPECT_THAT(once([&] { runTask(AdministratorHelper::run(goodRequest(), row.elevation)); }),
                    Throws<PlatformError>(expected));
    }
}

TEST(AdministratorHelperRun, TheHelperGetsTheRequestAfterTheElevationsArguments)
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("arguments"));
    // Here the record's path takes the place of $0, so "$@" holds exactly what was appended after
    // the elevation. printf repeats its format for each argument and so writes one per line.
    const QStringList elevation{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("echo 'install-corvane administrator helper started'; "
                                               "printf '%s\\n' \"$@\" > \"$0\""),
                                record};
    // The script prints the started line and ends with 0, which counts as success, so nothing is
    // thrown.
    runTask(AdministratorHelper::run(goodRequest(), elevation));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the one after the last line break. It hides nothing here, as
    // goodRequest has no empty argument.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              requestArguments(goodRequest()));
}

TEST(AdministratorHelperRun, AMissingHelperIsNamedBeforeAnythingIsAsked)
{
    // With the helper present, the call would get past the very check this test is about.
    if (QFileInfo(AdministratorHelper::helperPath()).isExecutable())
        GTEST_SKIP() << "the helper is installed on this machine";
    EXPECT_PLATFORM_ERROR(runTask(AdministratorHelper::run(goodRequest())),
                          IsPlatformError(PlatformError::scriptDomain, ErrorNumber::cannotRun,
                                          HasSubstr(AdministratorHelper::helperPath().toStdString())));
}

} // namespace
