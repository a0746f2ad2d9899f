/*
 * Builds SQLite files for the tests, reads single values back from them, and opens them through
 * the program's own data classes. Building and checking run through exec and scalar, which open a
 * connection for one call and close it again, so they see only what is committed to the file.
 * connect and openTable take the other way, through TADOConnection and TADOTable, and hand the
 * open object to the caller.
 */
#include "DbFixture.h"

#include "ADODataSets.h"
#include "Connection.h"

#include <sqlite3.h>
#include <stdexcept>

namespace {

// Ties a connection to a scope, so that exec and scalar close it when they throw as well.
struct Handle
{
    explicit Handle(const QString &path)
    {
        // A missing file is created, which lets create() start from nothing. A mistyped path in
        // scalar() therefore gives an empty database, and the error is about a missing table.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail(QStringLiteral("open ") + path);
    }
    ~Handle() { sqlite3_close_v2(db); }
    [[noreturn]] void fail(const QString &what) const
    {
        // The message belongs to the connection, so it is copied into the exception while that is
        // still open.
        throw std::runtime_error((what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db))).toStdString());
    }
    sqlite3 *db = nullptr;
};

}  // namespace

DbFixture::DbFixture()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
}

QString DbFixture::path(const QString &file) const
{
    return m_dir.filePath(file);
}

QString DbFixture::create(const QStringList &statements, const QString &file) const
{
    const QString target = path(file);
    // Each statement has a connection of its own: a transaction cannot span two of them, and when
    // one fails the earlier ones stay in the file.
    for (const QString &statement : statements)
        exec(target, statement);
    return target;
}

QString DbFixture::createSample(const QString &file) const
{
    // Row 3 of orders is NULL in each column that allows it, and loose holds one row twice.
    return create({
        QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(10) NOT NULL,"
                       " amount MONEY, ordered DATE, note TEXT DEFAULT 'new')"),
        QStringLiteral("INSERT INTO orders VALUES (1, 'alpha', 10.5, '2024-01-02', 'n1')"),
        QStringLiteral("INSERT INTO orders VALUES (2, 'beta', 20, '2024-02-03', 'n2')"),
        QStringLiteral("INSERT INTO orders VALUES (3, 'gamma', NULL, NULL, NULL)"),
        QStringLiteral("CREATE TABLE loose (name TEXT, qty INT)"),
        QStringLiteral("INSERT INTO loose VALUES ('same', 1), ('same', 1), ('other', 2)"),
    }, file);
}

void DbFixture::exec(const QString &path, const QString &statement)
{
    Handle handle(path);
    char *message = nullptr;
    if (sqlite3_exec(handle.db, statement.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message);
        // SQLite allocated the message, so it is copied first and freed before the throw.
        sqlite3_free(message);
        throw std::runtime_error((statement + QStringLiteral(": ") + text).toStdString());
    }
}

QVariant DbFixture::scalar(const QString &path, const QString &statement)
{
    Handle handle(path);
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(handle.db, statement.toUtf8().constData(), -1, &raw, nullptr) != SQLITE_OK)
        handle.fail(statement);
    // Stays invalid when there is no row, while a NULL in the row becomes a valid QVariant holding
    // nullptr, so a test can tell the two apart.
    QVariant value;
    if (sqlite3_step(raw) == SQLITE_ROW) {
        // The type is that of the stored value, not of the column: in the sample's amount column
        // 10.5 comes back as a double and 20 as a qlonglong.
        switch (sqlite3_column_type(raw, 0)) {
        case SQLITE_INTEGER:
            value = qlonglong(sqlite3_column_int64(raw, 0));
            break;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(raw, 0);
            break;
        case SQLITE_NULL:
            value = QVariant::fromValue(nullptr);
            break;
        default:
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)));
            break;
        }
    }
    // The value is a copy by now; the text SQLite returned is gone after this call.
    sqlite3_finalize(raw);
    return value;
}

QString DbFixture::connectionString(const QString &path)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False").arg(path);
}

std::unique_ptr<TADOConnection> DbFixture::connect(const QString &path) const
{
    return connectWith(connectionString(path));
}

std::unique_ptr<TADOConnection> DbFixture::connectWith(const QString &connectionString)
{
    auto connection = std::make_unique<TADOConnection>(nullptr, QStringLiteral("ADOConnection1"));
    connection->setConnectionString(connectionString);
    connection->setLoginPrompt(false);
    // Last, since connecting uses the settings above.
    connection->setConnected(true);
    return connection;
}

std::unique_ptr<TADOTable> DbFixture::openTable(TADOConnection *connection, const QString &table)
{
    auto dataSet = std::make_unique<TADOTable>(nullptr, QStringLiteral("ADOTable1"));
    dataSet->setConnection(connection);
    dataSet->setTableName(table);
    dataSet->setCursorType(TCursorType::ctStatic);
    dataSet->Open();
    return dataSet;
}
