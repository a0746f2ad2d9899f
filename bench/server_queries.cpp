// The two statements of the order follow-ups on a database server, per call,
// over its socket: the detail check's lookup of an order, and the removal of
// an order's details, through our query component as the handlers run them.
#include "BenchSupport.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "Engine.h"

#include <QCoreApplication>
#include <iostream>
#include <libpq-fe.h>
#include <map>
#include <random>

namespace {

struct Timings
{
    std::vector<double> seconds;
    long wrong = 0;
};

template <typename Call>
double timed(Call &&call)
{
    const auto begin = bench::Clock::now();
    call();
    return bench::secondsSince(begin);
}

// Each order's detail count, as the server holds them before any removal.
std::map<int64_t, int> detailCounts(const std::string &address)
{
    PGconn *connection = PQconnectdb(address.c_str());
    PGresult *result = PQexec(connection, "SELECT o.\"訂單號碼\", count(d.\"訂單號碼\") FROM \"訂貨主檔\" o"
                                          " LEFT JOIN \"訂貨明細\" d USING (\"訂單號碼\") GROUP BY 1");
    std::map<int64_t, int> counts;
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        throw std::runtime_error(PQerrorMessage(connection));
    for (int row = 0; row < PQntuples(result); ++row)
        counts[std::stoll(PQgetvalue(result, row, 0))] = std::stoi(PQgetvalue(result, row, 1));
    PQclear(result);
    PQfinish(connection);
    return counts;
}

std::vector<std::string> row(const std::string &name, const Timings &timings)
{
    const double middle = bench::median(timings.seconds);
    return {name, std::to_string(timings.seconds.size()), bench::formatMicroseconds(middle),
            bench::formatMicroseconds(bench::percentile(timings.seconds, 0.95)), "< 2 ms", bench::verdict(middle < 2e-3, timings.wrong)};
}

int run(const std::string &address, int calls)
{
    const std::map<int64_t, int> counts = detailCounts(address);
    std::vector<int64_t> orders;
    for (const auto &entry : counts)
        orders.push_back(entry.first);
    std::mt19937 random(6);
    std::uniform_int_distribution<size_t> pick(0, orders.size() - 1);

    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + QString::fromStdString(address));
    connection.setLoginPrompt(false);
    connection.Open();
    TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
    query.setConnection(&connection);

    Timings present, absent, removal;
    for (int call = 0; call < calls; ++call) {
        const int64_t orderNo = orders[pick(random)];
        bool found = false;
        present.seconds.push_back(timed([&] { found = bench::orderExists(query, orderNo); }));
        present.wrong += !found;
        const int64_t missing = orders.back() + 1 + call;
        absent.seconds.push_back(timed([&] { found = bench::orderExists(query, missing); }));
        absent.wrong += found;
    }
    query.Close();
    // The statement's own cost: each removal in a transaction rolled back at once.
    Engine &engine = connection.engine();
    for (int call = 0; call < calls; ++call) {
        const int64_t orderNo = orders[pick(random)];
        engine.beginWrite();
        int rows = 0;
        removal.seconds.push_back(timed([&] { rows = bench::removeDetails(query, orderNo); }));
        removal.wrong += rows != counts.at(orderNo);
        engine.rollback();
    }

    bench::Report report("6. The two statements on the server over its Unix socket (" + std::to_string(calls) + " calls each)",
                         {"statement", "calls", "median", "95th percentile", "target", "result"});
    report.add(row("check, existing order (Open + IsEmpty)", present));
    report.add(row("check, missing order", absent));
    report.add(row("removal of an order's details (ExecSQL + RowsAffected), rolled back", removal));
    report.note("The test server of the suite: a PostgreSQL 15 on this machine, reached over its Unix socket, with fsync off; "
                "the removal is timed inside a serializable transaction rolled back after each call.");
    report.print();
    return bench::exitCode();
}

}  // namespace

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
