// The program's own windows on a database of some size, in this process:
// how long until every row of both tables is in, against the engine's floor
// for reading and keeping every value; the longest the event loop waits
// while rows stream in; and the delete of an order, from the call until the
// orders window takes input again, with the reopened details streaming in.
// Deletes change the file: give it a copy.
#include "BenchSupport.h"
#include "EngineFloor.h"
#include "EventLoopProbe.h"

#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "Dialogs.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace {

// Used twice in a round: for the first fill of both windows, and after the delete, when the
// details have been opened again.
bool bothRead()
{
    return !Form1->ADOTable1->reading() && !Form2->ADOTable1->reading();
}

struct Run
{
    // All in seconds. reopenAll counts from the start of the delete, so it includes
    // deleteResponsive.
    double allRows = 0, stall = 0, deleteResponsive = 0, reopenAll = 0, reopenStall = 0, floor = 0;
    std::string stallWhere, reopenStallWhere;
    bool wrong = false;
};

// Describes how far the tables had come at the moment of asking. It reads both forms, so the probe
// may call it only while they exist.
std::string rowsSoFar()
{
    return std::to_string(Form1->ADOTable1->rowCount()) + " orders and " + std::to_string(Form2->ADOTable1->rowCount()) + " details in";
}

// One round: the floor, the windows filled, one order deleted, the windows destroyed. The delete
// stays in the file, so the next round finds one order fewer, and the expected row counts are
// taken anew each time.
Run runOnce(const std::string &path, StallProbe &probe)
{
    Run run;
    size_t floorOrders = 0, floorDetails = 0;
    {
        // The floor's read also supplies the row counts the windows are checked against. The block
        // ends the life of its values before the windows are built.
        const auto begin = bench::Clock::now();
        const bench::FloorBothTables tables = bench::readBothTables(path);
        run.floor = bench::secondsSince(begin);
        floorOrders = tables.orders.rows;
        floorDetails = tables.details.rows;
    }

    auto begin = bench::Clock::now();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Form1->show();
    // Started after the windows are created and shown, so the stall covers the streaming alone,
    // while the clock for allRows has run since before their creation.
    probe.start();
    runEventsUntil(bothRead);
    run.allRows = bench::secondsSince(begin);
    run.stall = probe.stop();
    run.stallWhere = probe.where();
    // The windows must hold as many rows as the floor read, and the connection must have left its
    // snapshot once the last row is in.
    run.wrong = size_t(Form1->ADOTable1->RecordCount()) != floorOrders || size_t(Form2->ADOTable1->RecordCount()) != floorDetails
        || Form1->ADOConnection1->inSnapshot();

    // Picks the middle row by whole division: 831 orders give index 415.
    Form1->ADOTable1->moveTo(Form1->ADOTable1->rowCount() / 2);
    begin = bench::Clock::now();
    Form1->ADOTable1->Delete();
    // Delete returns when its handlers are done, with the details still streaming in. The probe
    // starts after it, so this time does not show up as a stall.
    run.deleteResponsive = bench::secondsSince(begin);
    probe.start();
    runEventsUntil(bothRead);
    run.reopenAll = bench::secondsSince(begin);
    run.reopenStall = probe.stop();
    run.reopenStallWhere = probe.where();
    // Exactly one order must be gone and at least one detail with it. The order in the middle
    // therefore needs details; one without any marks the round as wrong.
    run.wrong = run.wrong || size_t(Form2->ADOTable1->RecordCount()) >= floorDetails || size_t(Form1->ADOTable1->RecordCount()) != floorOrders - 1;
    Application->DestroyForms();
    Form1 = nullptr;
    Form2 = nullptr;
    return run;
}

struct Series
{
    std::vector<double> allRows, stall, deleteResponsive, reopenAll, reopenStall, floor;
    std::string stallWhere, reopenStallWhere;
    long wrong = 0;
    // The comparisons have to come before the values are added. Once added, a run's stall would be
    // part of the maximum and could not exceed it, and the text would stay empty. With stalls of
    // 4, 9 and 7 ms the text of the second run is kept.
    void add(const Run &run)
    {
        if (stall.empty() || run.stall > *std::max_element(stall.begin(), stall.end()))
            stallWhere = run.stallWhere;
        if (reopenStall.empty() || run.reopenStall > *std::max_element(reopenStall.begin(), reopenStall.end()))
            reopenStallWhere = run.reopenStallWhere;
        allRows.push_back(run.allRows);
        stall.push_back(run.stall);
        deleteResponsive.push_back(run.deleteResponsive);
        reopenAll.push_back(run.reopenAll);
        reopenStall.push_back(run.reopenStall);
        floor.push_back(run.floor);
        wrong += run.wrong;
    }
};

// max_element gives the end iterator for an empty vector, which must not be read, so no runs give
// 0.
double longest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

int run(const std::string &path, const std::string &label, int runs)
{
    // The delete asks a message box, and an answer given at once keeps waiting for a click out of
    // its time.
    MessageBoxes::setAnswerer([](const BoxRecord &) { return true; });
    StallProbe probe;
    probe.describeWith(rowsSoFar);
    // Its figures are dropped but its delete is not: with 5 runs the file loses 6 orders.
    runOnce(path, probe);  // warms the page cache and fontconfig's
    Series series;
    for (int round = 0; round < runs; ++round)
        series.add(runOnce(path, probe));
    const double allRows = bench::median(series.allRows);
    const double floor = bench::median(series.floor);
    // Stalls are judged by the worst run, since a median would hide a single long one; the other
    // figures are medians.
    const double stall = longest(series.stall);
    const double reopenStall = longest(series.reopenStall);
    bench::Report report("8. Rows streaming in (" + label + ", median of " + std::to_string(runs) + ")",
                         {"measure", "figure", "ratio", "target", "result"});
    report.add({"C-API floor, both tables read and kept", bench::formatMilliseconds(floor), "", "", ""});
    // A floor of 200 ms allows 230 ms here. Wrong rounds from the fill and from the delete are
    // counted together and fail this row.
    report.add({"every row of both tables in, from the orders window's creation", bench::formatMilliseconds(allRows),
                bench::formatRatio(allRows / floor), "≤ 1.15 ×", bench::verdict(allRows <= 1.15 * floor, series.wrong)});
    report.add({"longest event-loop stall while they stream in (worst run)", bench::formatMilliseconds(stall), "", "≤ 16 ms",
                bench::passFail(stall <= 0.016)});
    report.add({"delete of an order until the orders window takes input", bench::formatMilliseconds(bench::median(series.deleteResponsive)),
                "", "", ""});
    report.add({"… until the reopened details table is read whole", bench::formatMilliseconds(bench::median(series.reopenAll)), "", "", ""});
    report.add({"longest stall while the reopened details stream in (worst run)", bench::formatMilliseconds(reopenStall), "",
                "≤ 16 ms", bench::passFail(reopenStall <= 0.016)});
    report.note("The longest stall ended with " + series.stallWhere + "; the longest after the delete with " + series.reopenStallWhere + ".");
    report.note("In one process with the program's windows shown on the X server; a stall is the longest gap between two ticks "
                "of a 1 ms timer. Both tables are read in one read transaction, which ends with the last row: with the rollback "
                "journal another program's commit waits at most the time of the second row, where before it waited for the read "
                "of one table at a time (the floor is about what both took). The delete is the orders table's Delete with its "
                "handlers: the removal, the message (answered at once) and the details table's Close and Open.");
    report.print();
    return bench::exitCode();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string home = bench::textOption(argc, argv, "home");
    const std::string path = bench::textOption(argc, argv, "db");
    if (home.empty() || path.empty()) {
        std::cerr << "usage: bench_stream --home DIR --db FILE [--label TEXT] [--runs N]  (DIR holds FILE where the program looks)\n";
        return 2;
    }
    // Set before the application object exists, so the program looks for its database under this
    // folder. The floor reads the file given by --db, and the row counts agree only if both lead
    // to the same file.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    TApplication application(argc, argv);
    Application->Initialize();
    try {
        return run(path, bench::textOption(argc, argv, "label", "database"), bench::intOption(argc, argv, "runs", 5));
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
