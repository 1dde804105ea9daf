/*
 * Reads the statement from left to right with one shared position, fixed words and string literals
 * in turn. Each reader moves the position past what it matched, and the first mismatch ends the
 * parse, so a position left half way is never used again.
 */
#include "platform/applescriptrunner.h"

namespace {

// Reads the string literal that starts at `pos` and moves `pos` past it.
std::optional<QString> readLiteral(const QString &source, qsizetype &pos)
{
    if (pos >= source.size() || source[pos] != QLatin1Char('"'))
        return std::nullopt;
    QString text;
    for (++pos; pos < source.size(); ++pos) {
        const QChar c = source[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return text;
        }
        // The backslash is dropped and the next character kept, so \" gives a plain quote that
        // does not end the literal. Another escape, such as \n, refuses the whole literal.
        if (c == QLatin1Char('\\')) {
            if (++pos >= source.size())
                return std::nullopt;
            const QChar escaped = source[pos];
            if (escaped != QLatin1Char('\\') && escaped != QLatin1Char('"'))
                return std::nullopt;
            text.append(escaped);
            continue;
        }
        text.append(c);
    }
    // The source ended before a closing quote.
    return std::nullopt;
}

bool readWords(const QString &source, qsizetype &pos, QLatin1StringView words)
{
    if (!QStringView(source).sliced(pos).startsWith(words))
        return false;
    pos += words.size();
    return true;
}

} // namespace

namespace AppleScriptRunner {

std::optional<AdministratorStatement> parseAdministratorStatement(const QString &source)
{
    qsizetype pos = 0;
    if (!readWords(source, pos, QLatin1StringView("do shell script ")))
        return std::nullopt;
    auto script = readLiteral(source, pos);
    if (!script || !readWords(source, pos, QLatin1StringView(" with prompt ")))
        return std::nullopt;
    auto prompt = readLiteral(source, pos);
    // The position must be at the very end: even one trailing blank refuses the statement.
    if (!prompt || !readWords(source, pos, QLatin1StringView(" with administrator privileges"))
        || pos != source.size())
        return std::nullopt;
    return AdministratorStatement{*script, *prompt};
}

} // namespace AppleScriptRunner
