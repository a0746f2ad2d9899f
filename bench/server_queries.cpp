// The two statements of the order follow-ups on a database server, per call,
// over its socket: the detail check's lookup of an order, and the removal of
// an order's details, through our query component as the handlers run them.
// The removal is timed as the clerk waits for it, committed, on a copy of the
// database, and alone in a transaction rolled back.
#include "BenchSupport.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "Engine.h"
#include "OrderDatabase.h"

#include <QCoreApplication>
#include <chrono>
#include <iostream>
#include <libpq-fe.h>
#include <map>
#include <random>
#include <thread>

namespace {

using Timings = bench::CallTimings;

// Runs the callable once and gives its seconds. Answers leave through variables the lambda
// captures by reference, so the comparison with the expected value stays outside the timed part.
template <typename Call>
double timed(Call &&call)
{
    const auto begin = bench::Clock::now();
    call();
    return bench::secondsSince(begin);
}

// A libpq session for the bookkeeping around the timed calls.
class Session
{
public:
    // libpq hands back a connection object even when connecting fails, and that object holds the
    // error text. The text is copied before PQfinish frees it, and PQfinish is called here because
    // the destructor does not run for a constructor that throws.
    explicit Session(const std::string &address) : m_connection(PQconnectdb(address.c_str()))
    {
        if (PQstatus(m_connection) != CONNECTION_OK) {
            const std::string message = PQerrorMessage(m_connection);
            PQfinish(m_connection);
            throw std::runtime_error(message);
        }
    }
    ~Session() { PQfinish(m_connection); }
    // The raw connection has one owner; a copy would finish it a second time.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Runs a statement and copies every value out as text, so nothing refers to the result after
    // PQclear. A command without rows, such as CREATE DATABASE, gives an empty vector, and a NULL
    // comes back as an empty string.
    std::vector<std::vector<std::string>> rows(const std::string &statement)
    {
        PGresult *result = PQexec(m_connection, statement.c_str());
        const ExecStatusType status = PQresultStatus(result);
        // Two statuses count as success: TUPLES_OK for a SELECT or SHOW, COMMAND_OK for CREATE and
        // DROP DATABASE. The error text belongs to the connection, so it can still be read after
        // the result is cleared.
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            PQclear(result);
            throw std::runtime_error(statement + ": " + PQerrorMessage(m_connection));
        }
        std::vector<std::vector<std::string>> values(size_t(PQntuples(result)));
        for (int row = 0; row < PQntuples(result); ++row)
            for (int column = 0; column < PQnfields(result); ++column)
                values[size_t(row)].push_back(PQgetvalue(result, row, column));
        PQclear(result);
        return values;
    }
    // First value of the first row, for the counts. With no row at() throws, and with text that is
    // no number stoll throws, so a failed count ends the run rather than passing as zero.
    int64_t number(const std::string &statement) { return std::stoll(rows(statement).at(0).at(0)); }

private:
    PGconn *m_connection;
};

// libpq takes the last of a repeated keyword, so this names another database.
std::string onDatabase(const std::string &address, const std::string &database)
{
    // "host=/tmp dbname=orders" with "postgres" becomes "host=/tmp dbname=orders
    // dbname='postgres'", and the session opens on postgres. The address has to be in
    // keyword=value form for this.
    return address + " dbname='" + database + "'";
}

const char *const countDetails = "SELECT count(*) FROM \"訂貨明細\"";
const char *const countOrders = "SELECT count(*) FROM \"訂貨主檔\"";

// Each order's detail count, as the server holds them before any removal.
std::map<int64_t, int> detailCounts(Session &session)
{
    // The LEFT JOIN keeps orders that have no details, and counting the detail's own column skips
    // the NULLs the join fills in, so such an order maps to 0 and not to 1. The map also sorts the
    // order numbers, which run() relies on to find the highest.
    std::map<int64_t, int> counts;
    for (const auto &row : session.rows("SELECT o.\"訂單號碼\", count(d.\"訂單號碼\") FROM \"訂貨主檔\" o"
                                        " LEFT JOIN \"訂貨明細\" d USING (\"訂單號碼\") GROUP BY 1"))
        counts[std::stoll(row[0])] = std::stoi(row[1]);
    return counts;
}

// A copy of the benchmark's database on the same server, for the committed
// deletes; dropped again at the end so a rerun starts from the same rows.
class ScratchDatabase
{
public:
    // A session cannot drop the database it is connected to, so both statements go through the
    // postgres database. A source named orders gets the copy orders_scratch.
    ScratchDatabase(const std::string &address, const std::string &source)
        : m_maintenance(onDatabase(address, "postgres")), m_name(source + "_scratch")
    {
        // A copy left by a run that was cut short would make the CREATE DATABASE below fail on its
        // name.
        drop();
        // The copy wants no other session on its source, our own last one included.
        for (int attempt = 0;; ++attempt) {
            // A failure of whatever cause is tried again after 250 ms. The twenty-first is passed
            // on to the caller, so a source that stays busy costs 20 waits, 5 s, besides the
            // attempts themselves.
            try {
                Session(m_maintenance).rows("CREATE DATABASE \"" + m_name + "\" TEMPLATE \"" + source + "\"");
                break;
            } catch (const std::runtime_error &) {
                if (attempt == 20)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
    }
    // Destructors are noexcept, so an exception let out here would terminate the program. A failed
    // drop is therefore only printed.
    ~ScratchDatabase()
    {
        try {
            drop();
        } catch (const std::exception &error) {
            std::cerr << error.what() << '\n';
        }
    }
    const std::string &name() const { return m_name; }

private:
    // IF EXISTS lets the first call succeed when there is no copy yet. FORCE ends sessions still
    // connected to the copy, which would otherwise make the server refuse the drop.
    void drop() { Session(m_maintenance).rows("DROP DATABASE IF EXISTS \"" + m_name + "\" WITH (FORCE)"); }

    std::string m_maintenance;
    std::string m_name;
};

// The libpq address goes behind Data Source= unchanged. The prompt is turned off before Open, as
// an unattended run has nobody to answer it.
void openOn(TADOConnection &connection, const std::string &address)
{
    connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + QString::fromStdString(address));
    connection.setLoginPrompt(false);
    connection.Open();
}

// A gated row passes on its median, which must be under 2e-3 s; the 95th percentile is shown but
// not judged. An ungated row has no time to meet and gets a verdict only when some answer was
// wrong, so its result cell is otherwise empty.
std::vector<std::string> row(const std::string &name, const Timings &timings, bool gated)
{
    const double middle = bench::median(timings.seconds);
    return {name, std::to_string(timings.seconds.size()), bench::formatMicroseconds(middle),
            bench::formatMicroseconds(bench::percentile(timings.seconds, 0.95)), gated ? "< 2 ms" : "",
            gated || timings.wrong ? bench::verdict(!gated || middle < 2e-3, timings.wrong) : ""};
}

// The parts come in an order that keeps the counts read at the start true: lookups change nothing,
// the removals on the source are rolled back, and the committed deletes touch the copy alone.
int run(const std::string &address, int calls)
{
    std::map<int64_t, int> counts;
    std::string database, fsync, synchronousCommit;
    {
        // This block closes the session at its end. Left open, it would itself be the other
        // session that keeps the server from copying the source.
        Session session(address);
        counts = detailCounts(session);
        database = session.rows("SELECT current_database()").at(0).at(0);
        fsync = session.rows("SHOW fsync").at(0).at(0);
        synchronousCommit = session.rows("SHOW synchronous_commit").at(0).at(0);
    }
    // Made before the component's connection opens on the source, which would block the copy. As
    // it is declared ahead of everything that connects to the copy, it is destroyed after them,
    // and the drop comes last.
    const ScratchDatabase scratch(address, database);
    const std::string scratchAddress = onDatabase(address, scratch.name());

    std::vector<int64_t> orders;
    for (const auto &entry : counts)
        orders.push_back(entry.first);
    // With the seed fixed, the same build draws the same orders on each run over the same rows.
    // The generator carries on into the removals and the committed deletes, so another number of
    // calls changes their picks too.
    std::mt19937 random(6);
    std::uniform_int_distribution<size_t> pick(0, orders.size() - 1);

    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    openOn(connection, address);
    TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
    query.setConnection(&connection);

    Timings present, absent, rolledBack;
    for (int call = 0; call < calls; ++call) {
        const int64_t orderNo = orders[pick(random)];
        bool found = false;
        present.seconds.push_back(timed([&] { found = bench::orderExists(query, orderNo); }));
        present.wrong += !found;
        // The orders came out of a sorted map, so back() is the highest number. If that is 11000,
        // the calls ask for 11001, 11002 and so on, a different missing order each time.
        const int64_t missing = orders.back() + 1 + call;
        absent.seconds.push_back(timed([&] { found = bench::orderExists(query, missing); }));
        absent.wrong += found;
    }
    query.Close();

    // The statement's own cost, without the commit: each removal in a
    // transaction rolled back at once.
    Session main(address);
    const int64_t detailsBefore = main.number(countDetails);
    Engine &engine = connection.engine();
    for (int call = 0; call < calls; ++call) {
        const int64_t orderNo = orders[pick(random)];
        // beginWrite and rollback stand outside the timed call. Since each removal is undone, an
        // order drawn twice must report its full number of details both times.
        engine.beginWrite();
        int rows = 0;
        rolledBack.seconds.push_back(timed([&] { rows = bench::removeDetails(query, orderNo); }));
        rolledBack.rows += rows;
        rolledBack.wrong += rows != counts.at(orderNo);
        engine.rollback();
    }
    // Counted through a session other than the one that removed, which sees committed rows only. A
    // difference means that a removal outlived its rollback, and it adds one to the wrong answers.
    const int64_t detailsAfterRollback = main.number(countDetails);
    rolledBack.wrong += detailsAfterRollback != detailsBefore;

    TADOConnection scratchConnection(nullptr, QStringLiteral("ADOConnection1"));
    openOn(scratchConnection, scratchAddress);
    TADOQuery scratchQuery(nullptr, QStringLiteral("ADOQuery1"));
    scratchQuery.setConnection(&scratchConnection);
    TADOTable scratchOrders(nullptr, QStringLiteral("ADOTable1"));
    scratchOrders.setConnection(&scratchConnection);
    scratchOrders.setTableName(OrderDatabase::ordersTable);
    scratchOrders.setCursorType(TCursorType::ctStatic);
    scratchOrders.Open();
    scratchOrders.finishReading(TDataSet::ReadScope::Snapshot);
    Session scratchSession(scratchAddress);
    const int64_t scratchDetailsBefore = scratchSession.number(countDetails);
    const int64_t scratchOrdersBefore = scratchSession.number(countOrders);
    // A quarter of the calls, rounded down: 2000 calls make 500 deletes. The counts taken just
    // before are the base for what the server has lost afterwards.
    Timings committed = bench::timeCommittedDeletes(scratchOrders, scratchQuery, calls / 4, counts, random);
    const int64_t detailsGone = scratchDetailsBefore - scratchSession.number(countDetails);
    const int64_t ordersGone = scratchOrdersBefore - scratchSession.number(countOrders);
    // What the deletes reported must match what the server lost. If 500 deletes report 1400
    // removed details, exactly 500 orders and 1400 details have to be gone.
    const bool committedHeld = detailsGone == committed.rows && ordersGone == int64_t(committed.seconds.size());
    committed.wrong += !committedHeld;
    scratchOrders.Close();
    scratchQuery.Close();
    scratchConnection.Close();

    bench::Report report("6. The two statements on the server over its Unix socket (" + std::to_string(calls) + " calls each)",
                         {"statement", "calls", "median", "95th percentile", "target", "result"});
    report.add(row("check, existing order (Open + IsEmpty)", present, true));
    report.add(row("check, missing order", absent, true));
    report.add(row("delete of an order with the removal of its details, committed", committed, true));
    report.add(row("removal statement alone (ExecSQL + RowsAffected), rolled back (its own cost)", rolledBack, false));
    if (detailsAfterRollback != detailsBefore)
        report.note("**The rollback did not hold**: the details went from " + std::to_string(detailsBefore) + " to "
                    + std::to_string(detailsAfterRollback) + " rows.");
    if (!committedHeld)
        report.note("**The server does not hold what the deletes reported**: " + std::to_string(ordersGone) + " orders and "
                    + std::to_string(detailsGone) + " details gone, " + std::to_string(committed.seconds.size()) + " and "
                    + std::to_string(committed.rows) + " reported.");
    report.note("A PostgreSQL 15 on this machine, reached over its Unix socket, with fsync " + fsync + " and synchronous_commit "
                + synchronousCommit + ". Rows removed per call: "
                + bench::formatDecimal(double(rolledBack.rows) / double(rolledBack.seconds.size()))
                + ". Each answer is compared with the server (a check's found or not, a removal's row count, and the rows "
                  "gone after the deletes), and a wrong one fails its row whatever its time. The committed deletes run on "
                  "a copy of the database made on the server for them: the orders table's Delete, whose AfterDelete "
                  "removes the details and commits as the count message does. The removal alone runs inside a "
                  "transaction rolled back after each call.");
    report.print();
    return bench::exitCode();
}

}  // namespace

// Exits with 2 when the address is missing and with 1 on an exception, such as a refused
// connection; otherwise the benchmark's own exit code is returned.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    try {
        const std::string address = bench::textOption(argc, argv, "server");
        if (address.empty()) {
            std::cerr << "usage: bench_server_queries --server LIBPQ-ADDRESS [--calls N]\n";
            return 2;
        }
        return run(address, bench::intOption(argc, argv, "calls", 2000));
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
