#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The parts of a statement's text, by one set of rules for every engine:
// code, and what code must not be read into: string literals ('...', the
// server's E'...' with backslash escapes and $tag$...$tag$), quoted names
// ("..." and `...`), the program's bracket names ([name], "]]" for a "]"
// inside; a bracket right after a name, a ")" or a "]" is a subscript and
// code) and comments (-- to the end of the line, /* ... */).
enum class TextPart { Code, Literal, QuotedName, BracketName, Comment };

// Calls visit with each part in order, from its first character to past
// its last; code comes a character at a time.
void scanStatement(const QString &text, const std::function<void(TextPart part, qsizetype begin, qsizetype end)> &visit);

// The ":Name" markers in code, in order, repeats included; "::" is none.
QStringList parameterMarkers(const QString &text);

// Bracket names as double-quoted ones, everything else as it is.
QString bracketsAsDoubleQuotes(const QString &statement);

// An identifier in double quotes, inner quotes doubled.
QString doubleQuotedName(QString identifier);
