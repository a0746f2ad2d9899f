// The close and reopen of the details table that follows every order
// deletion, against the floor of reading that table with the C API.
#include "BenchSupport.h"
#include "EngineFloor.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QCoreApplication>
#include <iostream>

namespace {

// Times our close and reopen against the plain read, taking turns within each pass so that a slow
// spell of the machine falls on both sides.
int run(const std::string &path, int runs)
{
    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    bench::configureConnection(connection, path);
    connection.Open();
    TADOTable details(nullptr, QStringLiteral("ADOTable1"));
    bench::configureTable(details, connection, OrderDatabase::detailsTable);
    details.Open();
    bench::FloorDatabase floor(path);
    // This untimed read gives the row count to compare with and touches the table's pages before
    // the first measured pass.
    size_t floorRows = floor.readTable(bench::detailsTableUtf8).rows;

    // Reads the table to its end first, so the Close in the first timed pass has a full set of
    // rows to free, like the later ones.
    details.finishReading(TDataSet::ReadScope::Snapshot);
    std::vector<double> ours, responsive, engine;
    for (int run = 0; run < runs; ++run) {
        // One start time serves two figures: responsive stops once Open returns, ours once all
        // rows are in. If Open returns after 5 ms and the rest takes 40 ms, they are 5 and 45 ms.
        auto begin = bench::Clock::now();
        details.Close();
        details.Open();
        responsive.push_back(bench::secondsSince(begin));
        details.finishReading(TDataSet::ReadScope::Snapshot);
        ours.push_back(bench::secondsSince(begin));
        begin = bench::Clock::now();
        floorRows = floor.readTable(bench::detailsTableUtf8).rows;
        engine.push_back(bench::secondsSince(begin));
    }
    const double ratio = bench::median(ours) / bench::median(engine);
    bench::Report report("4. Close and reopen of the details table (large, median of " + std::to_string(runs) + ")",
                         {"measure", "median", "ratio", "target", "result"});
    report.add({"C-API floor, reading the details table", bench::formatMilliseconds(bench::median(engine)), "", "", ""});
    report.add({"TADOTable Close + Open, back to the caller (first rows in)", bench::formatMilliseconds(bench::median(responsive)), "", "", ""});
    // The result depends on both time and content: a ratio of 1.25 is within the limit, but a row
    // count unlike the floor's is passed on as a wrong answer.
    report.add({"TADOTable Close + Open + every row read", bench::formatMilliseconds(bench::median(ours)), bench::formatRatio(ratio), "≤ 1.30 ×",
                bench::verdict(ratio <= 1.3, size_t(details.RecordCount()) != floorRows)});
    if (size_t(details.RecordCount()) != floorRows)
        report.note("**Row counts differ**: floor " + std::to_string(floorRows) + ", ours " + std::to_string(details.RecordCount()) + ".");
    report.note("Both run in one process on an open connection, interleaved; the table is held open between runs as in the program, "
                "so its close also frees the rows read before.");
    report.print();
    return bench::exitCode();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    if (path.empty()) {
        std::cerr << "usage: bench_reopen_details --db FILE [--runs N]\n";
        return 2;
    }
    // Exceptions from opening or reading end here as a message and exit code 1, apart from code 2
    // for a missing path.
    try {
        return run(path, bench::intOption(argc, argv, "runs", 11));
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
