#include "SqlDialect.h"

#include "FieldValues.h"
#include "TableSchema.h"

const SqlDialect &SqlDialect::embedded()
{
    static const SqlDialect dialect(Kind::Embedded);
    return dialect;
}

const SqlDialect &SqlDialect::server()
{
    static const SqlDialect dialect(Kind::Server);
    return dialect;
}

QString SqlDialect::nativeStatement(const QString &statement) const
{
    return m_kind == Kind::Server ? bracketsAsDoubleQuotes(statement) : statement;
}

// The server takes no number for a boolean.
QVariant SqlDialect::parameterValue(const FieldDef &def, const QVariant &stored) const
{
    if (m_kind == Kind::Server && def.type == TFieldType::ftBoolean && isIntegerType(stored.typeId()))
        return stored.toLongLong() != 0;
    return stored;
}

// On the server: money as its number, not as the server's locale writes
// it; a time with a zone as the clerk's own time (the session's zone), as a
// plain date and time; the text of a fixed size without the spaces the
// server pads it with, as it was typed.
QString SqlDialect::selectedField(const FieldDef &def) const
{
    const QString name = quotedName(def.name);
    if (m_kind != Kind::Server)
        return name;
    switch (def.type) {
    case TFieldType::ftCurrency:
        return name + QStringLiteral("::numeric");
    case TFieldType::ftDateTime:
        return name + QStringLiteral("::timestamp");
    case TFieldType::ftWideString:
        return name + QStringLiteral("::text");
    default:
        return name;
    }
}

// A number with more digits than a double holds is read as the double
// nearest to it, which is the cell; the server's own conversion of the
// stored number finds the same double. Converted in the select instead, it
// would double the server's time of streaming the details.
QString SqlDialect::comparedField(const FieldDef &def) const
{
    const QString read = selectedField(def);
    return m_kind == Kind::Server && def.type == TFieldType::ftCurrency ? read + QStringLiteral("::float8") : read;
}

// A row's ctid on the server changes with each update; the store says where
// it went. (The driver's last insert id would ask the server for the last
// sequence value, which fails, and spoils the transaction, where no
// sequence was used.)
QString SqlDialect::rowLocatorReturning(const TableSchema &schema) const
{
    return m_kind == Kind::Server && schema.locatorColumn() >= 0 ? QStringLiteral(" RETURNING ") + schema.rowLocator : QString();
}

// A file's rowid stays with an updated row; an insert's is the last one.
QVariant SqlDialect::storedRowLocator(const StatementResult &store, const QVariant &before) const
{
    if (m_kind == Kind::Server)
        return store.rows.empty() || store.rows.front().empty() ? QVariant() : store.rows.front().front();
    return before.isValid() ? before : store.lastInsertId;
}
