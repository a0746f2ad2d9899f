// Opening both tables whole through our table component, against the engine's
// floor. Each run is a fresh child process, so its peak resident set is the
// cost of holding the two tables, and no run inherits another's heap.
#include "BenchSupport.h"
#include "EngineFloor.h"
#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// Measures the time and peak memory of opening two tables, through the table components and
// through a plain engine reader. The program starts itself again for each sample: runParent calls
// spawn, the child does its variant's work and prints one line, and spawn parses that line into a
// ChildResult. The samples gather in one Series a variant, and the report is built from their
// medians. The format printed by printChildResult and the one scanned in spawn must change
// together.
struct ChildResult
{
    // Part of totalSeconds, not an addition to it: both run from the same start.
    double connectSeconds = 0;
    double totalSeconds = 0;
    long peakKib = 0;
    // Order and detail counts joined by a comma, such as "3000,12000", and compared between
    // variants as text.
    std::string rows;
};

// Reads the peak itself, so it must be called after the work is done. The rows text must hold no
// space, because the parent's scan stops at one.
void printChildResult(double connectSeconds, double totalSeconds, const std::string &rows)
{
    std::printf("connect=%.9f total=%.9f peak=%ld rows=%s\n", connectSeconds, totalSeconds,
                bench::peakResidentKib(), rows.c_str());
}

int childFloor(const std::string &path)
{
    const auto start = bench::Clock::now();
    // The constructor takes the path and opens the database, so the time up to the next line is
    // the connect time.
    bench::FloorDatabase database(path);
    const double connectSeconds = bench::secondsSince(start);
    // Both tables stay in scope until the result is printed, so the peak covers holding them
    // together.
    const bench::FloorTable orders = database.readTable(bench::ordersTableUtf8);
    const bench::FloorTable details = database.readTable(bench::detailsTableUtf8);
    const double totalSeconds = bench::secondsSince(start);
    printChildResult(connectSeconds, totalSeconds, std::to_string(orders.rows) + "," + std::to_string(details.rows));
    return 0;
}

int childOurs(const std::string &path)
{
    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    bench::configureConnection(connection, path);
    TADOTable orders(nullptr, QStringLiteral("ADOTable1"));
    TADOTable details(nullptr, QStringLiteral("ADOTable2"));
    bench::configureTable(orders, connection, OrderDatabase::ordersTable);
    bench::configureTable(details, connection, OrderDatabase::detailsTable);
    // The clock starts only after the components are built and configured, so that only opening
    // and reading are timed.
    const auto start = bench::Clock::now();
    connection.Open();
    const double connectSeconds = bench::secondsSince(start);
    orders.Open();
    details.Open();
    // Open shows the first rows; the rest streams in. Here every row counts.
    details.finishReading(TDataSet::ReadScope::Snapshot);
    // Taken before RecordCount is asked, so that counting the rows is not part of the time.
    const double totalSeconds = bench::secondsSince(start);
    printChildResult(connectSeconds, totalSeconds,
                     std::to_string(orders.RecordCount()) + "," + std::to_string(details.RecordCount()));
    return 0;
}

// An exception becomes a message on stderr and status 1. The parent's spawn turns that status into
// an exception of its own, so one failed child stops the whole run.
int runChild(const std::string &variant, const std::string &path)
{
    try {
        if (variant == "floor")
            return childFloor(path);
        if (variant == "ours")
            return childOurs(path);
        // Reached by "idle" and by any other unknown name. Nothing is read, so only the peak in
        // this line means anything.
        printChildResult(0, 0, "0,0");
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", variant.c_str(), error.what());
        return 1;
    }
}

// Accepts a sample only if the child printed a line, ended with status 0 and all four fields could
// be parsed; otherwise it throws.
ChildResult spawn(const std::string &self, const std::string &variant, const std::string &path)
{
    const std::string command = "'" + self + "' --child " + variant + " --db '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    char line[512] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    // Waits for the child to end, so samples do not overlap, and yields its exit status. The -1
    // for a pipe that did not open makes the check below fail.
    const int status = pipe ? pclose(pipe) : -1;
    ChildResult result;
    // One byte more than the 127 characters the scan may store, for the terminator.
    char rows[128] = {};
    if (!read || status != 0
        || std::sscanf(line, "connect=%lf total=%lf peak=%ld rows=%127s", &result.connectSeconds, &result.totalSeconds,
                       &result.peakKib, rows) != 4)
        throw std::runtime_error("child " + variant + " failed: " + line);
    result.rows = rows;
    return result;
}

struct Series
{
    std::vector<double> connect, total, tables, peak;
    std::string rows;
    void add(const ChildResult &result)
    {
        connect.push_back(result.connectSeconds);
        total.push_back(result.totalSeconds);
        // Subtracted within each run, before a median is taken, because the difference of two
        // medians need not match the median of the differences. A total of 0.50 s with 0.02 s to
        // connect gives 0.48 s.
        tables.push_back(result.totalSeconds - result.connectSeconds);
        peak.push_back(double(result.peakKib));
        // Overwritten each time, so the report shows and compares the counts of the last run.
        rows = result.rows;
    }
};

// The target binds on the large database only: on a small one fixed costs of a few milliseconds dominate.
int runParent(const std::string &self, const std::string &path, int runs, const std::string &label, bool gated)
{
    const std::vector<std::string> variants = {"idle", "floor", "ours"};
    std::map<std::string, Series> series;
    for (const std::string &variant : variants)
        spawn(self, variant, path);  // warms the page cache and the loader
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < variants.size(); ++i) {
            // Shifts the order by one each run: idle, floor, ours, then floor, ours, idle, then
            // ours, idle, floor. Over three runs each variant takes each place once.
            const std::string &variant = variants[(i + size_t(run)) % variants.size()];
            series[variant].add(spawn(self, variant, path));
        }
    }
    const Series &floor = series["floor"];
    const Series &ours = series["ours"];
    const double ratio = bench::median(ours.total) / bench::median(floor.total);
    const double tablesRatio = bench::median(ours.tables) / bench::median(floor.tables);
    bench::Report report("1. Open both tables (" + label + ", rows " + ours.rows + ", median of " + std::to_string(runs) + ")",
                         {"measure", "C-API floor", "ours", "ratio", "target", "result"});
    // Without the gate the ratio cannot fail, and the result stays blank unless the row counts
    // differ. With it, a ratio of 1.1 meets the target and 1.3 does not.
    report.add({"connect + both tables", bench::formatMilliseconds(bench::median(floor.total)),
                bench::formatMilliseconds(bench::median(ours.total)), bench::formatRatio(ratio), gated ? "≤ 1.20 ×" : "",
                gated || floor.rows != ours.rows ? bench::verdict(!gated || ratio <= 1.2, floor.rows != ours.rows) : ""});
    report.add({"both tables, connection open", bench::formatMilliseconds(bench::median(floor.tables)),
                bench::formatMilliseconds(bench::median(ours.tables)), bench::formatRatio(tablesRatio), "", ""});
    report.add({"connection open", bench::formatMilliseconds(bench::median(floor.connect)),
                bench::formatMilliseconds(bench::median(ours.connect)), "", "", ""});
    const long idlePeak = long(bench::median(series["idle"].peak));
    report.add({"peak resident (VmHWM)", bench::formatMebibytes(long(bench::median(floor.peak))),
                bench::formatMebibytes(long(bench::median(ours.peak))), "", "", ""});
    // Subtracting the idle peak leaves roughly what the tables cost: 90 MiB against an idle 40 MiB
    // shows as 50 MiB.
    report.add({"peak resident above an idle child", bench::formatMebibytes(long(bench::median(floor.peak)) - idlePeak),
                bench::formatMebibytes(long(bench::median(ours.peak)) - idlePeak), "", "", ""});
    if (floor.rows != ours.rows)
        report.note("**Row counts differ**: floor " + floor.rows + ", ours " + ours.rows + ".");
    report.note("An idle child of this benchmark (Qt Core and Sql loaded, nothing read) peaks at " + bench::formatMebibytes(idlePeak) + ".");
    report.print();
    return bench::exitCode();
}

}  // namespace

int main(int argc, char **argv)
{
    // Must exist before applicationFilePath is asked below. The children pass through here too, so
    // the idle peak includes it.
    QCoreApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    const std::string child = bench::textOption(argc, argv, "child");
    if (path.empty()) {
        std::cerr << "usage: bench_open_tables --db FILE [--runs N] [--label TEXT] [--gated 1]\n";
        return 2;
    }
    // Children take this branch. spawn hands them only --child and --db, so the other options
    // matter to the parent alone.
    if (!child.empty())
        return runChild(child, path);
    try {
        // The full path of the running program lets spawn start it again from any working
        // directory.
        return runParent(QCoreApplication::applicationFilePath().toStdString(), path, bench::intOption(argc, argv, "runs", 9),
                         bench::textOption(argc, argv, "label", "database"), bench::intOption(argc, argv, "gated", 0) != 0);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
