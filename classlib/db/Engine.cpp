/*
 * Supplies what the database engines share on top of Qt Sql: the life of a named connection,
 * running statements, mapping types, moving rows into a RowBuffer and wording failures. A table
 * read goes through the stream that a concrete engine returns from streamTable(), while query
 * results go through readRows() or a QueryRowStream; values read here pass through
 * storageFormOf(). The select list and the storage kinds must keep one column order, fields first
 * and the row locator last. Errors end as an EDatabaseError with a short sentence as message and
 * the driver's text plus the statement as details.
 */
#include "Engine.h"

#include "DbTexts.h"
#include "Exceptions.h"
#include "FieldValues.h"
#include "SqlDialect.h"

#include <QRegularExpression>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {

QString sizeOf(const QString &declared)
{
    // Takes the first number after an opening parenthesis: "VARCHAR(40)" gives 40 and
    // "DECIMAL(10,2)" gives 10. Without digits there the result is empty, which toInt() later
    // turns into 0.
    static const QRegularExpression size(QStringLiteral("\\(\\s*(\\d+)"));
    const QRegularExpressionMatch match = size.match(declared);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Declared ahead because execute() needs it before its definition further down; both unnamed
// namespaces are the same one within this source file.
TFieldType fieldTypeOfMeta(QMetaType type);

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char *word) { return text.contains(QLatin1String(word)); });
}

}  // namespace

Engine::Engine(const QString &driverName, const QString &connectionName)
    : m_connectionName(connectionName), m_database(QSqlDatabase::addDatabase(driverName, connectionName))
{
    if (!m_database.isValid()) {
        const QString reason = m_database.lastError().text();
        // The handle must be released before removeDatabase(), since Qt warns about a connection
        // still in use. It is done here because the destructor does not run when a constructor
        // throws; the reason is copied out first, while the handle still has it.
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw EDatabaseError(DbTexts::noDriver(driverName, reason));
    }
}

Engine::~Engine()
{
    // Same order as in the failed constructor: close, let go of the handle, then remove the name.
    // Queries on this connection must be gone by now.
    m_database.close();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString selectedColumnsOf(const SqlDialect &dialect, const TableSchema &schema)
{
    QStringList columns;
    for (const FieldDef &def : schema.fields)
        columns << dialect.selectedField(def);
    // The locator goes last and under the same condition as in storageKindsOf(). If the two
    // differed, the values would land in buffer columns of the wrong kind.
    if (schema.locatorColumn() >= 0)
        columns << schema.rowLocator;
    return columns.join(QStringLiteral(", "));
}

QString selectStatementOf(const SqlDialect &dialect, const TableSchema &schema)
{
    return QStringLiteral("SELECT %1 FROM %2").arg(selectedColumnsOf(dialect, schema), dialect.quotedName(schema.name));
}

RowStream::~RowStream() = default;

void Engine::readTable(const TableSchema &schema, RowBuffer &buffer)
{
    // The deadline never expires, so a slice ends early just by reaching the row limit; the loop
    // then asks for the next one until the stream reports its end.
    const std::unique_ptr<RowStream> stream = streamTable(schema, buffer);
    while (!stream->readSlice(std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever))) {
    }
}

// The driver's text and the statement are the details (see refusal).
QString Engine::statementErrorText(const QSqlError &, const QString &) const
{
    return DbTexts::statementRefused();
}

// A row keeps its address when it is changed.
StatementResult Engine::execute(const QString &statement, const QVariantList &values, const NamedValues &named)
{
    StatementResult result;
    QSqlQuery query(m_database);
    // Has to be set before the statement runs. It lets the driver hand out rows one by one without
    // caching them, which suits the single pass below.
    query.setForwardOnly(true);
    const bool prepared = query.prepare(statement);
    if (prepared) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        for (const auto &[name, value] : named)
            query.bindValue(u':' + name, value);
    }
    // A failed prepare skips exec(), so lastError() still describes the prepare. The error is
    // returned and not thrown, leaving it to the caller to word it through refusal().
    if (!prepared || !query.exec()) {
        result.error = query.lastError();
        return result;
    }
    result.rowsAffected = query.numRowsAffected();
    result.lastInsertId = query.lastInsertId();
    if (query.isSelect()) {
        const QSqlRecord record = query.record();
        for (int column = 0; column < record.count(); ++column) {
            FieldDef def;
            def.name = record.fieldName(column);
            def.type = fieldTypeOfMeta(record.field(column).metaType());
            result.columns.push_back(def);
        }
        while (query.next()) {
            std::vector<QVariant> row;
            row.reserve(result.columns.size());
            for (int column = 0; column < record.count(); ++column)
                row.push_back(storageFormOf(query.value(column)));
            result.rows.push_back(std::move(row));
        }
        // next() returns false both at the end and on a failure, so the error has to be checked
        // after the loop. Rows read before the failure stay in the result beside the error.
        if (query.lastError().isValid())
            result.error = query.lastError();
    }
    return result;
}

// The declared type decides the field, the way SQLite's own affinity rules
// read a type name, with the names other engines use for dates and money.
TFieldType declaredFieldType(const QString &declaredType, int &size)
{
    const QString type = declaredType.trimmed().toUpper();
    // The name without its parenthesised part, so "varchar (40)" is compared as "VARCHAR".
    const QString base = type.section(QLatin1Char('('), 0, 0).trimmed();
    size = 0;
    // A column without a declared type stays unknown and is stored as Mixed, unlike an
    // unrecognised name, which becomes text at the end.
    if (type.isEmpty())
        return TFieldType::ftUnknown;
    if (base == QLatin1String("BOOLEAN") || base == QLatin1String("BOOL") || base == QLatin1String("BIT"))
        return TFieldType::ftBoolean;
    if (containsAny(base, {"DATETIME", "TIMESTAMP"}))
        return TFieldType::ftDateTime;
    if (base == QLatin1String("DATE"))
        return TFieldType::ftDate;
    if (containsAny(base, {"MONEY", "CURRENCY", "DECIMAL", "NUMERIC"}))
        return TFieldType::ftCurrency;
    // Must come before the plain INT test, because "BIGINT" contains "INT" as well and would be
    // taken for a 32-bit field.
    if (containsAny(base, {"BIGINT", "INT8", "INT64"}) || base == QLatin1String("UNSIGNED BIG INT"))
        return TFieldType::ftLargeint;
    if (base.contains(QLatin1String("INT")))
        return TFieldType::ftInteger;
    if (containsAny(base, {"CHAR", "CLOB", "TEXT", "STRING"})) {
        // Text is the one type that reports a size: "NVARCHAR(20)" gives 20 and "TEXT" gives 0.
        size = sizeOf(type).toInt();
        return TFieldType::ftWideString;
    }
    if (base.contains(QLatin1String("BLOB")) || base.contains(QLatin1String("BINARY")))
        return TFieldType::ftBlob;
    if (containsAny(base, {"REAL", "FLOA", "DOUB"}))
        return TFieldType::ftFloat;
    // Any other name, "UUID" for example, is treated as text with size 0.
    return TFieldType::ftWideString;
}

StorageKind storageKindOf(TFieldType type)
{
    // Dates are kept as text and currency as a real number. The switch has no default, so a
    // compiler can warn when a new field type is not handled.
    switch (type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftBoolean:
        return StorageKind::Integer;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
        return StorageKind::Real;
    case TFieldType::ftWideString:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
        return StorageKind::Text;
    case TFieldType::ftBlob:
        return StorageKind::Blob;
    case TFieldType::ftUnknown:
        break;
    }
    return StorageKind::Mixed;
}

std::vector<StorageKind> storageKindsOf(const TableSchema &schema)
{
    // One kind per buffer column, in the order in which selectedColumnsOf() lists them.
    std::vector<StorageKind> kinds;
    for (const FieldDef &def : schema.fields)
        kinds.push_back(storageKindOf(def.type));
    if (schema.locatorColumn() >= 0)
        kinds.push_back(schema.locatorKind);
    return kinds;
}

namespace {

TFieldType fieldTypeOfMeta(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Bool:
        return TFieldType::ftBoolean;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
        return TFieldType::ftInteger;
    // An unsigned 32-bit value can reach 4294967295, beyond the signed limit of 2147483647, so it
    // needs the large type; an unsigned short fits in a plain integer.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return TFieldType::ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return TFieldType::ftFloat;
    case QMetaType::QDate:
        return TFieldType::ftDate;
    case QMetaType::QDateTime:
        return TFieldType::ftDateTime;
    case QMetaType::QByteArray:
        return TFieldType::ftBlob;
    default:
        break;
    }
    return TFieldType::ftWideString;
}

}  // namespace

void readQueryRows(QSqlQuery &query, RowBuffer &buffer, std::vector<FieldDef> &defs)
{
    // The query must have been executed but not yet stepped, or its first rows would be missed.
    // Definitions and kinds are built side by side so that definition n describes buffer column n;
    // earlier definitions are discarded.
    const QSqlRecord record = query.record();
    defs.clear();
    std::vector<StorageKind> kinds;
    for (int column = 0; column < record.count(); ++column) {
        FieldDef def;
        def.name = record.fieldName(column);
        def.type = fieldTypeOfMeta(record.field(column).metaType());
        defs.push_back(def);
        kinds.push_back(storageKindOf(def.type));
    }
    buffer.reset(kinds);
    readRows(query, buffer);
}

namespace {

class QueryRowStream final : public RowStream
{
public:
    QueryRowStream(std::unique_ptr<QSqlQuery> query, RowBuffer &buffer) : RowStream(buffer), m_query(std::move(query)) {}

    bool readSlice(int maxRows, const QDeadlineTimer &deadline) override
    {
        // Once the end or an error has been met the query is gone, and further calls simply report
        // the end.
        if (!m_query)
            return true;
        // The lambda's false means no row is left, which sliceOf() turns into true for finished.
        // With 10 rows and a limit of 10 the first call returns false, and the next one finds the
        // end without adding a row.
        return sliceOf(maxRows, deadline, [this] {
            if (!m_query->next()) {
                finish();
                return false;
            }
            // Asked for on each row and not stored, so rows go to whichever buffer setBuffer()
            // named last.
            RowBuffer &rows = buffer();
            for (int column = 0; column < rows.columnCount(); ++column)
                rows.appendValue(column, storageFormOf(m_query->value(column)));
            rows.endRow();
            return true;
        });
    }

private:
    void finish()
    {
        // Moving the query out first ends the stream even when the next line throws, while the
        // local pointer keeps the query alive long enough to read its error and text.
        const std::unique_ptr<QSqlQuery> query = std::move(m_query);
        if (query->lastError().isValid())
            throwStatementError(query->lastError(), query->lastQuery());
    }

    std::unique_ptr<QSqlQuery> m_query;
};

}  // namespace

std::unique_ptr<RowStream> queryRowStream(std::unique_ptr<QSqlQuery> query, RowBuffer &buffer)
{
    // The stream takes over the query but does not reset the buffer, whose column count decides
    // how many values are read from each row.
    return std::make_unique<QueryRowStream>(std::move(query), buffer);
}

void readRows(QSqlQuery &query, RowBuffer &buffer)
{
    // The count comes from the buffer, so the caller must have reset it to the columns of this
    // query.
    const int columns = buffer.columnCount();
    while (query.next()) {
        for (int column = 0; column < columns; ++column)
            buffer.appendValue(column, storageFormOf(query.value(column)));
        buffer.endRow();
    }
    // A failed step also ends the loop above; without this check a broken read would pass for a
    // complete one. The rows already appended remain in the buffer.
    if (query.lastError().isValid())
        throwStatementError(query.lastError(), query.lastQuery());
}

void throwStatementError(const QSqlError &error, const QString &statement)
{
    throw EDatabaseError(DbTexts::statementRefused(), error.text().trimmed() + u'\n' + statement);
}

namespace {

// A column as the engine named it, without the table it qualified it by
// and the quotes it put around it.
QString unqualified(QString column, const QString &table)
{
    // The length test keeps a lone quote from counting as both ends. Doubled quotes inside stand
    // for one, so "a""b" in quotes becomes a"b.
    if (column.size() > 1 && column.startsWith(u'"') && column.endsWith(u'"'))
        column = column.mid(1, column.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    // With the table Orders, "Orders.CustomerID" becomes "CustomerID", the form in which the
    // attempt lists its fields; without this the lookup in namedValues() would find nothing.
    const QString prefix = table + u'.';
    return column.startsWith(prefix) ? column.mid(prefix.size()) : column;
}

// "「欄」為 值、…" for the named columns, or for every value sent where none is named.
QString namedValues(const StoreAttempt &attempt, const QStringList &columns)
{
    QStringList parts;
    // The order is that in which the fields were sent, not that of the columns named by the
    // engine.
    for (const auto &[field, text] : attempt.values) {
        if (columns.isEmpty() || columns.contains(field))
            parts << DbTexts::fieldValue(field, text);
    }
    return parts.join(QStringLiteral("、"));
}

QString constraintSentence(const Refusal &refusal, const StoreAttempt &attempt)
{
    QStringList columns;
    for (const QString &column : refusal.columns)
        columns << unqualified(column, attempt.table);
    switch (refusal.kind) {
    case Refusal::Kind::Duplicate: {
        // Columns the engine named but the store did not send leave the key.
        const QString named = namedValues(attempt, columns.isEmpty() ? attempt.keyFields : columns);
        // If none of the columns named by the engine was sent, the key fields are shown. If those
        // are unknown too, the empty list makes namedValues() return every value sent.
        return DbTexts::duplicateRow(attempt.table, named.isEmpty() ? namedValues(attempt, attempt.keyFields) : named);
    }
    case Refusal::Kind::Required:
        return DbTexts::requiredFields(attempt.table, columns);
    case Refusal::Kind::Check:
        return DbTexts::checkFailed(attempt.table, refusal.constraint, namedValues(attempt, columns));
    case Refusal::Kind::ForeignKey:
        return DbTexts::foreignKeyFailed(attempt.table, namedValues(attempt, columns));
    default:
        break;
    }
    // Reached only for kinds that are not constraints, which refusal() filters out through
    // isConstraint(). A kind added there needs a case here too, or its message would be empty.
    return {};
}

bool isConstraint(Refusal::Kind kind)
{
    return kind == Refusal::Kind::Duplicate || kind == Refusal::Kind::Required || kind == Refusal::Kind::Check
        || kind == Refusal::Kind::ForeignKey;
}

}  // namespace

// The engine's store explanation is a sentence, maybe followed by the
// engine's own words on a line of their own, which the details hold anyway.
EDatabaseError Engine::refusal(const QSqlError &error, const QString &statement, const StoreAttempt *attempt) const
{
    const Refusal cause = refusalOf(error);
    const QString details = error.text().trimmed() + u'\n' + statement;
    // An attempt without a table is the begin or commit of a store, which has no row to describe,
    // so it falls through to the general explanation.
    if (attempt && !attempt->table.isEmpty() && isConstraint(cause.kind))
        return EDatabaseError(constraintSentence(cause, *attempt), details);
    // A plain statement also gets the store's explanation when the cause is known: a read that met
    // a lock is reported as a lock, and not as a statement that could not be run.
    const QString explanation = attempt || cause.kind != Refusal::Kind::Other ? storeErrorText(error) : statementErrorText(error, statement);
    // A lock says nothing about which row was being saved, so the table and all values sent are
    // put in front of the explanation's first line.
    if (attempt && !attempt->table.isEmpty() && cause.kind == Refusal::Kind::Locked)
        return EDatabaseError(DbTexts::storeRefused(attempt->table, namedValues(*attempt, {}), explanation.section(u'\n', 0, 0)), details);
    return EDatabaseError(explanation.section(u'\n', 0, 0), details);
}

void prepareOrThrow(QSqlQuery &query, const QString &statement)
{
    // On failure the statement is passed on from the argument, so the details show the text as the
    // caller wrote it.
    if (!query.prepare(statement))
        throwStatementError(query.lastError(), statement);
}

void execOrThrow(QSqlQuery &query, const QString &statement)
{
    // The statement serves the error details alone; what runs is whatever the query was prepared
    // with, so callers pass the same text to both functions.
    if (!query.exec())
        throwStatementError(query.lastError(), statement);
}
