// The administrator statement: any source either parses or is refused, a statement that
// parses is the one spelling of its script and prompt, and the statement the placement builds
// for any script and prompt parses back to exactly those. The input is a script and a prompt
// separated by the first NUL byte, both UTF-8; the whole input is also tried as a source.
#include "kit/placement/placement.h"
#include "platform/applescriptrunner.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QString statementFor(const QString &script, const QString &prompt)
{
    return QLatin1String("do shell script ") + appleScriptQuoted(script) + QLatin1String(" with prompt ")
        + appleScriptQuoted(prompt) + QLatin1String(" with administrator privileges");
}

void requireParsesTo(const QString &source, const QString &script, const QString &prompt)
{
    const auto statement = AppleScriptRunner::parseAdministratorStatement(source);
    require(statement.has_value());
    require(statement->script == script);
    require(statement->prompt == prompt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString source = QString::fromUtf8(input);
    if (const auto statement = AppleScriptRunner::parseAdministratorStatement(source))
        require(statementFor(statement->script, statement->prompt) == source);

    const qsizetype nul = input.indexOf('\0');
    const QString script = QString::fromUtf8(nul < 0 ? input : input.first(nul));
    const QString prompt = nul < 0 ? QString() : QString::fromUtf8(input.sliced(nul + 1));
    requireParsesTo(statementFor(script, prompt), script, prompt);
    requireParsesTo(administratorStatement(script), script, administratorPrompt());
    return 0;
}
