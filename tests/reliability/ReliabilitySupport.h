#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;

// What each reliability test saw, one line per case, in a TSV of its own in
// the build tree; docs/reliability.md is rendered from these files. Whether a
// case went as required is not written here: the renderer takes it from
// QTest's own result of the test function and data row that recorded it, so
// the verdict is exactly the test's assertions.
namespace Outcomes {

// Starts the suite's file afresh, marked with the run the results folder was
// begun for.
void begin(const QString &suite);
// area, case, and what the program did, for the current test function and data row.
void record(const QString &area, const QString &caseName, const QString &outcome);
// For a suite with global data (initTestCase_data): the global row now
// running, which QTest names its results by beside the data row; from init().
void setGlobalDataTag(const QString &tag);
// The first line of an error message, short enough for a table cell.
QString brief(const QString &message);

}  // namespace Outcomes

// A connection of its own to a database file, through SQLite's C API, as
// another program would have. Failures throw std::runtime_error.
class SqliteFile
{
public:
    explicit SqliteFile(const QString &path, int busyTimeoutMilliseconds = 0);
    // Creates an empty database file.
    static void create(const QString &path);
    ~SqliteFile();
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    void exec(const QString &statement);
    // The SQLite result code of a statement, without throwing.
    int tryExec(const QString &statement, QString *message = nullptr);
    // The first column of the first row as the raw bytes the file holds; a null
    // QByteArray for NULL or no row.
    QByteArray bytes(const QString &statement);
    QString text(const QString &statement) { return QString::fromUtf8(bytes(statement)); }
    // Every row, each cell as text.
    QList<QStringList> rows(const QString &statement);
    qint64 integer(const QString &statement);
    // Runs a statement with one value bound to its placeholder: qlonglong,
    // double, QString, or an invalid QVariant for NULL.
    void execBound(const QString &statement, const QVariant &value);

    // Every table's rows with each cell's storage class and exact bytes.
    QString dump();
    QString integrityCheck() { return text(QStringLiteral("PRAGMA integrity_check")); }

private:
    [[noreturn]] void fail(const QString &what) const;
    sqlite3 *m_db = nullptr;
};

// Whether this process may write a file whatever its mode says.
bool runningAsRoot();

// Where the program looks for its database under the data home in
// XDG_DATA_HOME; its folder is made.
QString programDatabasePath();
// The two order tables, empty, as the program's sample has them.
void createOrderTables(SqliteFile &file);
// Orders first .. first + count - 1, order n with detailsOf(n) details.
void addOrders(SqliteFile &file, qint64 first, int count, int (*detailsOf)(qint64 order));
