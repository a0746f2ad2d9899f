// The two statements of the order follow-ups, per call, on a large database:
// the detail check's lookup of an order and the removal of an order's details.
// Both run through our query component exactly as the handlers run them.
#include "BenchSupport.h"
#include "EngineFloor.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <iostream>
#include <map>
#include <random>

namespace {

using OrderNumbers = std::vector<int64_t>;

using bench::orderExists;
using bench::removeDetails;

// Throws with the connection's last error text. The argument ok is evaluated before the call, so
// lastError() already belongs to the step just tried.
void check(bool ok, const QSqlDatabase &database, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + database.lastError().text().toStdString());
}

using Timings = bench::CallTimings;

// How many detail rows each order has, as the file holds them before any removal.
using DetailCounts = std::map<int64_t, int>;

// Tallies how often each order number occurs in the first column of the details table. A column
// holding 7, 7, 9 gives {7: 2, 9: 1}; an order without details gets no entry at all, which countOf
// reads as zero.
DetailCounts detailCounts(bench::FloorDatabase &floor)
{
    DetailCounts counts;
    for (int64_t orderNo : floor.firstColumn(bench::detailsTableUtf8))
        ++counts[orderNo];
    return counts;
}

// Looks up with find because the map is const and a missing order is a valid answer of 0 rows, not
// an error.
int countOf(const DetailCounts &counts, int64_t orderNo)
{
    const auto found = counts.find(orderNo);
    return found == counts.end() ? 0 : found->second;
}

// Returns the seconds one call took. The call's own result is discarded, so callers carry it out
// through a variable captured by reference.
template <typename Call>
double timed(Call &&call)
{
    const auto begin = bench::Clock::now();
    call();
    return bench::secondsSince(begin);
}

// Runs the lookup once per number and counts as wrong each answer that differs from present. One
// list must therefore hold only existing orders or only absent ones.
Timings timeChecks(TADOQuery &query, const OrderNumbers &numbers, bool present)
{
    Timings timings;
    for (int64_t orderNo : numbers) {
        bool found = false;
        timings.seconds.push_back(timed([&] { found = orderExists(query, orderNo); }));
        timings.wrong += found != present;
    }
    return timings;
}

// The statement's own cost, without the journal and the sync: each removal
// inside a transaction rolled back at once.
Timings timeRolledBackRemovals(TADOConnection &connection, TADOQuery &query, const OrderNumbers &numbers, const DetailCounts &counts)
{
    Timings timings;
    QSqlDatabase &database = connection.database();
    for (int64_t orderNo : numbers) {
        // Begin and rollback stay outside timed(), so only the removal itself is measured. A
        // failure of either throws, since later figures would rest on an unknown state.
        check(database.transaction(), database, "begin");
        int rows = 0;
        timings.seconds.push_back(timed([&] { rows = removeDetails(query, orderNo); }));
        timings.rows += rows;
        // Because every removal is undone, counts stays valid for the whole loop. An order drawn
        // twice must report its full number of details both times.
        timings.wrong += rows != countOf(counts, orderNo);
        query.Close();
        check(database.rollback(), database, "rollback");
    }
    return timings;
}

// Draws with replacement, so the result may repeat an order and may be longer than the list
// itself. The list must not be empty: size() - 1 would wrap round to a huge index.
OrderNumbers sample(const OrderNumbers &all, size_t count, std::mt19937 &random)
{
    OrderNumbers picked;
    std::uniform_int_distribution<size_t> index(0, all.size() - 1);
    while (picked.size() < count)
        picked.push_back(all[index(random)]);
    return picked;
}

// Builds numbers that cannot be in the list by counting up from its highest: with 500 as the
// highest and a count of 3 it returns 501, 502, 503. The list needs at least one entry, as the
// maximum is dereferenced.
OrderNumbers absentNumbers(const OrderNumbers &all, size_t count)
{
    const int64_t highest = *std::max_element(all.begin(), all.end());
    OrderNumbers absent;
    for (size_t i = 1; i <= count; ++i)
        absent.push_back(highest + int64_t(i));
    return absent;
}

// Formats one report line. A gated row passes with a median below 1 ms, so 0.0004 s is within the
// target. An ungated row has no target and leaves its result blank unless some answer was wrong.
std::vector<std::string> row(const std::string &name, const Timings &timings, bool gated)
{
    const double middle = bench::median(timings.seconds);
    return {name, std::to_string(timings.seconds.size()), bench::formatMicroseconds(middle),
            bench::formatMicroseconds(bench::percentile(timings.seconds, 0.95)), gated ? "< 1 ms" : "",
            gated || timings.wrong ? bench::verdict(!gated || middle < 1e-3, timings.wrong) : ""};
}

// Ends both lines with CR LF, the second included, so "a" and "b" become "a\r\nb\r\n" before the
// text goes to the query planner.
std::string statementText(const QString &first, const QString &second)
{
    return (first + QStringLiteral("\r\n") + second + QStringLiteral("\r\n")).toStdString();
}

int run(const std::string &path, const std::string &scratchPath, int calls)
{
    // The fixed seed makes the generator yield the same sequence on each run, so repeated runs
    // with one build and one file pick the same orders.
    std::mt19937 random(6);
    bench::FloorDatabase floor(path);
    const OrderNumbers orders = floor.firstColumn(bench::ordersTableUtf8);
    const std::string checkPlan = floor.queryPlan(statementText(OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2));
    const std::string removePlan = floor.queryPlan(statementText(OrderDatabase::removeDetailsLine1, OrderDatabase::removeDetailsLine2));

    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    bench::configureConnection(connection, path);
    connection.Open();
    TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
    query.setConnection(&connection);
    // The timings of these 100 lookups are dropped on purpose; they only keep the first measured
    // calls from paying for cold pages.
    timeChecks(query, sample(orders, 100, random), true);  // warms the page cache
    const Timings present = timeChecks(query, sample(orders, size_t(calls), random), true);
    const Timings absent = timeChecks(query, absentNumbers(orders, size_t(calls)), false);
    query.Close();

    TADOConnection scratchConnection(nullptr, QStringLiteral("ADOConnection1"));
    bench::configureConnection(scratchConnection, scratchPath);
    scratchConnection.Open();
    TADOQuery scratchQuery(nullptr, QStringLiteral("ADOQuery1"));
    scratchQuery.setConnection(&scratchConnection);
    bench::FloorDatabase scratchFloor(scratchPath);
    // The expected counts and both totals must be taken before the first removal, as every later
    // comparison is made against them.
    const DetailCounts counts = detailCounts(scratchFloor);
    const int64_t detailsBefore = scratchFloor.rowCount(bench::detailsTableUtf8);
    const int64_t ordersBefore = scratchFloor.rowCount(bench::ordersTableUtf8);
    // The order numbers were read from the main database but are removed in the scratch file, so
    // that file has to be a copy holding the same orders.
    Timings rolledBack = timeRolledBackRemovals(scratchConnection, scratchQuery, sample(orders, size_t(calls), random), counts);
    // Counts through a newly opened database object instead of the connection that did the work,
    // so the figure comes from the file as another reader finds it.
    const int64_t detailsAfterRollback = bench::FloorDatabase(scratchPath).rowCount(bench::detailsTableUtf8);
    rolledBack.wrong += detailsAfterRollback != detailsBefore;

    TADOTable scratchOrders(nullptr, QStringLiteral("ADOTable1"));
    bench::configureTable(scratchOrders, scratchConnection, OrderDatabase::ordersTable);
    scratchOrders.Open();
    scratchOrders.finishReading(TDataSet::ReadScope::Snapshot);
    // Runs a quarter of the calls, 500 for the default 2000. It may still use counts because the
    // removals before it were rolled back.
    Timings committed = bench::timeCommittedDeletes(scratchOrders, scratchQuery, calls / 4, counts, random);
    const int64_t detailsAfter = bench::FloorDatabase(scratchPath).rowCount(bench::detailsTableUtf8);
    const int64_t ordersAfter = bench::FloorDatabase(scratchPath).rowCount(bench::ordersTableUtf8);
    // Each mismatch adds one to wrong. If 500 deletes reported 1500 detail rows, the file must
    // have lost exactly 1500 details and 500 orders.
    committed.wrong += (detailsBefore - detailsAfter != committed.rows) + (ordersBefore - ordersAfter != int64_t(committed.seconds.size()));

    bench::Report report("3. The check query and the removal statement (large, per call)",
                         {"statement", "calls", "median", "95th percentile", "target", "result"});
    report.add(row("check, order present", present, true));
    report.add(row("check, order absent", absent, true));
    report.add(row("delete of an order with the removal of its details, committed", committed, true));
    report.add(row("removal statement alone, rolled back (its own cost)", rolledBack, false));
    if (detailsAfterRollback != detailsBefore)
        report.note("**The rollback did not hold**: the details went from " + std::to_string(detailsBefore) + " to "
                    + std::to_string(detailsAfterRollback) + " rows.");
    if (detailsBefore - detailsAfter != committed.rows || ordersBefore - ordersAfter != int64_t(committed.seconds.size()))
        report.note("**The file does not hold what the deletes reported**: " + std::to_string(ordersBefore - ordersAfter) + " orders and "
                    + std::to_string(detailsBefore - detailsAfter) + " details gone, " + std::to_string(committed.seconds.size())
                    + " and " + std::to_string(committed.rows) + " reported.");
    // Both operands are converted to double to keep the fraction: 7 rows over 2 calls give 3.5,
    // not 3.
    report.note("Rows removed per call: " + bench::formatDecimal(double(rolledBack.rows) / double(rolledBack.seconds.size()))
                + ". Each check and removal is the handler's sequence: Close, two statement lines, ParamByName, then Open + IsEmpty or ExecSQL + RowsAffected; "
                  "each answer is compared with the file (a check's found or not, a removal's row count), and a wrong one fails its row whatever its time. "
                  "The committed deletes run on a scratch copy: the orders table's Delete, whose AfterDelete removes the details and commits as the count "
                  "message does, so they include the journal write and the sync to disk.");
    report.note("SQLite's plan — check: `" + checkPlan + "`; removal: `" + removePlan + "`.");
    report.print();
    return bench::exitCode();
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt loads its SQL drivers as plugins, which needs an application object to exist before the
    // first connection is opened.
    QCoreApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    const std::string scratch = bench::textOption(argc, argv, "scratch-db");
    // Both paths are required, because the run deletes orders for good and does so only in the
    // scratch copy. Bad usage exits with 2, a failure during the run with 1.
    if (path.empty() || scratch.empty()) {
        std::cerr << "usage: bench_queries --db FILE --scratch-db COPY [--calls N]\n";
        return 2;
    }
    try {
        return run(path, scratch, bench::intOption(argc, argv, "calls", 2000));
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
