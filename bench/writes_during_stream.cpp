// The program's windows on a large database, in this process, while the
// rows still stream in: the post button (an order's store, whose after-post
// handler shows the details window) until the details window is exposed,
// and an order's delete until its count box; and whether either read the
// rest of the rows first. Deletes change the file: give it a copy.
#include "BenchSupport.h"

#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "Dialogs.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

namespace {

// The condition is tested before each pass and there is no time limit, so it must come true
// through the events handled here or through time passing.
void runEventsUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// A widget has no window handle until its native window is created, so a null handle counts as not
// yet exposed.
bool exposed(QWidget *widget)
{
    return widget->windowHandle() && widget->windowHandle()->isExposed();
}

struct Run
{
    // Times are in seconds, or -1 where the window or box never came. A -1 would pass any upper
    // limit, so wrong is set along with it.
    double post = 0, remove = 0;
    bool postWaited = false, deleteWaited = false, wrong = false;
};

Run runOnce()
{
    Run run;
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Form1->show();
    runEventsUntil([] { return exposed(Form1); });
    // Events keep running during these 50 ms, so the stream goes on delivering rows before the
    // post begins.
    const auto settle = bench::Clock::now();
    runEventsUntil([&] { return bench::secondsSince(settle) >= 0.05; });

    // The post: the details window is the modal window of the after-post handler.
    TADOTable *orders = Form1->ADOTable1;
    orders->moveTo(3);
    orders->Edit();
    orders->FieldByName(QStringLiteral("收貨人"))->setAsString(QStringLiteral("張志明"));
    std::optional<double> shown;
    QTimer watch;
    watch.setInterval(1);
    auto begin = bench::Clock::now();
    // Post does not return while the details window is modal, so this timer, firing in that
    // window's own event loop, takes the time and closes it. Only the first exposure counts. The
    // reading flags are sampled before the close, and the post counts as having waited only if
    // both tables had finished.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!shown && exposed(Form2)) {
            shown = bench::secondsSince(begin);
            run.postWaited = !Form2->ADOTable1->reading() && !orders->reading();
            Form2->close();
        }
    });
    watch.start();
    orders->Post();
    watch.stop();
    run.post = shown.value_or(-1);
    run.wrong = !shown || orders->State() != TDataSetState::dsBrowse;

    // The delete: its count box is answered at once.
    std::optional<double> boxed;
    // Only the first box of kind Message is timed. Any other box, before or after it, is just
    // answered true so that the delete carries on.
    MessageBoxes::setAnswerer([&](const BoxRecord &box) {
        if (!boxed && box.kind == BoxKind::Message) {
            boxed = bench::secondsSince(begin);
            run.deleteWaited = !orders->reading();
        }
        return true;
    });
    orders->moveTo(5);
    // Both handlers hold begin by reference, so setting it again here times the delete alone,
    // without the move to its row.
    begin = bench::Clock::now();
    orders->Delete();
    run.remove = boxed.value_or(-1);
    run.wrong = run.wrong || !boxed;
    // The answerer above refers to locals of this call, so it must be replaced before they go out
    // of scope.
    MessageBoxes::setAnswerer([](const BoxRecord &) { return true; });
    Application->DestroyForms();
    Form1 = nullptr;
    Form2 = nullptr;
    return run;
}

int run(const std::string &label, int runs)
{
    MessageBoxes::setAnswerer([](const BoxRecord &) { return true; });
    std::vector<double> posts, removes;
    long waited = 0, wrong = 0;
    for (int round = 0; round < runs; ++round) {
        const Run one = runOnce();
        posts.push_back(one.post);
        removes.push_back(one.remove);
        // Each round adds 0, 1 or 2 here, hence the total of 2 * runs in the report: 10 for 5
        // runs.
        waited += one.postWaited + one.deleteWaited;
        // A round counts once even if both its writes went wrong, and the sum goes to both timed
        // rows: one bad round makes each read "FAIL (1 wrong)".
        wrong += one.wrong;
    }
    const double post = bench::median(posts);
    const double remove = bench::median(removes);
    bench::Report report("9. Writes while the rows stream in (" + label + ", median of " + std::to_string(runs) + ")",
                         {"measure", "figure", "target", "result"});
    report.add({"post button until the details window is exposed", bench::formatMilliseconds(post), "≤ 100 ms",
                bench::verdict(post <= 0.100, wrong)});
    report.add({"delete until its count box", bench::formatMilliseconds(remove), "≤ 100 ms", bench::verdict(remove <= 0.100, wrong)});
    report.add({"writes that found every row read already", std::to_string(waited) + " of " + std::to_string(2 * runs), "0",
                bench::passFail(waited == 0)});
    report.note("In one process with the program's windows shown on the X server, 50 ms after the orders window is exposed, "
                "while both tables still stream in. The post is the orders table's Post of a changed row, whose after-post "
                "handler shows the details window modally; the delete is the orders table's Delete with its handlers, "
                "until the count message is asked for.");
    report.print();
    return bench::exitCode();
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string home = bench::textOption(argc, argv, "home");
    if (home.empty()) {
        std::cerr << "usage: bench_writes_during_stream --home DIR [--label TEXT] [--runs N]  (DIR holds the database where the program looks)\n";
        return 2;
    }
    // Set before the application object exists, so a data directory looked up from here on is
    // found under DIR.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    TApplication application(argc, argv);
    Application->Initialize();
    try {
        // The exit code is 2 for a missing --home, and 1 for an exception or a wrong answer.
        return run(bench::textOption(argc, argv, "label", "database"), bench::intOption(argc, argv, "runs", 5));
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
