/*
 * Writes orders and their details into an SQLite file through two prepared inserts that are reused
 * for each row. The constructor opens the file, begins the transaction, creates the tables and
 * prepares the inserts, so order() and detail() only have to bind values and step. finish() must
 * come last, since nothing is committed before it. Failures to open, prepare, step or execute go
 * through check(), which throws.
 */
#include "SqliteWriter.h"

#include "Exceptions.h"

#include <QFile>
#include <sqlite3.h>

#include <cstdio>

namespace {

// Declared types are kept as written: the program reads them to type its fields.
constexpr const char *createOrders = R"(CREATE TABLE "訂貨主檔" (
  "訂單號碼" INTEGER PRIMARY KEY,
  "客戶編號" TEXT(5),
  "員工編號" INTEGER,
  "訂單日期" DATETIME,
  "要貨日期" DATETIME,
  "送貨日期" DATETIME,
  "送貨方式" INTEGER,
  "運費" CURRENCY,
  "收貨人" TEXT(40),
  "送貨地址" TEXT(60),
  "送貨城市" TEXT(15),
  "送貨行政區" TEXT(15),
  "送貨郵遞區號" TEXT(10),
  "送貨國家地區" TEXT(15)
))";

// The key's leading column indexes "訂單號碼" alone, which the check of a
// detail's order and the removal of an order's details look up.
// No foreign key and no cascade: the program keeps the tables in step and
// counts the details it removes itself.
constexpr const char *createDetails = R"(CREATE TABLE "訂貨明細" (
  "訂單號碼" INTEGER NOT NULL,
  "產品編號" INTEGER NOT NULL,
  "單價" CURRENCY,
  "數量" INTEGER,
  "折扣" REAL,
  PRIMARY KEY ("訂單號碼", "產品編號")
))";

// No column names are given, so the placeholders follow the column order of the CREATE TABLE text,
// 14 here and 5 below. Adding or moving a column means changing these and the bind numbers too.
constexpr const char *insertOrder = R"(INSERT INTO "訂貨主檔" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";
constexpr const char *insertDetail = R"(INSERT INTO "訂貨明細" VALUES (?, ?, ?, ?, ?))";

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must stay alive
// until the row has been stepped. A null pointer is stored as NULL.
void bindText(sqlite3_stmt *statement, int column, const char *text)
{
    if (text)
        sqlite3_bind_text(statement, column, text, -1, SQLITE_STATIC);
    else
        sqlite3_bind_null(statement, column);
}

void bindDate(sqlite3_stmt *statement, int column, const std::optional<Date> &date)
{
    if (!date) {
        sqlite3_bind_null(statement, column);
        return;
    }
    const std::chrono::year_month_day day(*date);
    // 5 March 1997 becomes "1997-03-05 00:00:00", 19 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u 00:00:00", int(day.year()), unsigned(day.month()),
                  unsigned(day.day()));
    // The buffer is gone on return, before the insert runs, so SQLite has to take its own copy.
    sqlite3_bind_text(statement, column, text, -1, SQLITE_TRANSIENT);
}

template <typename Number>
void bindOptional(sqlite3_stmt *statement, int column, const std::optional<Number> &value)
{
    // NULL is bound explicitly because sqlite3_reset keeps the previous row's bindings. A value of
    // 0 that is present is stored as 0.
    if (!value)
        sqlite3_bind_null(statement, column);
    else if constexpr (std::is_integral_v<Number>)
        sqlite3_bind_int(statement, column, *value);
    else
        sqlite3_bind_double(statement, column, *value);
}

}  // namespace

void SqliteWriter::CloseDatabase::operator()(sqlite3 *database) const
{
    sqlite3_close(database);
}

void SqliteWriter::FinalizeStatement::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

SqliteWriter::SqliteWriter(const QString &path) : m_path(path)
{
    sqlite3 *database = nullptr;
    // Without SQLITE_OPEN_CREATE the file has to exist already.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr);
    // A failed open can still return a handle; owning it before the check gets it closed and lets
    // check() read its message.
    m_database.reset(database);
    check(opened, "open it");
    execute("PRAGMA journal_mode=OFF");
    execute("PRAGMA synchronous=OFF");
    execute("BEGIN");
    execute(createOrders);
    execute(createDetails);
    // Preparing resolves the table names, so the tables must exist by now.
    m_insertOrder.reset(prepare(insertOrder));
    m_insertDetail.reset(prepare(insertDetail));
}

void SqliteWriter::order(const Order &order)
{
    const Customer &customer = *order.customer;
    sqlite3_stmt *statement = m_insertOrder.get();
    sqlite3_bind_int(statement, 1, order.number);
    bindText(statement, 2, customer.id.c_str());
    bindOptional(statement, 3, order.employee);
    bindDate(statement, 4, order.orderDate);
    bindDate(statement, 5, order.requiredDate);
    bindDate(statement, 6, order.shippedDate);
    sqlite3_bind_int(statement, 7, order.shipVia);
    sqlite3_bind_double(statement, 8, order.freight);
    bindText(statement, 9, customer.consignee.c_str());
    bindText(statement, 10, customer.address.c_str());
    bindText(statement, 11, customer.city);
    bindText(statement, 12, customer.region);
    bindText(statement, 13, customer.postalCode);
    bindText(statement, 14, customer.country);
    step(statement, "store an order");
}

void SqliteWriter::detail(const Detail &detail)
{
    sqlite3_stmt *statement = m_insertDetail.get();
    sqlite3_bind_int(statement, 1, detail.orderNumber);
    sqlite3_bind_int(statement, 2, detail.product);
    sqlite3_bind_double(statement, 3, detail.unitPrice);
    sqlite3_bind_int(statement, 4, detail.quantity);
    bindOptional(statement, 5, detail.discount);
    step(statement, "store an order detail");
}

void SqliteWriter::finish()
{
    // The journal mode cannot change while a transaction is open, so the commit goes first.
    execute("COMMIT");
    execute("PRAGMA journal_mode=DELETE");
}

void SqliteWriter::execute(const char *statement)
{
    check(sqlite3_exec(m_database.get(), statement, nullptr, nullptr, nullptr), "run a statement");
}

// The caller owns the result; the constructor hands it straight to a Statement.
sqlite3_stmt *SqliteWriter::prepare(const char *statement)
{
    sqlite3_stmt *prepared = nullptr;
    check(sqlite3_prepare_v2(m_database.get(), statement, -1, &prepared, nullptr), "prepare a statement");
    return prepared;
}

void SqliteWriter::step(sqlite3_stmt *statement, const char *doing)
{
    const int result = sqlite3_step(statement);
    // Reset after a failure too, so the statement can be bound again; the connection keeps the
    // error text for check().
    sqlite3_reset(statement);
    // A finished insert reports SQLITE_DONE, while check() accepts only SQLITE_OK.
    check(result == SQLITE_DONE ? SQLITE_OK : result, doing);
}

void SqliteWriter::check(int result, const char *doing)
{
    if (result == SQLITE_OK)
        return;
    // The handle is null if SQLite could not allocate one; the code's generic text serves then.
    const char *reason = m_database ? sqlite3_errmsg(m_database.get()) : sqlite3_errstr(result);
    throw EDatabaseError(QStringLiteral("%1: cannot %2: %3")
                             .arg(m_path, QString::fromUtf8(doing), QString::fromUtf8(reason)));
}
