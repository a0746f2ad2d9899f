// The find bar over the details table, every row in: the time from Enter
// until the bar says a value is absent, the longest event-loop stall
// meanwhile, and how soon Esc stops a search under way; all through the
// grid's keys, as the clerk presses them.
#include "ADODataSets.h"
#include "Application.h"
#include "BenchSupport.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "FindBar.h"
#include "Form.h"
#include "OrderDatabase.h"
#include "OurComponents.h"
#include "EventLoopProbe.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <iostream>

namespace {

// A details window with connection, table, grid and navigator, built in code and left with the
// find bar open. The form is the parent or owner of the parts, so deleting it is the only cleanup
// here.
struct Window
{
    explicit Window(const std::string &path)
    {
        form = new TForm(nullptr, QStringLiteral("Form2"));
        auto *connection = form->own(new TADOConnection(form, QStringLiteral("ADOConnection1")));
        bench::configureConnection(*connection, path);
        table = form->own(new TADOTable(form, QStringLiteral("ADOTable1")));
        bench::configureTable(*table, *connection, OrderDatabase::detailsTable);
        auto *source = form->own(new TDataSource(form, QStringLiteral("DataSource1")));
        source->setDataSet(table);
        grid = new TDBGrid(form, QStringLiteral("DBGrid1"));
        grid->setDataSource(source);
        grid->setAlign(TAlign::alClient);
        auto *navigator = new TDBNavigator(form, QStringLiteral("DBNavigator1"));
        navigator->setDataSource(source);
        navigator->setAlign(TAlign::alBottom);
        navigator->setFixedHeight(25);
        form->setOuterSize(433, 394);
        table->Open();
        form->show();
        // Waits until the table has finished reading, so that each later search covers all the
        // rows and no loading is counted in its time.
        runEventsUntil([this] { return !table->reading(); });
        grid->setFocus();
        // Ctrl+F goes to the grid, as from the keyboard, and the bar and its text box are looked
        // up only after it.
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
        bar = form->findChild<GridFindBar *>();
        text = form->findChild<QLineEdit *>(QStringLiteral("findText"));
    }
    ~Window() { delete form; }

    // Puts the window in the same state before each search. Making the first cell current fixes
    // where the search begins and makes the first column the one searched when allColumns is
    // false.
    void lookFor(const QString &typed, bool allColumns)
    {
        text->setText(typed);
        auto *all = form->findChild<QCheckBox *>(QStringLiteral("findAllColumns"));
        all->setChecked(allColumns);
        grid->setCurrentIndex(grid->model()->index(0, 0));
    }

    TForm *form;
    TADOTable *table;
    TDBGrid *grid;
    GridFindBar *bar = nullptr;
    QLineEdit *text = nullptr;
};

// One measured search. answered tells whether it ended as expected; a false one is counted as a
// wrong answer, however fast it was.
struct Run
{
    double seconds = 0;
    double stall = 0;
    bool answered = false;
};

Run searchForAbsent(Window &window, StallProbe &probe, const QString &typed, bool allColumns)
{
    window.lookFor(typed, allColumns);
    probe.start();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(window.text, Qt::Key_Return);
    // Keeps the event loop turning until the bar reports that it is no longer searching, so the
    // probe's timer can tick meanwhile.
    runEventsUntil([&] { return !window.bar->searching(); });
    // Braces evaluate from left to right, so the clock is read before the probe is stopped and the
    // message is fetched. The run counts as answered only if the message starts with the not-found
    // words.
    Run run{clock.nsecsElapsed() / 1e9, probe.stop(), window.bar->message().startsWith(QStringLiteral("找不到"))};
    return run;
}

// Esc 50 ms into a search of every column: how long until it has stopped.
Run escapeStops(Window &window, StallProbe &probe)
{
    // The text is meant to be absent, so that no match ends the search before Esc is pressed.
    window.lookFor(QStringLiteral("沒有這個值"), true);
    QTest::keyClick(window.text, Qt::Key_Return);
    QElapsedTimer started;
    started.start();
    // Also leaves if the search ends by itself within the 50 ms; otherwise the loop would go on
    // waiting for nothing.
    runEventsUntil([&] { return started.elapsed() >= 50 || !window.bar->searching(); });
    // Remembered because a search that was already over gives Esc nothing to stop; such a run is
    // returned as not answered.
    const bool wasSearching = window.bar->searching();
    probe.start();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(window.text, Qt::Key_Escape);
    // One pass over the pending events is all the search gets to stop in. If it is still running
    // afterwards, the run counts as wrong instead of being timed further.
    QCoreApplication::processEvents();
    return {clock.nsecsElapsed() / 1e9, probe.stop(), wasSearching && !window.bar->searching()};
}

// Takes the worst stall rather than the median, since one long freeze is what a user notices.
double longest(const std::vector<Run> &runs)
{
    double value = 0;
    for (const Run &run : runs)
        value = std::max(value, run.stall);
    return value;
}

double medianSeconds(const std::vector<Run> &runs)
{
    std::vector<double> seconds;
    for (const Run &run : runs)
        seconds.push_back(run.seconds);
    return bench::median(seconds);
}

// Gives verdict its count of wrong answers: the runs whose answered is false.
long wrong(const std::vector<Run> &runs)
{
    return long(std::count_if(runs.begin(), runs.end(), [](const Run &run) { return !run.answered; }));
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string path = bench::textOption(argc, argv, "db");
    const int runs = bench::intOption(argc, argv, "runs", 5);
    if (path.empty()) {
        std::cerr << "usage: bench_find_rows --db FILE [--runs N]\n";
        return 2;
    }
    TApplication application(argc, argv);
    Application->Initialize();
    // Declared after the application, so the window is destroyed first, while Qt's widgets still
    // have their application object.
    Window window(path);
    StallProbe probe;
    std::vector<Run> column, everyColumn, escape;
    // The three searches take turns within each run, so a change in the machine's speed falls on
    // all the series alike.
    for (int run = 0; run < runs; ++run) {
        column.push_back(searchForAbsent(window, probe, QStringLiteral("99999999"), false));
        everyColumn.push_back(searchForAbsent(window, probe, QStringLiteral("沒有這個值"), true));
        escape.push_back(escapeStops(window, probe));
    }
    const std::string rows = std::to_string(window.table->rowCount());
    bench::Report report("9. Find in the details grid (" + rows + " rows, every row in, median of " + std::to_string(runs) + ")",
                         {"measure", "figure", "target", "result"});
    // Adds two rows for a series: its median time and its worst stall. A target of 0 means none is
    // set: the target cell stays empty and only wrong answers can fail the row.
    const auto add = [&](const std::string &what, const std::vector<Run> &series, double target) {
        const double seconds = medianSeconds(series);
        report.add({what, bench::formatMilliseconds(seconds), target > 0 ? "≤ " + bench::formatMilliseconds(target) : "",
                    target > 0 ? bench::verdict(seconds <= target, wrong(series)) : bench::verdict(true, wrong(series))});
        // The bound is 16 ms, compared as 0.016 because stalls are kept in seconds. This row uses
        // passFail, so a long stall prints FAIL but leaves the exit code alone.
        report.add({"… longest event-loop stall meanwhile (worst run)", bench::formatMilliseconds(longest(series)), "≤ 16 ms",
                    bench::passFail(longest(series) <= 0.016)});
    };
    add("absent order number, current column (Enter until 找不到)", column, 1.0);
    add("absent text, every column (Enter until 找不到)", everyColumn, 0);
    add("Esc during a search of every column until it has stopped", escape, 0.016);
    report.note("In one process, the grid and its find bar on the platform given (offscreen or the X server); keys sent to the "
                "bar as the clerk types them. A stall is the longest gap between two ticks of a 1 ms timer.");
    report.print();
    return bench::exitCode();
}
