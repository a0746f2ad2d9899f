#pragma once

#include "FieldDef.h"
#include "StatementResult.h"
#include "StatementText.h"

#include <QString>
#include <QVariant>

struct TableSchema;

// How one engine's SQL is written: its quoting, the program's bracket
// names in its own terms, the placeholders, the forms it reads and binds
// values in, and how a stored row's address comes back. One object per
// engine (Engine::dialect); the statements are built from it.
class SqlDialect
{
public:
    // The file's engine: takes the program's statements as they are, and
    // finds an inserted row by the rowid of its insert.
    static const SqlDialect &embedded();
    // The server: bracket names in double quotes, money, zoned times and
    // fixed-size text read in the forms the cells keep, a boolean bound as
    // one, and the stored row handed back by the statement that stored it.
    static const SqlDialect &server();

    // Standard SQL quoting, which both engines take for any identifier.
    QString quotedName(const QString &identifier) const { return doubleQuotedName(identifier); }
    // A statement as the program writes it (bracket names), in this dialect.
    QString nativeStatement(const QString &statement) const;
    // What stands for a bound value, in order.
    QString placeholder() const { return QStringLiteral("?"); }
    // A value in storage form, bound to a column of this definition.
    QVariant parameterValue(const FieldDef &def, const QVariant &stored) const;
    // A field as a select of the table's rows reads it.
    QString selectedField(const FieldDef &def) const;
    // A field as the write-conflict check compares it with the cell read.
    QString comparedField(const FieldDef &def) const;
    // Whether an insert hands back the row it stored (RETURNING).
    bool insertReturnsRow() const { return m_kind == Kind::Server; }
    // Ends an update of a row found by its address, where the dialect hands
    // the new address back (an insert that hands back its row does so too).
    QString rowLocatorReturning(const TableSchema &schema) const;
    // The row locator of the row an executed insert or update stored, where
    // `before` is the updated row's as read; invalid where the schema finds
    // rows by their key alone.
    QVariant storedRowLocator(const StatementResult &store, const QVariant &before) const;

private:
    enum class Kind { Embedded, Server };
    explicit SqlDialect(Kind kind) : m_kind(kind) {}

    Kind m_kind;
};
