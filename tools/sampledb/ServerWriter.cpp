/*
 * Stores a sample on a PostgreSQL server, creating both tables and filling them with COPY in one
 * transaction. Calls must run begin, then order and detail, then finish. A connection carries one
 * COPY at a time, so order rows are streamed as they come while detail rows gather in memory until
 * finish has ended the first COPY and can start the second. Failed server calls end in fail, which
 * throws with the server's message.
 */
#include "ServerWriter.h"

#include "Exceptions.h"
#include "PostgresEngine.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>

namespace {

constexpr const char *createOrders = R"(CREATE TABLE "訂貨主檔" (
  "訂單號碼" integer PRIMARY KEY,
  "客戶編號" varchar(5),
  "員工編號" integer,
  "訂單日期" timestamp,
  "要貨日期" timestamp,
  "送貨日期" timestamp,
  "送貨方式" integer,
  "運費" numeric(19,4),
  "收貨人" varchar(40),
  "送貨地址" varchar(60),
  "送貨城市" varchar(15),
  "送貨行政區" varchar(15),
  "送貨郵遞區號" varchar(10),
  "送貨國家地區" varchar(15)
))";

// As in the file: no foreign key and no cascade, the program keeps the
// tables in step; the key's leading column finds an order's details.
constexpr const char *createDetails = R"(CREATE TABLE "訂貨明細" (
  "訂單號碼" integer NOT NULL,
  "產品編號" integer NOT NULL,
  "單價" numeric(19,4),
  "數量" integer,
  "折扣" real,
  PRIMARY KEY ("訂單號碼", "產品編號")
))";

constexpr const char *copyOrders = R"(COPY "訂貨主檔" FROM STDIN)";
constexpr const char *copyDetails = R"(COPY "訂貨明細" FROM STDIN)";
// Pieces of 1 MiB also keep each length within the int that PQputCopyData takes. A piece may end
// in the middle of a row.
constexpr qsizetype copyChunk = 1 << 20;

// One field of COPY's text form, then its tab or line end.
void field(QByteArray &row, const char *text)
{
    // A bare \N is COPY's mark for NULL. Backslashes in real text are doubled below, so a text of
    // \N cannot be taken for it.
    if (!text) {
        row += "\\N";
    } else {
        for (const char *c = text; *c; ++c) {
            if (*c == '\\' || *c == '\t' || *c == '\n' || *c == '\r')
                row += '\\';
            row += *c == '\t' ? 't' : *c == '\n' ? 'n' : *c == '\r' ? 'r' : *c;
        }
    }
    row += '\t';
}

template <typename Number>
void number(QByteArray &row, Number value)
{
    // to_chars ignores the locale, so the decimal point is always a dot, and 32 characters hold
    // the shortest form of any int or double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    row.append(text, end - text);
    row += '\t';
}

template <typename Number>
void optionalNumber(QByteArray &row, const std::optional<Number> &value)
{
    if (value)
        number(row, *value);
    else
        field(row, nullptr);
}

void date(QByteArray &row, const std::optional<Date> &value)
{
    if (!value)
        return field(row, nullptr);
    const std::chrono::year_month_day day(*value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u 00:00:00", int(day.year()), unsigned(day.month()), unsigned(day.day()));
    field(row, text);
}

void endRow(QByteArray &row)
{
    // Turns the tab left by the row's last field into the line end, so at least one field must
    // have been added.
    row.back() = '\n';
}

}  // namespace

ServerWriter::ServerWriter(const QString &connectionString)
{
    m_connection = PQconnectdb(serverAddressOf(connectionString).toUtf8().constData());
    if (PQstatus(m_connection) != CONNECTION_OK)
        fail("connect to the server");
    // Tells the server to read the bytes sent from here on as UTF-8, whatever its own default is.
    execute("SET client_encoding = 'UTF8'");
}

ServerWriter::~ServerWriter()
{
    PQfinish(m_connection);
}

bool ServerWriter::tablesExist()
{
    // to_regclass gives NULL for an unknown name instead of an error. The inner double quotes are
    // part of the quoted identifier.
    PGresult *result = PQexec(m_connection, R"(SELECT to_regclass('"訂貨主檔"') IS NOT NULL OR to_regclass('"訂貨明細"') IS NOT NULL)");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        PQclear(result);
        fail("look for the tables");
    }
    const bool exist = qstrcmp(PQgetvalue(result, 0, 0), "t") == 0;
    PQclear(result);
    return exist;
}

// Creating the tables inside the transaction means a failure before COMMIT leaves neither tables
// nor rows. On return the connection is in COPY mode, so no other statement can run until copy
// ends it.
void ServerWriter::begin()
{
    execute("BEGIN");
    if (tablesExist())
        throw EError(QStringLiteral("the tables 訂貨主檔 and 訂貨明細 (or one of them) are already on the server; they are left as they are"));
    execute(createOrders);
    execute(createDetails);
    startCopy(copyOrders);
}

void ServerWriter::order(const Order &order)
{
    const Customer &customer = *order.customer;
    // The COPY statement names no columns, so the fields must follow the column order of
    // createOrders exactly.
    number(m_orders, order.number);
    field(m_orders, customer.id.c_str());
    optionalNumber(m_orders, order.employee);
    date(m_orders, order.orderDate);
    date(m_orders, order.requiredDate);
    date(m_orders, order.shippedDate);
    number(m_orders, order.shipVia);
    number(m_orders, order.freight);
    field(m_orders, customer.consignee.c_str());
    field(m_orders, customer.address.c_str());
    field(m_orders, customer.city);
    field(m_orders, customer.region);
    field(m_orders, customer.postalCode);
    field(m_orders, customer.country);
    endRow(m_orders);
    if (m_orders.size() >= copyChunk)
        flushOrders();
}

// Only buffers the row, in the column order of createDetails, because the connection is still busy
// with the orders' COPY.
void ServerWriter::detail(const Detail &detail)
{
    number(m_details, detail.orderNumber);
    number(m_details, detail.product);
    number(m_details, detail.unitPrice);
    number(m_details, detail.quantity);
    optionalNumber(m_details, detail.discount);
    endRow(m_details);
}

void ServerWriter::flushOrders()
{
    if (!m_orders.isEmpty() && PQputCopyData(m_connection, m_orders.constData(), int(m_orders.size())) != 1)
        fail("copy the orders");
    m_orders.clear();
}

// The steps depend on their order: send the remaining orders, end their COPY, copy the details,
// commit. ANALYZE comes after COMMIT, so the rows are kept even if it fails.
void ServerWriter::finish()
{
    flushOrders();
    copy(nullptr, {});
    copy(copyDetails, m_details);
    execute("COMMIT");
    execute(R"(ANALYZE "訂貨主檔", "訂貨明細")");
}

// Ends the COPY in progress; with a statement, runs that COPY with the rows.
void ServerWriter::copy(const char *statement, const QByteArray &rows)
{
    if (statement) {
        startCopy(statement);
        for (qsizetype at = 0; at < rows.size(); at += copyChunk) {
            if (PQputCopyData(m_connection, rows.constData() + at, int(std::min(copyChunk, rows.size() - at))) != 1)
                fail("copy the order details");
        }
    }
    if (PQputCopyEnd(m_connection, nullptr) != 1)
        fail("end a copy");
    // The first result tells whether the server accepted the rows. The rest must be read until
    // null before the connection takes another command.
    PGresult *result = PQgetResult(m_connection);
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    while ((result = PQgetResult(m_connection)))
        PQclear(result);
    if (!done)
        fail("store the copied rows");
}

void ServerWriter::startCopy(const char *statement)
{
    PGresult *result = PQexec(m_connection, statement);
    const bool started = PQresultStatus(result) == PGRES_COPY_IN;
    PQclear(result);
    if (!started)
        fail("start copying rows");
}

// For statements that return no rows; a query's result would count as a failure here.
void ServerWriter::execute(const char *statement)
{
    PGresult *result = PQexec(m_connection, statement);
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!done)
        fail("run a statement");
}

void ServerWriter::fail(const char *doing)
{
    // Both arguments go into one arg call, so a %1 inside the server's message is not replaced.
    throw EDatabaseError(QStringLiteral("cannot %1: %2").arg(QString::fromUtf8(doing), QString::fromUtf8(PQerrorMessage(m_connection)).trimmed()));
}
