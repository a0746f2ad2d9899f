#include "StatementText.h"

namespace {

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// Past the quoted part that starts at i; a doubled quote stands for one.
qsizetype skipQuoted(const QString &text, qsizetype i, QChar quote, bool backslashEscapes)
{
    for (++i; i < text.size(); ++i) {
        if (backslashEscapes && text[i] == u'\\') {
            ++i;
            continue;
        }
        if (text[i] != quote)
            continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return text.size();
}

// A dollar-quoted string, $tag$...$tag$; i where none starts there.
qsizetype skipDollarQuoted(const QString &text, qsizetype i)
{
    qsizetype end = i + 1;
    while (end < text.size() && (text[end].isLetter() || text[end] == u'_' || (end > i + 1 && text[end].isDigit())))
        ++end;
    if (end >= text.size() || text[end] != u'$')
        return i;
    const QString tag = text.mid(i, end - i + 1);
    const qsizetype close = text.indexOf(tag, end + 1);
    return close < 0 ? text.size() : close + tag.size();
}

qsizetype skipPast(const QString &text, qsizetype from, const QString &end)
{
    const qsizetype found = text.indexOf(end, from);
    return found < 0 ? text.size() : found + end.size();
}

// A bracket right after a name, a closing parenthesis or bracket is a subscript.
bool opensBracketName(const QString &text, qsizetype i)
{
    if (text[i] != u'[')
        return false;
    const QChar before = i > 0 ? text[i - 1] : QChar();
    return !isNameCharacter(before) && before != u')' && before != u']';
}

// Past the closing bracket of the name at i.
qsizetype skipBracketName(const QString &text, qsizetype i)
{
    for (++i; i < text.size(); ++i) {
        if (text[i] != u']')
            continue;
        if (i + 1 < text.size() && text[i + 1] == u']') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return i;
}

// The part that starts at i and where it ends; Code for one character.
std::pair<TextPart, qsizetype> partAt(const QString &text, qsizetype i)
{
    const QChar c = text[i];
    const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
    const QChar before = i > 0 ? text[i - 1] : QChar();
    if (c == u'\'') {
        const bool escapeString = (before == u'E' || before == u'e') && (i < 2 || !isNameCharacter(text[i - 2]));
        return {TextPart::Literal, skipQuoted(text, i, c, escapeString)};
    }
    if (c == u'"' || c == u'`')
        return {TextPart::QuotedName, skipQuoted(text, i, c, false)};
    if (opensBracketName(text, i))
        return {TextPart::BracketName, skipBracketName(text, i)};
    if (c == u'-' && next == u'-')
        return {TextPart::Comment, skipPast(text, i, QStringLiteral("\n"))};
    if (c == u'/' && next == u'*')
        return {TextPart::Comment, skipPast(text, i + 2, QStringLiteral("*/"))};
    if (c == u'$' && !isNameCharacter(before)) {
        const qsizetype end = skipDollarQuoted(text, i);
        if (end != i)
            return {TextPart::Literal, end};
    }
    return {TextPart::Code, i + 1};
}

// The name of the bracket name from begin to end, "]]" as "]".
QString bracketName(const QString &text, qsizetype begin, qsizetype end)
{
    QString name;
    for (qsizetype i = begin + 1; i < end; ++i) {
        if (text[i] != u']') {
            name += text[i];
        } else if (i + 1 < end && text[i + 1] == u']') {
            name += u']';
            ++i;
        } else {
            break;
        }
    }
    return name;
}

bool isMarkerCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

}  // namespace

void scanStatement(const QString &text, const std::function<void(TextPart, qsizetype, qsizetype)> &visit)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const auto [part, end] = partAt(text, i);
        visit(part, i, end);
        i = end;
    }
}

QStringList parameterMarkers(const QString &text)
{
    QStringList names;
    qsizetype skipTo = 0;
    scanStatement(text, [&](TextPart part, qsizetype begin, qsizetype) {
        if (part != TextPart::Code || begin < skipTo || text[begin] != u':')
            return;
        if (begin + 1 < text.size() && text[begin + 1] == u':') {
            skipTo = begin + 2;
            return;
        }
        qsizetype end = begin + 1;
        while (end < text.size() && isMarkerCharacter(text[end]))
            ++end;
        if (end > begin + 1 && !text[begin + 1].isDigit())
            names << text.mid(begin + 1, end - begin - 1);
        skipTo = end;
    });
    return names;
}

QString bracketsAsDoubleQuotes(const QString &statement)
{
    QString native;
    native.reserve(statement.size() + 8);
    scanStatement(statement, [&](TextPart part, qsizetype begin, qsizetype end) {
        if (part != TextPart::BracketName) {
            native += QStringView(statement).mid(begin, end - begin);
            return;
        }
        native += doubleQuotedName(bracketName(statement, begin, end));
    });
    return native;
}

// Always quoted, every double quote inside doubled: the driver's own quoting
// takes a name already in quotes or holding brackets as quoted, and a dot in
// a table's name as a schema's.
QString doubleQuotedName(QString identifier)
{
    return u'"' + identifier.replace(u'"', QStringLiteral("\"\"")) + u'"';
}
