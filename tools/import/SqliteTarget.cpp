/*
 * Stores tables, rows and indexes in an SQLite file that must already exist, in a single
 * transaction that the constructor begins and commit() ends. createTable() makes the table and
 * prepares two INSERT statements for it, which insertRows() then fills, so rows go to the table
 * created last. Each column's declared type is first read back and compared with the field the
 * program expects. A failure that reaches check() becomes an EDatabaseError naming the file as the
 * user knows it.
 */
#include "SqliteTarget.h"

#include "Engine.h"
#include "Exceptions.h"
#include "ImportStatements.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <sqlite3.h>
#include <thread>

namespace {

// The names are for the program's type reader as much as for SQLite, so sizes are spelled out: a
// Decimal of precision 18 and scale 4 gives DECIMAL(18,4).
QString baseTypeOf(const ColumnDesign &column)
{
    switch (column.kind) {
    case ColumnKind::Boolean:
        return QStringLiteral("BOOLEAN");
    case ColumnKind::Byte:
        return QStringLiteral("TINYINT");
    case ColumnKind::Integer:
        return QStringLiteral("SMALLINT");
    case ColumnKind::LongInteger:
        return QStringLiteral("INTEGER");
    case ColumnKind::Currency:
        return QStringLiteral("CURRENCY");
    case ColumnKind::Single:
        return QStringLiteral("FLOAT");
    case ColumnKind::Double:
        return QStringLiteral("DOUBLE");
    case ColumnKind::Decimal:
        return QStringLiteral("DECIMAL(%1,%2)").arg(column.precision).arg(column.scale);
    case ColumnKind::DateTime:
        return QStringLiteral("DATETIME");
    case ColumnKind::Text:
        return QStringLiteral("TEXT(%1)").arg(column.size);
    case ColumnKind::Memo:
        return QStringLiteral("TEXT");  // "MEMO" would give the column numeric affinity
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    case ColumnKind::Guid:
        return QStringLiteral("CHAR(38)");
    case ColumnKind::Binary:
        return QStringLiteral("BINARY(%1)").arg(column.size);
    case ColumnKind::LongBinary:
        return QStringLiteral("BLOB");
    }
    return {};
}

QString columnDefinition(const ColumnDesign &column)
{
    QString text = quotedName(column.name) + QLatin1Char(' ') + sqliteDeclaredType(column);
    if (column.required)
        text += QStringLiteral(" NOT NULL");
    // The import binds a value for every column, so this default serves only rows added later
    // without one.
    if (column.kind == ColumnKind::Boolean)
        text += QStringLiteral(" DEFAULT 0");  // as Jet gives a new row's Yes/No
    return text;
}

int sortThreads()
{
    // hardware_concurrency() gives 0 where it cannot tell, which becomes 1 here; 2 stays 2, and 16
    // becomes 4.
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

}  // namespace

// The program types its fields from these names; a name it would read as
// another field than the column's is a fault of this mapping, not of the file.
QString sqliteDeclaredType(const ColumnDesign &column)
{
    const QString declared = baseTypeOf(column);
    const FieldDef expected = fieldDefOf(column);
    int size = 0;
    // The size must match as well as the type: TEXT(50) has to come back with the size
    // fieldDefOf() gives for that column.
    if (declaredFieldType(declared, size) != expected.type || size != expected.size)
        throw EError(QStringLiteral("column \"%1\": the declared type %2 would not read as its field").arg(column.name, declared));
    return declared;
}

SqliteTarget::SqliteTarget(const QString &path, const QString &shownAs) : m_shownAs(shownAs)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error. SQLITE_OPEN_NOMUTEX drops the
    // connection's own lock, so only one thread at a time may use this object.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_database,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    check(opened, QStringLiteral("open it"));
    execute(QStringLiteral("PRAGMA journal_mode=OFF"));
    // Has to come before BEGIN: SQLite does not change this setting inside a transaction.
    execute(QStringLiteral("PRAGMA synchronous=OFF"));
    // An index is built by sorting its keys in runs the size of the cache,
    // which the engine sorts and merges on threads of its own, but only where
    // the runs go to temporary files (which the system's cache holds anyway).
    // Runs of a few megabytes keep those threads busy; the rows themselves
    // are appended and gain nothing from a larger cache.
    execute(QStringLiteral("PRAGMA cache_size=-4096"));
    execute(QStringLiteral("PRAGMA temp_store=FILE"));
    execute(QStringLiteral("PRAGMA threads=%1").arg(sortThreads()));
    execute(QStringLiteral("BEGIN"));
}

SqliteTarget::~SqliteTarget()
{
    // Statements go first, because sqlite3_close() refuses a connection that still has some. After
    // commit() both are null, which sqlite3_finalize() ignores.
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_insertMany);
    sqlite3_close(m_database);
}

void SqliteTarget::createTable(const TableDesign &table)
{
    QStringList parts;
    for (const ColumnDesign &column : table.columns)
        parts << columnDefinition(column);
    if (!table.primaryKey.empty())
        parts << QStringLiteral("PRIMARY KEY (%1)").arg(keyColumns(table, table.primaryKey));
    execute(QStringLiteral("CREATE TABLE %1 (\n  %2\n)").arg(quotedName(table.name), parts.join(QStringLiteral(",\n  "))));

    // These belong to the previous table, or are null at the first. The new ones can be prepared
    // only after CREATE TABLE, because SQLite looks the table up while preparing.
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_insertMany);
    m_table = table.name;
    m_insert = prepareInsert(table, 1);
    // Many rows a statement spare the engine most of its work per row.
    m_manyRows = std::max(1, std::min(64, 32766 / int(table.columns.size())));
    // The row count keeps the parameters within 32766: 10 columns give the full 64 rows, 600
    // columns give 54 rows and 32400 parameters.
    m_insertMany = prepareInsert(table, m_manyRows);
}

// For three columns and two rows the values read (?,?,?),(?,?,?). SQLite numbers the marks from 1,
// left to right across the rows, and bindRow() counts on that. With no column list, values must
// come in the order of table.columns. The caller owns the statement and finalizes it.
sqlite3_stmt *SqliteTarget::prepareInsert(const TableDesign &table, int rows)
{
    QStringList marks;
    for (size_t index = 0; index < table.columns.size(); ++index)
        marks << QStringLiteral("?");
    const QString row = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    QStringList values;
    for (int index = 0; index < rows; ++index)
        values << row;
    const QByteArray insert = QStringLiteral("INSERT INTO %1 VALUES %2").arg(quotedName(table.name), values.join(QLatin1Char(','))).toUtf8();
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v3(m_database, insert.constData(), int(insert.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr),
          QStringLiteral("prepare the rows of \"%1\"").arg(table.name));
    return statement;
}

// With 64 rows a statement, a batch of 150 takes two full statements and then 22 single rows; an
// empty batch does nothing.
void SqliteTarget::insertRows(const RowBatch &rows)
{
    const int columns = int(rows.columnCount());
    size_t next = 0;
    for (; next + size_t(m_manyRows) <= rows.rowCount(); next += size_t(m_manyRows)) {
        // Each row starts where the one before ended: with three columns, the second row begins at
        // parameter 4.
        for (int index = 0; index < m_manyRows; ++index)
            bindRow(m_insertMany, index * columns + 1, rows, next + size_t(index));
        step(m_insertMany);
    }
    for (; next < rows.rowCount(); ++next) {
        bindRow(m_insert, 1, rows, next);
        step(m_insert);
    }
}

// The batch outlives the step that reads its bytes, so they are not copied.
void SqliteTarget::bindRow(sqlite3_stmt *statement, int firstParameter, const RowBatch &rows, size_t row)
{
    for (size_t column = 0; column < rows.columnCount(); ++column) {
        const RowBatch::Value cell = rows.value(row, column);
        const int parameter = firstParameter + int(column);
        switch (cell.kind) {
        // Null has to be bound too, since sqlite3_reset() keeps the value bound for an earlier
        // row.
        case Cell::Kind::Null:
            sqlite3_bind_null(statement, parameter);
            break;
        case Cell::Kind::Integer:
            sqlite3_bind_int64(statement, parameter, cell.integer);
            break;
        case Cell::Kind::Real:
            sqlite3_bind_double(statement, parameter, cell.real);
            break;
        case Cell::Kind::Text:
            sqlite3_bind_text(statement, parameter, cell.data, int(cell.size), SQLITE_STATIC);
            break;
        case Cell::Kind::Blob:
            sqlite3_bind_blob(statement, parameter, cell.data, int(cell.size), SQLITE_STATIC);
            break;
        }
    }
}

// The reset comes before the error is reported, so the statement can be bound again either way;
// result keeps the code of the step itself. The message text is built only on failure, not for
// each row.
void SqliteTarget::step(sqlite3_stmt *statement)
{
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result != SQLITE_DONE)
        check(result, QStringLiteral("store a row of \"%1\"").arg(m_table));
}

void SqliteTarget::createIndexes(const TableDesign &table)
{
    // Where the rows are already in, each index is built by one sort, which the constructor's
    // cache and thread settings are meant for.
    for (const IndexDesign &index : table.indexes)
        execute(createIndexStatement(table, index));
}

qint64 SqliteTarget::rowCount(const QString &table)
{
    const QByteArray statement = QStringLiteral("SELECT count(*) FROM %1").arg(quotedName(table)).toUtf8();
    sqlite3_stmt *count = nullptr;
    check(sqlite3_prepare_v2(m_database, statement.constData(), int(statement.size()), &count, nullptr),
          QStringLiteral("count the rows of \"%1\"").arg(table));
    const int result = sqlite3_step(count);
    const qint64 rows = result == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    // Finalized before check() can throw, so the statement is not leaked. check() accepts only
    // SQLITE_OK, hence the translation of SQLITE_ROW below; the -1 never reaches a caller.
    sqlite3_finalize(count);
    check(result == SQLITE_ROW ? SQLITE_OK : result, QStringLiteral("count the rows of \"%1\"").arg(table));
    return rows;
}

void SqliteTarget::commit()
{
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_insertMany);
    // Null keeps the destructor from finalizing them a second time.
    m_insert = m_insertMany = nullptr;
    execute(QStringLiteral("COMMIT"));
    // Follows COMMIT because the journal mode cannot change while a transaction is open.
    execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
}

void SqliteTarget::execute(const QString &statement)
{
    check(sqlite3_exec(m_database, statement.toUtf8().constData(), nullptr, nullptr, nullptr), QStringLiteral("run %1").arg(statement));
}

// doing completes the phrase "cannot ...". Call this before anything else uses the connection, or
// sqlite3_errmsg() may describe a later call.
void SqliteTarget::check(int result, const QString &doing)
{
    if (result == SQLITE_OK)
        return;
    // There is no connection to ask where SQLite could not even allocate one.
    const char *reason = m_database ? sqlite3_errmsg(m_database) : sqlite3_errstr(result);
    throw EDatabaseError(QStringLiteral("%1: cannot %2: %3").arg(m_shownAs, doing, QString::fromUtf8(reason)));
}
