/*
 * Gives the reliability tests a log of what they saw and a direct SQLite connection to the
 * database files they work on. Outcomes::begin chooses the suite's file and writes the run's line;
 * each later record adds one line of tab-separated fields, so begin has to come first. The file's
 * path and the global data tag are process-wide state. SqliteFile's queries hold their prepared
 * statement in a Statement, which releases it on every way out, and turn SQLite errors into
 * exceptions. The functions at the end find the program's database and fill it with made-up
 * orders.
 */
#include "ReliabilitySupport.h"

#include "ConnectionString.h"
#include "OrderDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QtTest>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Empty until Outcomes::begin assigns through the returned reference; append takes an empty path
// to mean that begin has not run.
QString &currentFile()
{
    static QString path;
    return path;
}

// Control characters would break the table's cells; they show as escapes.
// Paths of the temporary folders shrink to their file's name.
QString cell(const QString &raw)
{
    // Matches an absolute path with at least one folder, so /tmp/x/orders.db becomes …/orders.db.
    // The lookbehind leaves relative paths such as a/b/c alone, and a closing 」 ends the match so
    // that the quotation mark stays.
    static const QRegularExpression absolutePath(QStringLiteral("(?<![\\w.])/(?:[^\\s/」]+/)+([^\\s/」]+)"));
    const QString text = QString(raw).replace(absolutePath, QStringLiteral("…/\\1"));
    QString shown;
    for (const QChar c : text) {
        // Tabs and line breaks are among the characters escaped, as \x09 and \x0a, which also
        // keeps one record on one line with its fields in place.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'|')
            shown += c == u'|' ? QStringLiteral("\\|") : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Finalizes when its scope ends, also when fail throws. The pointer starts null, which
// sqlite3_finalize accepts, so a statement that failed to prepare needs no special case.
struct Statement
{
    ~Statement() { sqlite3_finalize(raw); }
    sqlite3_stmt *raw = nullptr;
};

// Opens and closes the file for every line, so the lines already written outlast a crash of the
// test process.
void append(const QString &line)
{
    QFile file(currentFile());
    if (currentFile().isEmpty() || !file.open(QIODevice::Append | QIODevice::Text))
        throw std::runtime_error("Outcomes::begin was not called, or its file cannot be written");
    // The temporary stream flushes when this statement ends, before file is closed.
    QTextStream(&file) << line << '\n';
}

}  // namespace

// The run's identity is the first field of the folder's run file, written
// before the reliability tests start.
void Outcomes::begin(const QString &suite)
{
    QFile run(QStringLiteral(RELIABILITY_RESULTS_DIR "/run"));
    // QFAIL marks the test failed and returns from this function only; the caller goes on unless
    // it checks.
    if (!run.open(QIODevice::ReadOnly | QIODevice::Text))
        QFAIL("no run file in the results folder: run the tests through CTest");
    // Takes the second tab-separated part of the first line; value() gives an empty id when there
    // is none.
    const QByteArray id = run.readLine().trimmed().split('\t').value(1);
    currentFile() = QStringLiteral(RELIABILITY_RESULTS_DIR "/%1.tsv").arg(suite);
    // Lines of an earlier run must go first, because append only ever adds to the file.
    QFile::remove(currentFile());
    append(QStringLiteral("run\t") + QString::fromLatin1(id));
}

QString &globalDataTag()
{
    static QString tag;
    return tag;
}

// The tag stays until the next call, so it has to be set again for each global row.
void Outcomes::setGlobalDataTag(const QString &tag)
{
    globalDataTag() = tag;
}

// As QTest's results name the row: function(global:local), function(global),
// function(local) or function().
void Outcomes::record(const QString &area, const QString &caseName, const QString &outcome)
{
    const QString local = QString::fromUtf8(QTest::currentDataTag());
    const QString &global = globalDataTag();
    const QString tag = global.isEmpty() ? local : local.isEmpty() ? global : global + u':' + local;
    const QString key = QString::fromLatin1(QTest::currentTestFunction()) + u'(' + tag + u')';
    // The key is written as it is, without cell(), because it has to equal the name in QTest's
    // results.
    append(cell(area) + u'\t' + cell(caseName) + u'\t' + cell(outcome) + QStringLiteral("\tqtest\t") + key);
}

QString Outcomes::brief(const QString &message)
{
    QString first = message.section(u'\n', 0, 0);
    // 157 characters and three dots make exactly the 160 allowed.
    if (first.size() > 160)
        first = first.left(157) + QStringLiteral("...");
    return first;
}

SqliteFile::SqliteFile(const QString &path, int busyTimeoutMilliseconds)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error here; create() is there to make one.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail(QStringLiteral("open ") + path);
    // With the default of 0, a statement that meets another connection's lock returns SQLITE_BUSY
    // at once.
    sqlite3_busy_timeout(m_db, busyTimeoutMilliseconds);
}

void SqliteFile::create(const QString &path)
{
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Closed before the result is checked, since SQLite can hand back a connection to be released
    // even when opening failed.
    sqlite3_close_v2(db);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot create " + path.toStdString());
}

SqliteFile::~SqliteFile()
{
    sqlite3_close_v2(m_db);
}

// Reads the message of the connection's latest call, so call it right after the failure, before
// any other SQLite call.
void SqliteFile::fail(const QString &what) const
{
    throw std::runtime_error((what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db))).toStdString());
}

void SqliteFile::exec(const QString &statement)
{
    QString message;
    if (tryExec(statement, &message) != SQLITE_OK)
        throw std::runtime_error((statement + QStringLiteral(": ") + message).toStdString());
}

int SqliteFile::tryExec(const QString &statement, QString *message)
{
    char *error = nullptr;
    // sqlite3_exec runs several statements separated by semicolons and stops at the first that
    // fails. On success error stays null, so the message comes out empty.
    const int code = sqlite3_exec(m_db, statement.toUtf8().constData(), nullptr, nullptr, &error);
    if (message)
        *message = QString::fromUtf8(error);
    sqlite3_free(error);
    return code;
}

QByteArray SqliteFile::bytes(const QString &statement)
{
    Statement query;
    if (sqlite3_prepare_v2(m_db, statement.toUtf8().constData(), -1, &query.raw, nullptr) != SQLITE_OK)
        fail(statement);
    const int step = sqlite3_step(query.raw);
    if (step == SQLITE_DONE || (step == SQLITE_ROW && sqlite3_column_type(query.raw, 0) == SQLITE_NULL))
        return {};
    if (step != SQLITE_ROW)
        fail(statement);
    const auto *data = static_cast<const char *>(sqlite3_column_blob(query.raw, 0));
    // SQLite returns a null pointer for a value of zero length. The empty literal makes that an
    // empty array that is not null, keeping it apart from the null array returned above for NULL
    // or no row.
    return QByteArray(data ? data : "", sqlite3_column_bytes(query.raw, 0));
}

QList<QStringList> SqliteFile::rows(const QString &statement)
{
    Statement query;
    if (sqlite3_prepare_v2(m_db, statement.toUtf8().constData(), -1, &query.raw, nullptr) != SQLITE_OK)
        fail(statement);
    QList<QStringList> rows;
    int step;
    while ((step = sqlite3_step(query.raw)) == SQLITE_ROW) {
        QStringList row;
        for (int column = 0; column < sqlite3_column_count(query.raw); ++column) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(query.raw, column));
            // A NULL cell gives a null QString, which compares equal to an empty one; use bytes()
            // where the difference matters.
            row << QString::fromUtf8(text, sqlite3_column_bytes(query.raw, column));
        }
        rows << row;
    }
    // The loop ends on errors too, so only SQLITE_DONE shows that all rows were read.
    if (step != SQLITE_DONE)
        fail(statement);
    return rows;
}

// Throws when there is no row, unlike bytes(); a NULL reads as 0.
qint64 SqliteFile::integer(const QString &statement)
{
    Statement query;
    if (sqlite3_prepare_v2(m_db, statement.toUtf8().constData(), -1, &query.raw, nullptr) != SQLITE_OK)
        fail(statement);
    if (sqlite3_step(query.raw) != SQLITE_ROW)
        fail(statement);
    return sqlite3_column_int64(query.raw, 0);
}

void SqliteFile::execBound(const QString &statement, const QVariant &value)
{
    Statement query;
    if (sqlite3_prepare_v2(m_db, statement.toUtf8().constData(), -1, &query.raw, nullptr) != SQLITE_OK)
        fail(statement);
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(query.raw, 1);
    } else if (value.typeId() == QMetaType::LongLong) {
        // Only a qlonglong is bound as an integer. A QVariant holding a plain int falls through to
        // the last branch and is bound as text.
        sqlite3_bind_int64(query.raw, 1, value.toLongLong());
    } else if (value.typeId() == QMetaType::Double) {
        sqlite3_bind_double(query.raw, 1, value.toDouble());
    } else {
        const QByteArray utf8 = value.toString().toUtf8();
        sqlite3_bind_text(query.raw, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // A statement that returns a row counts as failed here, so this is for statements that yield
    // none.
    if (sqlite3_step(query.raw) != SQLITE_DONE)
        fail(statement);
}

// Entries are sorted by name and rows by rowid, so dumps of equal contents can be compared as
// text.
QString SqliteFile::dump()
{
    QString text;
    Statement tables;
    const char *listing = "SELECT name, sql FROM sqlite_master ORDER BY name";
    if (sqlite3_prepare_v2(m_db, listing, -1, &tables.raw, nullptr) != SQLITE_OK)
        fail(QStringLiteral("list tables"));
    while (sqlite3_step(tables.raw) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(tables.raw, 0)));
        const QString sql = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(tables.raw, 1)));
        text += QStringLiteral("== %1: %2\n").arg(name, sql);
        // Other entries, such as indexes, add only their heading line. SQLite's automatic indexes
        // have no SQL, so theirs is empty after the colon.
        if (!sql.startsWith(QStringLiteral("CREATE TABLE")))
            continue;
        Statement rows;
        const QString select = QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(QString(name).replace(u'"', QStringLiteral("\"\"")));
        if (sqlite3_prepare_v2(m_db, select.toUtf8().constData(), -1, &rows.raw, nullptr) != SQLITE_OK)
            fail(select);
        while (sqlite3_step(rows.raw) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(rows.raw); ++column) {
                const auto *data = static_cast<const char *>(sqlite3_column_blob(rows.raw, column));
                const QByteArray value(data ? data : "", sqlite3_column_bytes(rows.raw, column));
                // Each cell is the number of its storage class and its bytes in hex: the text A
                // gives 3:41| and a NULL gives 5:|, so an empty text, 3:|, stays distinct from
                // NULL.
                text += QStringLiteral("%1:%2|").arg(sqlite3_column_type(rows.raw, column)).arg(QString::fromLatin1(value.toHex()));
            }
            text += u'\n';
        }
    }
    return text;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// Goes through the program's own connection string, so tests and program agree on the file.
QString programDatabasePath()
{
    const QString path = resolveDataSourcePath(parseConnectionString(OrderDatabase::connectionString).dataSource);
    QDir().mkpath(QFileInfo(path).path());
    return path;
}

void createOrderTables(SqliteFile &file)
{
    file.exec(QStringLiteral("CREATE TABLE \"訂貨主檔\" (\"訂單號碼\" INTEGER PRIMARY KEY, \"客戶編號\" TEXT(5),"
                             " \"訂單日期\" DATETIME, \"運費\" CURRENCY, \"收貨人\" TEXT(40))"));
    // The key over both columns allows a product once per order; addOrders keeps to it by
    // numbering the products from 1 within each order.
    file.exec(QStringLiteral("CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER NOT NULL, \"產品編號\" INTEGER NOT NULL,"
                             " \"單價\" CURRENCY, \"數量\" INTEGER, \"折扣\" REAL, PRIMARY KEY (\"訂單號碼\", \"產品編號\"))"));
}

void addOrders(SqliteFile &file, qint64 first, int count, int (*detailsOf)(qint64 order))
{
    // One transaction spares a commit for every INSERT and shows other connections all the orders
    // or none.
    file.exec(QStringLiteral("BEGIN"));
    for (qint64 order = first; order < first + count; ++order) {
        file.exec(QStringLiteral("INSERT INTO \"訂貨主檔\" VALUES (%1, 'C%1', '2024-01-02 03:04:05', 1.5, '收貨人')").arg(order));
        // The recursion counts from 1 to the limit, so 3 gives products 1, 2 and 3. It begins with
        // row 1 before looking at the limit, so detailsOf has to return at least 1. The space in i
        // % 13 keeps arg() from taking it for a placeholder.
        file.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)"
                                 " INSERT INTO \"訂貨明細\" SELECT %1, i, 9.5, i % 13, 0 FROM n")
                      .arg(order).arg(detailsOf(order)));
    }
    file.exec(QStringLiteral("COMMIT"));
}
