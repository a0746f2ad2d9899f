// The clerk's store and delete on a database server over a slower link (a
// delay relay on the loopback, the round trip given), with the program's
// two windows in this process: an order's post until the details window
// shows, an order's delete until its count box is asked for, each with the
// round trips the relay counted. Then, on a primary and its standby of the
// benchmark's own, the time from the standby's promotion to the first
// store that goes through.
#include "BenchSupport.h"

#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "DataSet.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "RelayProxy.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <iostream>
#include <libpq-fe.h>
#include <optional>
#include <thread>

namespace {

// Turns the event loop by hand until the condition holds. The 50 ms bound one round, so the
// condition is tested again even while events keep coming. A condition already true returns
// without handling an event, and there is no limit on the whole wait.
void runEventsUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Both forms must exist when this is asked. The store and delete loops wait for it before each
// action, so that rows still streaming in do not add to its time or its round trips.
bool bothRead()
{
    return !Form1->ADOTable1->reading() && !Form2->ADOTable1->reading();
}

// Builds the socket's path as libpq does, from the directory and the port: host=/tmp/pg port=5433
// gives /tmp/pg/.s.PGSQL.5433. A missing or empty port counts as 5432.
std::string socketOf(const std::string &address)
{
    // The parse gives NULL for an address it cannot read; the loop then does not start, and
    // PQconninfoFree accepts NULL. Keywords the address leaves out have a null val, hence the test
    // before each use.
    PQconninfoOption *options = PQconninfoParse(address.c_str(), nullptr);
    std::string host, port = "5432";
    for (const PQconninfoOption *option = options; option && option->keyword; ++option) {
        if (option->val && std::string(option->keyword) == "host")
            host = option->val;
        if (option->val && *option->val && std::string(option->keyword) == "port")
            port = option->val;
    }
    PQconninfoFree(options);
    return host + "/.s.PGSQL." + port;
}

// Asks the server over a connection of its own at the direct address, so a check neither waits for
// the relay nor adds to its count. A failure or an empty result gives -1, which matches neither
// the 1 nor the 0 the checks expect.
long scalar(const std::string &address, const std::string &statement)
{
    PGconn *connection = PQconnectdb(address.c_str());
    PGresult *result = PQexec(connection, statement.c_str());
    const long value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 ? std::atol(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    PQfinish(connection);
    return value;
}

// Records when the window is shown, then closes it, as the clerk would.
class ShownProbe : public QObject
{
public:
    // Holds the first Show since the last reset; a later one leaves it as it is.
    std::optional<bench::Clock::time_point> shownAt;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !shownAt) {
            shownAt = bench::Clock::now();
            // The zero timer puts the close off until control is back in the event loop, when the
            // show is over. With the window as its context, the call is dropped if the window is
            // destroyed first. The casts require that the filter sits on widgets only.
            QTimer::singleShot(0, static_cast<QWidget *>(watched), [watched] { static_cast<QWidget *>(watched)->close(); });
        }
        // False passes the event on, so the window behaves as it would without the probe.
        return false;
    }
};

struct LinkFigures
{
    double nextRemove = 0;  // right after a delete, its details' re-read still streaming
    // Times are in seconds, and a run's time and its round trips stand at the same index.
    std::vector<double> store, remove;
    std::vector<long> storeTrips, removeTrips;
    // Stores and deletes the server did not confirm, counted together; the delete behind
    // nextRemove is not checked this way.
    long wrong = 0;
};

LinkFigures storeAndDelete(const std::string &server, int roundTripMs, int runs)
{
    LinkFigures figures;
    QTemporaryDir relayFolder;
    // libpq derives the socket's file name from the port, so the relay's socket keeps the server's
    // file name in a temporary directory of its own. Each way gets half the delay in whole
    // milliseconds: 50 gives 25 and 25.
    const std::string socket = socketOf(server);
    RelayProxy relay(QFile::encodeName(relayFolder.filePath(QString::fromStdString(socket.substr(socket.rfind('/') + 1)))).toStdString(),
                     socket, roundTripMs / 2);
    // This location follows XDG_CONFIG_HOME, which main() has pointed into a temporary directory,
    // so the user's own configuration is not overwritten.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/orderdesk");
    QDir().mkpath(folder);
    QSettings configuration(folder + QStringLiteral("/orderdesk.conf"), QSettings::IniFormat);
    // The host appended last overrides the one in the server's address. Port, user and database
    // stay, and only the socket directory changes to the relay's.
    configuration.setValue(QStringLiteral("Database/ConnectionString"),
                           QStringLiteral("Provider=PostgreSQL;Data Source=%1 host=%2").arg(QString::fromStdString(server), relayFolder.path()));
    // Puts the settings on disk now, before the forms are created, rather than at some later turn
    // of the event loop.
    configuration.sync();

    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Form1->show();
    runEventsUntil(bothRead);
    // New orders start 1000 above the highest one: with 11000 in the table, the runs store 12000,
    // 12001 and so on.
    const long firstNew = scalar(server, "SELECT max(\"訂單號碼\") + 1000 FROM \"訂貨主檔\"");
    ShownProbe probe;
    Form2->installEventFilter(&probe);
    std::optional<bench::Clock::time_point> countAskedAt;
    long tripsUntilTheCount = 0;
    // The first message box after a reset marks the end of a delete and fixes the time and the
    // relay's count at that moment; later boxes change neither. Returning true answers each box at
    // once, so no run waits for a click.
    MessageBoxes::setAnswerer([&](const BoxRecord &box) {
        if (box.kind == BoxKind::Message && !countAskedAt) {
            countAskedAt = bench::Clock::now();
            tripsUntilTheCount = relay.roundTrips();
        }
        return true;
    });
    for (int run = 0; run < runs; ++run) {
        runEventsUntil(bothRead);
        const long orderNo = firstNew + run;
        Form1->ADOTable1->Append();
        Form1->ADOTable1->Fields()[0]->setValue(qint32(orderNo));
        // The row and its number are filled in before this point. Probe and relay are reset right
        // before the clock starts, so only the Post and what follows from it is measured.
        probe.shownAt.reset();
        relay.resetRoundTrips();
        const auto begin = bench::Clock::now();
        Form1->ADOTable1->Post();
        // Waits until the details window has been shown and has closed again, so that the next run
        // does not start with it open. The time recorded is still that of the Show.
        runEventsUntil([&] { return probe.shownAt.has_value() && !Form2->isVisible(); });
        figures.store.push_back(std::chrono::duration<double>(*probe.shownAt - begin).count());
        figures.storeTrips.push_back(relay.roundTrips());
        figures.wrong += scalar(server, "SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = " + std::to_string(orderNo)) != 1;
    }
    for (int run = 0; run < runs; ++run) {
        runEventsUntil(bothRead);
        // An order of the sample, with its details.
        const long orderNo = scalar(server, "SELECT min(\"訂單號碼\") FROM \"訂貨明細\"");
        TDataSet *orders = Form1->ADOTable1;
        // Delete takes the current row, so the cursor is first moved to the chosen order, and the
        // break leaves it there. The search is finished before the clock starts.
        for (int row = 0; row < orders->rowCount(); ++row) {
            orders->moveTo(row);
            if (orders->Fields()[0]->AsInteger() == orderNo)
                break;
        }
        countAskedAt.reset();
        relay.resetRoundTrips();
        const auto begin = bench::Clock::now();
        Form1->ADOTable1->Delete();
        // The time ends at the count box and not at the return of Delete, which comes later. Where
        // no box was asked for, 1e9 s is recorded, far beyond the target, and the run is also
        // counted as wrong.
        figures.remove.push_back(countAskedAt ? std::chrono::duration<double>(*countAskedAt - begin).count() : 1e9);
        figures.removeTrips.push_back(tripsUntilTheCount);
        figures.wrong += !countAskedAt || scalar(server, "SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = " + std::to_string(orderNo)) != 0;
    }
    // The next delete at once, the details read again after the last one
    // still coming in.
    countAskedAt.reset();
    const auto nextBegin = bench::Clock::now();
    // Goes ahead without waiting for bothRead, unlike the deletes in the loop, and takes whichever
    // row the last delete left current.
    Form1->ADOTable1->Delete();
    figures.nextRemove = countAskedAt ? std::chrono::duration<double>(*countAskedAt - nextBegin).count() : 1e9;
    runEventsUntil(bothRead);
    // The answerer refers to this function's locals and must be gone before they are. The windows
    // are destroyed next, while the relay their connection runs through still exists.
    MessageBoxes::setAnswerer(nullptr);
    Application->DestroyForms();
    Form1 = nullptr;
    Form2 = nullptr;
    return figures;
}

// Waits up to 120 s for the script and returns its output trimmed; for start and standby that is
// the address of the new server. A non-zero exit code throws with the script's error output.
QString runScript(const std::string &script, const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{QString::fromStdString(script)} + arguments);
    process.waitForFinished(120000);
    if (process.exitCode() != 0)
        throw std::runtime_error("pgserver.sh " + arguments.join(u' ').toStdString() + ": " + process.readAllStandardError().toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// From the promote command to the first post that goes through, the post
// tried every 20 ms as an impatient clerk would.
std::vector<double> promotionToFirstStore(const std::string &script, int runs, long &wrong)
{
    std::vector<double> seconds;
    // A promoted standby is no longer a standby, so each round sets up a new pair of servers.
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir primaryFolder, standbyFolder;
        const QString primary = runScript(script, {QStringLiteral("start"), primaryFolder.path()});
        PQclear(PQexec(PQconnectdb(primary.toUtf8().constData()),
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t SELECT i, 'row' FROM generate_series(1, 1000) i"));
        const QString standby = runScript(script, {QStringLiteral("standby"), standbyFolder.path(), primaryFolder.path()});
        {
            TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
            // One address names both servers. libpq tries them in order, and
            // target_session_attrs=read-write passes over one that accepts no writes, so the same
            // address leads to the primary at first and to the standby once it is promoted.
            connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=host=%1,%2 port=5432,5432 dbname=orderdesk user=orderdesk"
                                                          " target_session_attrs=read-write")
                                               .arg(primaryFolder.path(), standbyFolder.path()));
            TADOTable table(nullptr, QStringLiteral("ADOTable1"));
            table.setConnection(&connection);
            table.setTableName(QStringLiteral("t"));
            table.Open();
            table.Fields()[1]->setAsString(QStringLiteral("stored after the promotion"));
            // Runs to its end before the clock starts, so the figure begins with the promotion.
            runScript(script, {QStringLiteral("pause"), primaryFolder.path()});
            QProcess promotion;
            const auto begin = bench::Clock::now();
            // start() returns at once, so the posts are tried while the promotion is under way.
            // Waiting for the script here would miss a store that goes through before it ends.
            promotion.start(QStringLiteral("bash"), {QString::fromStdString(script), QStringLiteral("promote"), standbyFolder.path()});
            for (;;) {
                try {
                    // Each turn posts the same pending value again, so the loop depends on a
                    // refused Post leaving the edit in place.
                    table.Post();
                    break;
                } catch (const EError &) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                // Tested after a refused post only. Giving up records a little over 60 s, and the
                // check below then finds the old name and counts the round as wrong.
                if (bench::secondsSince(begin) > 60)
                    break;
            }
            seconds.push_back(bench::secondsSince(begin));
            promotion.waitForFinished(60000);
        }
        // Asks the standby at its own address, so the new name shows that the store arrived there
        // and not on the old primary.
        PGconn *check = PQconnectdb(standby.toUtf8().constData());
        PGresult *name = PQexec(check, "SELECT name FROM t WHERE id = 1");
        wrong += PQresultStatus(name) != PGRES_TUPLES_OK || std::string(PQgetvalue(name, 0, 0)) != "stored after the promotion";
        PQclear(name);
        PQfinish(check);
        runScript(script, {QStringLiteral("stop"), standbyFolder.path()});
        runScript(script, {QStringLiteral("stop"), primaryFolder.path()});
    }
    return seconds;
}

// Lists each run's count, as in "3, 3, 4", so that one odd run stays visible where a median would
// hide it.
std::string longs(const std::vector<long> &values)
{
    std::string text;
    for (long value : values)
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string server = bench::textOption(argc, argv, "server");
    const std::string script = bench::textOption(argc, argv, "pgserver");
    const int roundTripMs = bench::intOption(argc, argv, "rtt-ms", 50);
    const int runs = bench::intOption(argc, argv, "runs", 5);
    if (server.empty() || script.empty()) {
        std::cerr << "usage: bench_server_round_trips --server LIBPQ-ADDRESS --pgserver scripts/pgserver.sh [--rtt-ms N] [--runs N]\n";
        return 2;
    }
    // The variables are set before the application object exists, so whatever looks up these
    // folders later gets the temporary ones, which are removed when main() ends.
    QTemporaryDir home;
    setenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))).constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))).constData(), 1);
    TApplication application(argc, argv);
    Application->Initialize();

    // In seconds, as the medians are. At the default of 50 ms the target for a store and a delete
    // is 3 × 0.05 + 0.05 = 0.2 s.
    const double rtt = roundTripMs / 1000.0;
    const LinkFigures link = storeAndDelete(server, roundTripMs, runs);
    const double store = bench::median(link.store);
    const double remove = bench::median(link.remove);
    bench::Report report("11. The server over a " + std::to_string(roundTripMs) + " ms round trip (median of " + std::to_string(runs) + ")",
                         {"measure", "figure", "round trips counted", "target", "result"});
    // This row and the next share one count of wrong outcomes, so a store that failed its check
    // fails the delete's row as well.
    report.add({"an order's post until the details window shows", bench::formatMilliseconds(store), longs(link.storeTrips),
                "≤ 3 round trips + 50 ms (" + bench::formatMilliseconds(3 * rtt + 0.05) + ")",
                bench::verdict(store <= 3 * rtt + 0.05, link.wrong)});
    report.add({"an order's delete until its count box", bench::formatMilliseconds(remove), longs(link.removeTrips),
                "≤ 3 round trips + 50 ms (" + bench::formatMilliseconds(3 * rtt + 0.05) + ")",
                bench::verdict(remove <= 3 * rtt + 0.05, link.wrong)});
    report.add({"the next delete at once, the details read again after the last still streaming in, until its count box",
                bench::formatMilliseconds(link.nextRemove), "", "≤ 500 ms", bench::passFail(link.nextRemove <= 0.5)});
    long promotionWrong = 0;
    const std::vector<double> promotion = promotionToFirstStore(script, runs, promotionWrong);
    // There is no target for the time: the verdict is given true, and only a value missing on the
    // standby can fail the row.
    report.add({"standby promoted until the first post goes through (direct sockets, tried every 20 ms)",
                bench::formatMilliseconds(bench::median(promotion)), "", "", bench::verdict(true, promotionWrong)});
    report.note("The windows in this process, on the offscreen platform; the relay holds each chunk half the round trip each way "
                "and counts a round trip each time the program sends after the server last answered. Each action starts with "
                "every row of both tables in. The delete is of an order with its details: the removal of the order, of its "
                "details, the commit as the count shows (its round trips counted until the count box is asked for; the "
                "details' re-read follows it).");
    report.print();
    return bench::exitCode();
}
