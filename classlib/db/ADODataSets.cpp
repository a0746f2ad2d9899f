#include "ADODataSets.h"

#include "Connection.h"
#include "DbTexts.h"
#include "Engine.h"
#include "Exceptions.h"
#include "FieldValues.h"
#include "RowBuffer.h"
#include "SqlDialect.h"
#include "StatementText.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <algorithm>
#include <optional>

namespace {

// A statement and the values of its placeholders, in order.
struct Statement
{
    QString text;
    QVariantList values;
};

// Runs a statement once with every value bound. A refusal is explained by
// the engine in the user's words (a duplicate key with the values typed, a
// read-only file, a lock, the server gone), a store's with the values typed.
StatementResult run(Engine &engine, const Statement &statement, const StoreAttempt *attempt = nullptr)
{
    StatementResult result = engine.execute(statement.text, statement.values);
    if (result.failed())
        throw engine.refusal(result.error, statement.text, attempt);
    return result;
}

// The fields sent, each with its value as a cell shows it.
StoreAttempt attemptOf(const TableSchema &schema, const std::vector<QVariant> &values, const std::vector<bool> &sent)
{
    StoreAttempt attempt;
    attempt.table = schema.name;
    for (int column : schema.keyColumns)
        attempt.keyFields << schema.fields[size_t(column)].name;
    for (size_t column = 0; column < values.size() && column < schema.fields.size(); ++column) {
        const FieldDef &def = schema.fields[column];
        if (sent[column])
            attempt.values.append({def.name, displayTextOf(def, fieldFormOf(def, values[column]))});
    }
    return attempt;
}

// The statements that store the rows of one table.
class RowStatements
{
public:
    RowStatements(const SqlDialect &dialect, const TableSchema &schema, const RowBuffer &rows)
        : m_dialect(dialect), m_schema(schema), m_rows(rows)
    {
    }

    Statement insert(const std::vector<QVariant> &values, const std::vector<bool> &assigned) const
    {
        Statement statement;
        QStringList names;
        for (size_t column = 0; column < values.size(); ++column) {
            if (!assigned[column])
                continue;
            names << name(int(column));
            statement.values << parameter(int(column), values[column]);
        }
        const QString placeholders = QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "));
        statement.text = names.isEmpty()
            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table())
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table(), names.join(QStringLiteral(", ")), placeholders);
        if (m_dialect.insertReturnsRow())
            statement.text += QStringLiteral(" RETURNING ") + selectedColumnsOf(m_dialect, m_schema);
        return statement;
    }

    Statement update(int position, const std::vector<QVariant> &values, const std::vector<bool> &changed) const
    {
        Statement statement;
        QStringList assignments;
        for (size_t column = 0; column < values.size(); ++column) {
            if (!changed[column])
                continue;
            assignments << name(int(column)) + QStringLiteral(" = ?");
            statement.values << parameter(int(column), values[column]);
        }
        QStringList conditions = locatorConditions(position, statement.values);
        for (size_t column = 0; column < values.size() && !locatesByAddress(); ++column) {
            if (!changed[column])
                continue;
            conditions << sameAsRead(position, int(column), statement.values);
        }
        statement.text = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                             .arg(table(), assignments.join(QStringLiteral(", ")), conditions.join(QStringLiteral(" AND ")))
            + m_dialect.rowLocatorReturning(m_schema);
        return statement;
    }

    Statement remove(int position) const
    {
        Statement statement;
        const QStringList conditions = locatorConditions(position, statement.values);
        statement.text = QStringLiteral("DELETE FROM %1 WHERE %2").arg(table(), conditions.join(QStringLiteral(" AND ")));
        return statement;
    }

    Statement selectByRowLocator(const QVariant &locator) const
    {
        return {selectStatementOf(m_dialect, m_schema) + QStringLiteral(" WHERE %1 = ?").arg(m_schema.rowLocator), {locator}};
    }

    Statement selectByKey(const std::vector<QVariant> &values) const
    {
        Statement statement;
        QStringList conditions;
        for (int column : m_schema.keyColumns)
            conditions << keyEquals(column, values[size_t(column)], statement.values);
        statement.text = selectStatementOf(m_dialect, m_schema) + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        return statement;
    }

    // By the rowid of the insert, else by the key where all of it was given.
    std::optional<Statement> selectInserted(const QVariant &rowId, const std::vector<QVariant> &values,
                                            const std::vector<bool> &assigned) const
    {
        if (rowId.isValid() && !m_schema.rowLocator.isEmpty())
            return selectByRowLocator(rowId);
        const auto &keys = m_schema.keyColumns;
        const bool keyGiven = !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](int column) { return assigned[size_t(column)]; });
        if (keyGiven)
            return selectByKey(values);
        return std::nullopt;
    }

private:
    QString name(int column) const
    {
        return m_dialect.quotedName(m_schema.fields[size_t(column)].name);
    }
    QString table() const { return m_dialect.quotedName(m_schema.name); }
    QVariant parameter(int column, const QVariant &stored) const
    {
        return m_dialect.parameterValue(m_schema.fields[size_t(column)], stored);
    }

    // The cell holds what was read, so the stored value is compared as the
    // select read it. Text the file holds in bytes that are not UTF-8 reads
    // with replacement characters, which the file never holds: those cells
    // are compared by their bytes, taken as text.
    QString sameAsRead(int position, int column, QVariantList &values) const
    {
        const QByteArray bytes = invalidTextBytes(position, column);
        if (!bytes.isNull()) {
            values << bytes;
            return name(column) + QStringLiteral(" IS NOT DISTINCT FROM CAST(? AS TEXT)");
        }
        values << parameter(column, m_rows.value(position, column));
        return m_dialect.comparedField(m_schema.fields[size_t(column)]) + QStringLiteral(" IS NOT DISTINCT FROM ?");
    }

    // A key is compared with "=", which its index serves on every engine
    // ("IS NOT DISTINCT FROM" is not indexed on the server, so each store and
    // delete scanned the table); SQLite lets a key cell be null, matched by IS NULL.
    QString keyEquals(int column, const QVariant &value, QVariantList &values) const
    {
        if (value.isNull())
            return name(column) + QStringLiteral(" IS NULL");
        values << parameter(column, value);
        return name(column) + QStringLiteral(" = ?");
    }

    QString keyAsRead(int position, int column, QVariantList &values) const
    {
        if (!invalidTextBytes(position, column).isNull())
            return sameAsRead(position, column, values);
        return keyEquals(column, m_rows.value(position, column), values);
    }

    // The bytes of a text cell the file holds in bytes that are not UTF-8; null otherwise.
    QByteArray invalidTextBytes(int position, int column) const
    {
        const QByteArray bytes = m_rows.textBytes(position, column);
        return !bytes.isNull() && QString::fromUtf8(bytes).toUtf8() != bytes ? bytes : QByteArray();
    }

    bool locatesByAddress() const { return m_schema.keyColumns.empty(); }

    // The row as read: by its key, or by its row address where it has none.
    // An address is reused (a row deleted and another stored, the table
    // rewritten), so the row there must also hold every cell as read: else
    // another row would be changed or deleted in its place.
    QStringList locatorConditions(int position, QVariantList &values) const
    {
        QStringList conditions;
        for (int column : m_schema.keyColumns)
            conditions << keyAsRead(position, column, values);
        if (!conditions.isEmpty())
            return conditions;
        if (m_schema.locatorColumn() < 0)
            throw EDatabaseError(DbTexts::rowNotLocatable(m_schema.name));
        values << m_rows.value(position, m_schema.locatorColumn());
        conditions << m_schema.rowLocator + QStringLiteral(" = ?");
        for (int column = 0; column < int(m_schema.fields.size()); ++column)
            conditions << sameAsRead(position, column, values);
        return conditions;
    }

    const SqlDialect &m_dialect;
    const TableSchema &m_schema;
    const RowBuffer &m_rows;
};

Statement countOfDependentRows(const SqlDialect &dialect, const TDependentRows &dependents, const QVariant &key)
{
    return {QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(dialect.quotedName(dependents.Table), dialect.quotedName(dependents.Field)),
            {key}};
}

std::optional<std::vector<QVariant>> firstRow(const StatementResult &result, int columns)
{
    if (result.rows.empty())
        return std::nullopt;
    std::vector<QVariant> row = result.rows.front();
    row.resize(size_t(columns));
    return row;
}

int bufferColumnCount(const TableSchema &schema)
{
    return int(schema.fields.size()) + (schema.locatorColumn() >= 0 ? 1 : 0);
}

}  // namespace

// --- TADOTable ----------------------------------------------------------

TADOTable::TADOTable(QObject *owner, const QString &name) : TDataSet(owner, name) {}

TADOTable::~TADOTable() = default;

// As described at the last open: a refresh finds a standby promoted meanwhile.
bool TADOTable::DatabaseReadOnly() const
{
    return m_schema && m_schema->readOnly;
}

void TADOTable::setTableName(const QString &name)
{
    if (name == m_tableName)
        return;
    Close();
    m_tableName = name;
}

void TADOTable::readAll(RowBuffer &buffer, std::vector<FieldDef> &defs)
{
    Engine &engine = openConnection().engine();
    std::unique_ptr<TableSchema> schema = describe(engine);
    engine.readTable(*schema, buffer);
    defs = schema->fields;
    m_schema = std::move(schema);
}

// The schema is read in the snapshot too, so that it matches the rows.
std::unique_ptr<RowStream> TADOTable::openStream(Engine &reader, RowBuffer &buffer, std::vector<FieldDef> &defs)
{
    std::unique_ptr<TableSchema> schema = describe(reader);
    std::unique_ptr<RowStream> stream = reader.streamTable(*schema, buffer);
    defs = schema->fields;
    m_schema = std::move(schema);
    return stream;
}

std::unique_ptr<TableSchema> TADOTable::describe(Engine &engine) const
{
    if (m_tableName.isEmpty())
        throw EDatabaseError(DbTexts::noTableName(Name()));
    return std::make_unique<TableSchema>(engine.describeTable(m_tableName));
}

// The stored row is read back, so defaults and generated values show.
std::vector<QVariant> TADOTable::writeInsert(const std::vector<QVariant> &values, const std::vector<bool> &assigned)
{
    Engine &engine = openConnection().engine();
    const RowStatements statements(engine.dialect(), *m_schema, buffer());
    const StoreAttempt attempt = attemptOf(*m_schema, values, assigned);
    const StatementResult query = run(engine, statements.insert(values, assigned), &attempt);
    if (engine.dialect().insertReturnsRow()) {
        if (auto row = firstRow(query, bufferColumnCount(*m_schema)))
            return *row;
    }
    const QVariant rowId = engine.dialect().storedRowLocator(query, QVariant());
    if (const std::optional<Statement> readBack = statements.selectInserted(rowId, values, assigned)) {
        const StatementResult stored = run(engine, *readBack);
        if (auto row = firstRow(stored, bufferColumnCount(*m_schema)))
            return *row;
    }
    std::vector<QVariant> row = values;
    if (m_schema->locatorColumn() >= 0)
        row.push_back(rowId);
    return row;
}

std::vector<QVariant> TADOTable::writeUpdate(int position, const std::vector<QVariant> &values, const std::vector<bool> &changed)
{
    checkNoDependentRows(position, values, changed);
    Engine &engine = openConnection().engine();
    const RowStatements statements(engine.dialect(), *m_schema, buffer());
    const StoreAttempt attempt = attemptOf(*m_schema, values, std::vector<bool>(values.size(), true));
    const StatementResult query = run(engine, statements.update(position, values, changed), &attempt);
    if (query.rowsAffected == 0)
        throw ERowChangedMeanwhile(DbTexts::rowChangedByOthers(), this);
    std::vector<QVariant> row = buffer().row(position);
    const int locator = m_schema->locatorColumn();
    if (locator >= 0)
        row[size_t(locator)] = engine.dialect().storedRowLocator(query, row[size_t(locator)]);

    for (size_t column = 0; column < values.size(); ++column) {
        if (changed[column])
            row[column] = values[column];
    }
    const Statement readBack = locator >= 0 ? statements.selectByRowLocator(row.back()) : statements.selectByKey(row);
    const StatementResult stored = run(engine, readBack);
    return firstRow(stored, bufferColumnCount(*m_schema)).value_or(row);
}

// By the key (or the row address) as read.
std::optional<std::vector<QVariant>> TADOTable::readStoredRow(int position)
{
    Engine &engine = openConnection().engine();
    const RowStatements statements(engine.dialect(), *m_schema, buffer());
    const std::vector<QVariant> row = buffer().row(position);
    const bool byLocator = m_schema->locatorColumn() >= 0;
    const StatementResult stored = run(engine, byLocator ? statements.selectByRowLocator(row.back()) : statements.selectByKey(row));
    return firstRow(stored, bufferColumnCount(*m_schema));
}

// Throws EDatabaseError, naming the count, where a changed key still has
// dependent rows; EDatabaseError where a key field is not in the table.
void TADOTable::checkNoDependentRows(int position, const std::vector<QVariant> &values, const std::vector<bool> &changed)
{
    Engine &engine = openConnection().engine();
    for (const TDependentRows &dependents : m_dependents) {
        const auto &fields = m_schema->fields;
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const FieldDef &def) { return def.name == dependents.KeyField; });
        if (field == fields.end())
            throw EDatabaseError(DbTexts::noSuchField(dependents.KeyField));
        const int column = int(field - fields.begin());
        if (!changed[size_t(column)])
            continue;
        const QVariant key = buffer().value(position, column);
        const StatementResult query = run(engine, countOfDependentRows(engine.dialect(), dependents, key));
        const qint64 count = query.rows.empty() ? 0 : query.rows.front().at(0).toLongLong();
        if (count > 0)
            throw EDatabaseError(DbTexts::keyHasDependentRows(dependents.KeyField, displayTextOf(*field, fieldFormOf(*field, key)),
                                                              displayTextOf(*field, fieldFormOf(*field, values[size_t(column)])),
                                                              dependents.Table, count));
    }
}

void TADOTable::writeDelete(int position)
{
    Engine &engine = openConnection().engine();
    const RowStatements statements(engine.dialect(), *m_schema, buffer());
    std::vector<bool> key(m_schema->fields.size(), false);
    for (int column : m_schema->keyColumns)
        key[size_t(column)] = true;
    const StoreAttempt attempt = attemptOf(*m_schema, buffer().row(position), key);
    const StatementResult query = run(engine, statements.remove(position), &attempt);
    if (query.rowsAffected == 0)
        throw EDatabaseError(DbTexts::rowGoneBeforeDelete());
}

// --- TStrings -----------------------------------------------------------

void TStrings::Clear()
{
    m_lines.clear();
    changed();
}

void TStrings::Add(const QString &line)
{
    m_lines.append(line);
    changed();
}

QString TStrings::Text() const
{
    QString text;
    for (const QString &line : m_lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// The last line break ends the last line; it does not start another.
void TStrings::setText(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    m_lines = text.split(lineBreak);
    if (!m_lines.isEmpty() && m_lines.back().isEmpty())
        m_lines.removeLast();
    changed();
}

void TStrings::changed()
{
    if (onChange)
        onChange();
}

// --- TParameters --------------------------------------------------------

TParameter *TParameters::ParamByName(const QString &name)
{
    TParameter *parameter = FindParam(name);
    if (!parameter)
        throw EDatabaseError(DbTexts::noSuchParameter(name));
    return parameter;
}

TParameter *TParameters::FindParam(const QString &name)
{
    for (TParameter &parameter : m_params) {
        if (parameter.Name().compare(name, Qt::CaseInsensitive) == 0)
            return &parameter;
    }
    return nullptr;
}

void TParameters::parse(const QString &statement)
{
    std::vector<TParameter> parsed;
    for (const QString &name : parameterMarkers(statement)) {
        const bool seen = std::any_of(parsed.begin(), parsed.end(), [&](const TParameter &p) {
            return p.Name().compare(name, Qt::CaseInsensitive) == 0;
        });
        if (seen)
            continue;
        parsed.emplace_back(name);
        if (const TParameter *old = FindParam(name))
            parsed.back().setValue(old->Value());
    }
    m_params = std::move(parsed);
}

// --- TADOQuery ----------------------------------------------------------

TADOQuery::TADOQuery(QObject *owner, const QString &name) : TDataSet(owner, name)
{
    m_sql.onChange = [this] { statementChanged(); };
}

TADOQuery::~TADOQuery() = default;

// New lines mean a new statement: the old rows no longer answer it.
void TADOQuery::statementChanged()
{
    Close();
    m_parameters.parse(m_sql.Text());
}

QString TADOQuery::statementText() const
{
    const QString statement = m_sql.Text();
    if (statement.trimmed().isEmpty())
        throw EDatabaseError(DbTexts::noStatement(Name()));
    return statement;
}

// The statement is written with bracket-quoted names; the engine says it in its dialect.
StatementResult TADOQuery::runStatement(const QString &statement)
{
    Engine &engine = openConnection().engine();
    NamedValues named;
    for (int index = 0; index < m_parameters.Count(); ++index) {
        const TParameter *parameter = m_parameters[index];
        named.append({parameter->Name(), parameter->Value()});
    }
    StatementResult result = engine.execute(engine.dialect().nativeStatement(statement), {}, named);
    if (result.failed())
        throw engine.refusal(result.error, statement);
    return result;
}

// A statement sees the database as it is, never the tables' snapshot: it
// runs on the writing connection, and waits for no stream where readers
// leave writers alone.
int TADOQuery::ExecSQL()
{
    TADOConnection &connection = openConnection();
    connection.prepareStatement();
    const StatementResult result = runStatement(statementText());
    m_rowsAffected = int(result.rowsAffected);
    return m_rowsAffected;
}

void TADOQuery::readAll(RowBuffer &buffer, std::vector<FieldDef> &defs)
{
    const QString statement = statementText();
    const StatementResult result = runStatement(statement);
    if (result.columns.empty())
        throw EDatabaseError(DbTexts::noResultSet(statement));
    defs = result.columns;
    std::vector<StorageKind> kinds;
    for (const FieldDef &def : defs)
        kinds.push_back(storageKindOf(def.type));
    buffer.reset(kinds);
    for (const std::vector<QVariant> &row : result.rows) {
        for (size_t column = 0; column < row.size(); ++column)
            buffer.appendValue(int(column), row[column]);
        buffer.endRow();
    }
}
