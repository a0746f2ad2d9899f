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
#include <random>

namespace {

using OrderNumbers = std::vector<int64_t>;

void setStatement(TADOQuery &query, const QString &first, const QString &second, int64_t orderNo)
{
    query.Close();
    query.SQL()->Clear();
    query.SQL()->Add(first);
    query.SQL()->Add(second);
    query.ParamByName(OrderDatabase::orderNoParameter)->setValue(qint32(orderNo));
}

bool orderExists(TADOQuery &query, int64_t orderNo)
{
    setStatement(query, OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, orderNo);
    query.Open();
    return !query.IsEmpty();
}

int removeDetails(TADOQuery &query, int64_t orderNo)
{
    setStatement(query, OrderDatabase::removeDetailsLine1, OrderDatabase::removeDetailsLine2, orderNo);
    query.ExecSQL();
    return query.RowsAffected();
}

void check(bool ok, const QSqlDatabase &database, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + database.lastError().text().toStdString());
}

struct Timings
{
    std::vector<double> seconds;
    long long rows = 0;
    int misses = 0;
};

template <typename Call>
double timed(Call &&call)
{
    const auto begin = bench::Clock::now();
    call();
    return bench::secondsSince(begin);
}

Timings timeChecks(TADOQuery &query, const OrderNumbers &numbers, bool present)
{
    Timings timings;
    for (int64_t orderNo : numbers) {
        bool found = false;
        timings.seconds.push_back(timed([&] { found = orderExists(query, orderNo); }));
        timings.misses += found != present;
    }
    return timings;
}

Timings timeRolledBackRemovals(TADOConnection &connection, TADOQuery &query, const OrderNumbers &numbers)
{
    Timings timings;
    QSqlDatabase &database = connection.database();
    for (int64_t orderNo : numbers) {
        check(database.transaction(), database, "begin");
        int rows = 0;
        timings.seconds.push_back(timed([&] { rows = removeDetails(query, orderNo); }));
        timings.rows += rows;
        query.Close();
        check(database.rollback(), database, "rollback");
    }
    return timings;
}

Timings timeCommittedRemovals(TADOQuery &query, const OrderNumbers &numbers)
{
    Timings timings;
    for (int64_t orderNo : numbers) {
        int rows = 0;
        timings.seconds.push_back(timed([&] { rows = removeDetails(query, orderNo); }));
        timings.rows += rows;
    }
    return timings;
}

OrderNumbers sample(const OrderNumbers &all, size_t count, std::mt19937 &random)
{
    OrderNumbers picked;
    std::uniform_int_distribution<size_t> index(0, all.size() - 1);
    while (picked.size() < count)
        picked.push_back(all[index(random)]);
    return picked;
}

OrderNumbers distinctSample(OrderNumbers all, size_t count, std::mt19937 &random)
{
    std::shuffle(all.begin(), all.end(), random);
    all.resize(std::min(count, all.size()));
    return all;
}

OrderNumbers absentNumbers(const OrderNumbers &all, size_t count)
{
    const int64_t highest = *std::max_element(all.begin(), all.end());
    OrderNumbers absent;
    for (size_t i = 1; i <= count; ++i)
        absent.push_back(highest + int64_t(i));
    return absent;
}

std::vector<std::string> row(const std::string &name, const Timings &timings, const std::string &target, bool gated)
{
    const double middle = bench::median(timings.seconds);
    return {name, std::to_string(timings.seconds.size()), bench::formatMicroseconds(middle),
            bench::formatMicroseconds(bench::percentile(timings.seconds, 0.95)), target,
            gated ? bench::passFail(middle < 1e-3) : ""};
}

std::string statementText(const QString &first, const QString &second)
{
    return (first + QStringLiteral("\r\n") + second + QStringLiteral("\r\n")).toStdString();
}

int run(const std::string &path, const std::string &scratchPath, int calls)
{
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
    timeChecks(query, sample(orders, 100, random), true);  // warms the page cache
    const Timings present = timeChecks(query, sample(orders, size_t(calls), random), true);
    const Timings absent = timeChecks(query, absentNumbers(orders, size_t(calls)), false);
    query.Close();

    TADOConnection scratchConnection(nullptr, QStringLiteral("ADOConnection1"));
    bench::configureConnection(scratchConnection, scratchPath);
    scratchConnection.Open();
    TADOQuery scratchQuery(nullptr, QStringLiteral("ADOQuery1"));
    scratchQuery.setConnection(&scratchConnection);
    const int64_t detailsBefore = bench::FloorDatabase(scratchPath).rowCount(bench::detailsTableUtf8);
    const Timings rolledBack = timeRolledBackRemovals(scratchConnection, scratchQuery, sample(orders, size_t(calls), random));
    const int64_t detailsAfter = bench::FloorDatabase(scratchPath).rowCount(bench::detailsTableUtf8);
    const Timings committed = timeCommittedRemovals(scratchQuery, distinctSample(orders, size_t(calls) / 4, random));

    bench::Report report("3. The check query and the removal statement (large, per call)",
                         {"statement", "calls", "median", "95th percentile", "target", "result"});
    report.add(row("check, order present", present, "< 1 ms", true));
    report.add(row("check, order absent", absent, "< 1 ms", true));
    report.add(row("removal, in a transaction rolled back", rolledBack, "< 1 ms", true));
    report.add(row("removal, committed (journal and sync)", committed, "", false));
    if (detailsBefore != detailsAfter)
        report.note("**The rollback did not hold**: the details went from " + std::to_string(detailsBefore) + " to "
                    + std::to_string(detailsAfter) + " rows.");
    if (present.misses || absent.misses)
        report.note("**Wrong answers**: " + std::to_string(present.misses + absent.misses) + " checks.");
    report.note("Rows removed per call: " + bench::formatDecimal(double(rolledBack.rows) / double(rolledBack.seconds.size()))
                + ". Each call is the handler's sequence: Close, two statement lines, ParamByName, then Open + IsEmpty or ExecSQL + RowsAffected. "
                  "The committed removals run on a scratch copy, each its own transaction as in the program, so they include the journal write and the sync to disk.");
    report.note("SQLite's plan — check: `" + checkPlan + "`; removal: `" + removePlan + "`.");
    report.print();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    const std::string scratch = bench::textOption(argc, argv, "scratch-db");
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
