// From exec to the first window mapped, under the X server in DISPLAY, for the
// program and for the toolkit's floor. The X side is watched directly on the
// root window, so the moment of the map is seen without polling delay.
#include "BenchSupport.h"
#include "EngineFloor.h"
#include "PqFloor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Times how long programs take from fork to the mapping of their named window, and how much memory
// they reach. Each Launch describes one child: launchOnce starts it, lets the shared XWatcher wait
// for the window, reads the peak and closes the child again, so launches do not overlap. The
// function run warms up every launch once, measures them in rounds together with plain reads of
// the database files, and turns the medians into a report. A window that does not map throws,
// which ends the whole run through main with status 1.
struct Launch
{
    // Key into the series and wholePeak maps, so two launches must not share a label or their
    // samples would mix.
    std::string label;
    // The first entry must be a path: start uses execv, which does not search PATH.
    std::vector<std::string> argv;
    // Compared for exact equality with the title read when the map event is handled; a title set
    // after that is missed.
    std::string windowName;
    std::string dataHome;  // XDG_DATA_HOME of the child, empty for none
    std::string configHome;  // XDG_CONFIG_HOME of the child, empty for none
    bool settle = false;     // the peak once every row is in, not at the first paint
};

struct LaunchResult
{
    // Stops at the map. The pause for the first paint and any settling come later and are not in
    // it.
    double seconds = 0;
    long peakKib = 0;
};

// Holds one X connection for all launches. It must exist before the first child starts, so that
// the selection for map events is in force before a window can appear.
class XWatcher
{
public:
    XWatcher()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            throw std::runtime_error("cannot open the X display in DISPLAY");
        m_root = DefaultRootWindow(m_display);
        // Reports maps of the root's direct children only, so windows nested inside a top-level
        // one raise no event here.
        XSelectInput(m_display, m_root, SubstructureNotifyMask);
        // The atoms are interned once here, so no launch pays for these round trips while its
        // clock runs.
        m_netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        m_deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        // Waits until the server has handled the requests above, then drops whatever events have
        // queued up.
        XSync(m_display, True);
    }
    ~XWatcher() { XCloseDisplay(m_display); }

    // Several launches share the title Form1, so a map event left over from one launch could
    // otherwise end the wait of the next one at once.
    void discardPending() { XSync(m_display, True); }

    // Waits for a top-level window of this name to be mapped; 0 on timeout or when the child died.
    Window waitForMap(const std::string &name, pid_t child, double timeoutSeconds)
    {
        const auto start = bench::Clock::now();
        while (bench::secondsSince(start) < timeoutSeconds) {
            // The queue is emptied before sleeping, because Xlib may already have read events from
            // the socket, and poll would not wake for those.
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify && windowName(event.xmap.window) == name)
                    return event.xmap.window;
            }
            // A child that exits before its window is mapped ends the wait within one turn instead
            // of using up the timeout.
            if (waitpid(child, nullptr, WNOHANG) == child)
                return 0;
            pollfd descriptor = {ConnectionNumber(m_display), POLLIN, 0};
            // Wakes as soon as the server sends something. The 20 ms only bound how late a dead
            // child or the timeout is noticed; they do not round the measured time.
            poll(&descriptor, 1, 20);
        }
        return 0;
    }

    // Asks the window to close, as a window manager's close button would.
    void requestClose(Window window)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        // The message type says that a protocol follows, and the first data item names which one.
        // Format 32 makes the server treat the data as the long items filled in below.
        event.xclient.message_type = m_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(m_deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client has selected.
        XSendEvent(m_display, window, False, NoEventMask, &event);
        // XSendEvent only fills the output buffer. finish makes no X calls, so without the flush
        // the request could sit there while finish waits for the exit.
        XFlush(m_display);
    }

private:
    // Prefers the UTF-8 title and falls back to the older WM_NAME when that is absent or empty.
    // With neither set the result is empty and matches no launch.
    std::string windowName(Window window)
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        std::string name;
        // The length counts 32-bit units, so 1024 reads up to 4096 bytes of title. A property of
        // another type than UTF8_STRING yields no items, which leaves the name empty for the
        // fallback.
        if (XGetWindowProperty(m_display, window, m_netWmName, 0, 1024, False, m_utf8, &type, &format, &count, &after, &data)
                == Success
            && data) {
            name.assign(reinterpret_cast<char *>(data), count);
            XFree(data);
        }
        if (name.empty()) {
            char *legacy = nullptr;
            if (XFetchName(m_display, window, &legacy) && legacy) {
                name = legacy;
                XFree(legacy);
            }
        }
        return name;
    }

    Display *m_display;
    Window m_root;
    Atom m_netWmName, m_utf8, m_protocols, m_deleteWindow;
};

// The parent returns at once with the pid, and the child has to be reaped later. The child's side
// does not return: it becomes the program or exits with 127.
pid_t start(const Launch &launch)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    // Dies with the driver, so no window outlives a failed run holding its output pipe.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // An empty value does not clear the variable; the child then inherits whatever the driver's
    // own environment holds.
    if (!launch.dataHome.empty())
        setenv("XDG_DATA_HOME", launch.dataHome.c_str(), 1);
    if (!launch.configHome.empty())
        setenv("XDG_CONFIG_HOME", launch.configHome.c_str(), 1);
    // Forces Qt's X11 platform, since a window shown on another one would not appear under the
    // watched root.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::vector<char *> arguments;
    for (const std::string &argument : launch.argv)
        arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);
    execv(arguments[0], arguments.data());
    // _exit skips the exit handlers and stdio buffers copied from the driver, which would
    // otherwise run or be written twice. The parent sees the exit in waitForMap and stops waiting.
    _exit(127);
}

// Allows 500 polls of 10 ms, about 5 s, for a voluntary exit. It returns only once the child is
// reaped, so the next launch does not compete with it for processor or memory.
void finish(pid_t child)
{
    for (int tick = 0; tick < 500; ++tick) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an error for the run: the time and the peak have already been taken by now.
    std::cerr << "pid " << child << " did not close on request, killed\n";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The rows stream in after the window is up: the resident set stops growing
// once they are all in (half a second without growth, at most 30 s).
void waitUntilSettled(pid_t child)
{
    long last = bench::residentKib(child);
    int steady = 0;
    for (int tick = 0; tick < 300 && steady < 5; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = bench::residentKib(child);
        // Growth of up to 256 KiB in a tick counts as steady, so small allocations do not restart
        // the count. From 100000 KiB, a reading of 100200 adds one to steady, while 100300 sets it
        // back to 0.
        steady = now > last + 256 ? 0 : steady + 1;
        // Keeps the highest value seen, so a drop followed by a return to the old level is not
        // taken for growth.
        last = std::max(last, now);
    }
}

// The order of steps matters: old events go before the child starts, the clock stops before the
// pauses, and the peak is read before the close request, while the process still exists.
LaunchResult launchOnce(XWatcher &watcher, const Launch &launch)
{
    watcher.discardPending();
    // Taken before the fork, so process creation and loading count as part of the launch.
    const auto begin = bench::Clock::now();
    const pid_t child = start(launch);
    const Window window = watcher.waitForMap(launch.windowName, child, 120);
    LaunchResult result;
    result.seconds = bench::secondsSince(begin);
    // Zero stands for the timeout as well as for an early exit, and both end in the same message.
    if (!window) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        throw std::runtime_error(launch.label + ": window \"" + launch.windowName + "\" never mapped");
    }
    // Let the first paint happen, so the peak includes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (launch.settle)
        waitUntilSettled(child);
    result.peakKib = bench::peakResidentKib(child);
    watcher.requestClose(window);
    finish(child);
    return result;
}

// The samples of one label, one entry a round. Peaks are KiB, held as double so that they go
// through the same median as the times.
struct Series
{
    std::vector<double> seconds, peak;
};

// The result is kept in a named variable so that the tables are freed only after the clock has
// been read; freeing them is not part of the time.
double floorSeconds(const std::string &path)
{
    const auto begin = bench::Clock::now();
    const bench::FloorBothTables tables = bench::readBothTables(path);
    return bench::secondsSince(begin);
}

// Only the address is handed over, so connecting to the server is part of the measured time.
double serverFloorSeconds(const std::string &address)
{
    const auto begin = bench::Clock::now();
    const std::vector<bench::PqFloorTable> tables = bench::readBothTablesOverLibpq(address);
    return bench::secondsSince(begin);
}

// Finds a helper program beside this one, whatever the working directory: from /b/bench_launch the
// part up to the last slash is "/b/", and the name is appended. If the link cannot be read the
// path is empty, rfind gives npos, npos + 1 wraps to 0, and the bare name is returned.
std::string siblingPath(const std::string &name)
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, size_t(std::max<ssize_t>(length, 0)));
    return path.substr(0, path.rfind('/') + 1) + name;
}

int run(int argc, char **argv)
{
    const std::string program = bench::textOption(argc, argv, "program");
    const std::string smallHome = bench::textOption(argc, argv, "home-small");
    const std::string largeHome = bench::textOption(argc, argv, "home-large");
    const std::string smallDb = bench::textOption(argc, argv, "db-small");
    const std::string largeDb = bench::textOption(argc, argv, "db-large");
    const std::string tenThousandHome = bench::textOption(argc, argv, "home-10k");
    const std::string tenMillionHome = bench::textOption(argc, argv, "home-10m");
    // Divisor for the bytes a row. It must match the detail rows really held in home-10m, as
    // nothing here counts them.
    const long tenMillionRows = bench::intOption(argc, argv, "rows-10m", 10000000);
    const int runs = bench::intOption(argc, argv, "runs", 10);
    // Optional: the same program on a database server, chosen by its configuration file.
    const std::string server = bench::textOption(argc, argv, "server");
    const std::string serverConfig = bench::textOption(argc, argv, "server-config");
    if (program.empty() || smallHome.empty() || largeHome.empty() || smallDb.empty() || largeDb.empty()) {
        std::cerr << "usage: bench_launch --program EXE --home-small DIR --home-large DIR --db-small FILE --db-large FILE"
                     " [--home-10k DIR] [--home-10m DIR [--rows-10m N]] [--server HOST --server-config DIR] [--runs N]\n";
        return 2;
    }
    // The model window gets its database as an argument, while the program is given none and is
    // steered through XDG_DATA_HOME.
    std::vector<Launch> launches = {
        {"bare", {siblingPath("bench_bare_window")}, "BareWindow", {}, {}},
        {"floor", {siblingPath("bench_floor_window")}, "FloorWindow", {}, {}},
        {"small", {program}, "Form1", smallHome, {}},
        {"large", {program}, "Form1", largeHome, {}},
        {"model", {siblingPath("bench_table_model_window"), largeDb}, "TableModelWindow", {}, {}},
    };
    if (!tenThousandHome.empty())
        launches.push_back({"10k", {program}, "Form1", tenThousandHome, {}});
    if (!tenMillionHome.empty())
        launches.push_back({"10m", {program}, "Form1", tenMillionHome, {}});
    const bool onServer = !server.empty() && !serverConfig.empty();
    if (onServer) {
        launches.push_back({"server", {program}, "Form1", serverConfig, serverConfig, true});  // no file where it would look
        // The file again, but settled, so that the server's peak has a counterpart read at the
        // same stage. It needs its own label, because "large" is read soon after the first paint.
        launches.push_back({"large settled", {program}, "Form1", largeHome, {}, true});
    }
    XWatcher watcher;
    std::map<std::string, Series> series;
    std::vector<double> smallFloor, largeFloor, serverFloor;
    for (const Launch &launch : launches)
        launchOnce(watcher, launch);  // warms the page cache and fontconfig's
    // Every round runs each launch and each floor once, so a slow drift in the machine's load
    // falls on all of them instead of on one.
    for (int round = 0; round < runs; ++round) {
        for (const Launch &launch : launches) {
            const LaunchResult result = launchOnce(watcher, launch);
            series[launch.label].seconds.push_back(result.seconds);
            series[launch.label].peak.push_back(double(result.peakKib));
        }
        smallFloor.push_back(floorSeconds(smallDb));
        largeFloor.push_back(floorSeconds(largeDb));
        if (onServer)
            serverFloor.push_back(serverFloorSeconds(server));
    }
    // The peak once every row is in, where the rows take long enough to stream.
    std::map<std::string, long> wholePeak;
    // Copied by value because settle is changed. These peaks come from a single extra launch and
    // stay out of series, so they do not touch the medians.
    for (Launch launch : launches) {
        launch.settle = true;
        if (launch.label == "large" || launch.label == "10m")
            wholePeak[launch.label] = launchOnce(watcher, launch).peakKib;
    }
    const double bare = bench::median(series["bare"].seconds);
    const double floorWindow = bench::median(series["floor"].seconds);
    // The base is the cost of showing any window plus that of reading the tables. With 100 ms bare
    // and 50 ms for the floor it is 150 ms, and a limit of 1.30 × allows 195 ms.
    const double smallBase = bare + bench::median(smallFloor);
    const double largeBase = bare + bench::median(largeFloor);
    const double small = bench::median(series["small"].seconds);
    const double large = bench::median(series["large"].seconds);
    const double model = bench::median(series["model"].seconds);
    const long largePeak = long(bench::median(series["large"].peak));
    const long modelPeak = long(bench::median(series["model"].peak));
    bench::Report report("2. Launch to the orders window mapped (Xvfb, median of " + std::to_string(runs) + ")",
                         {"measure", "median", "ratio", "target", "result"});
    report.add({"bare Qt window 696×480", bench::formatMilliseconds(bare), "", "", ""});
    report.add({"floor window: table view over 30 rows in memory, ten tool buttons", bench::formatMilliseconds(floorWindow), "", "", ""});
    report.add({"C-API floor, both tables, small", bench::formatMilliseconds(bench::median(smallFloor)), "", "", ""});
    report.add({"C-API floor, both tables, large", bench::formatMilliseconds(bench::median(largeFloor)), "", "", ""});
    report.add({"program, small", bench::formatMilliseconds(small), bench::formatRatio(small / smallBase) + " of bare + floor", "", ""});
    // The label must belong to a launch that was run: indexing series with another one would
    // create an empty entry. Hence the checks of the optional homes before the calls.
    const auto againstFloorWindow = [&](const std::string &label, const std::string &name) {
        const double seconds = bench::median(series[label].seconds);
        report.add({"program, " + name, bench::formatMilliseconds(seconds), bench::formatRatio(seconds / floorWindow) + " of the floor window",
                    "≤ 1.30 ×", bench::passFail(seconds <= 1.3 * floorWindow)});
    };
    if (!tenThousandHome.empty())
        againstFloorWindow("10k", "10,000 details");
    againstFloorWindow("large", "large (1,000,000 details)");
    if (!tenMillionHome.empty())
        againstFloorWindow("10m", "10,000,000 details");
    report.add({"program, large", bench::formatMilliseconds(large), bench::formatRatio(large / largeBase) + " of bare + floor",
                "≤ 1.30 ×", bench::passFail(large <= 1.3 * largeBase)});
    // The ratio shown is the model's own against the base; the result compares the two programs.
    // With the model at 500 ms, the program must stay under 400 ms.
    report.add({"QSqlTableModel program, large", bench::formatMilliseconds(model), bench::formatRatio(model / largeBase) + " of bare + floor",
                "program clearly ahead", bench::passFail(large < 0.8 * model)});
    // Peaks are in KiB, so the limit of 150 MiB is written as 150 × 1024 = 153600.
    report.add({"program peak resident, large (VmHWM)", bench::formatMebibytes(largePeak), "", "≤ 150 MiB",
                bench::passFail(largePeak <= 150 * 1024)});
    report.add({"… once every row is in, large", bench::formatMebibytes(wholePeak["large"]), "", "≤ 150 MiB",
                bench::passFail(wholePeak["large"] <= 150 * 1024)});
    if (!tenMillionHome.empty()) {
        // Spreads the whole resident set over the rows, the program's fixed part included. A peak
        // of 610,000 KiB over 10,000,000 rows gives 62.5 bytes a row, just within the limit of 64.
        const double perRow = double(wholePeak["10m"]) * 1024 / double(tenMillionRows);
        report.add({"program peak resident once every row is in, 10,000,000 details", bench::formatMebibytes(wholePeak["10m"]),
                    bench::formatDecimal(perRow) + " bytes a detail row", "≤ 64 bytes a row", bench::passFail(perRow <= 64)});
    }
    if (onServer) {
        // Both settle before the peak is read, so neither is caught mid-stream.
        const double serverBase = bare + bench::median(serverFloor);
        // Settling affects only the peak. This time still ends at the map, so it compares with the
        // other launches.
        const double onTheServer = bench::median(series["server"].seconds);
        const long serverPeak = long(bench::median(series["server"].peak));
        const long settledPeak = long(bench::median(series["large settled"].peak));
        report.add({"libpq floor, both tables, large, on the server", bench::formatMilliseconds(bench::median(serverFloor)), "", "", ""});
        report.add({"program on the server, large", bench::formatMilliseconds(onTheServer),
                    bench::formatRatio(onTheServer / serverBase) + " of bare + libpq floor", "≤ 1.30 ×",
                    bench::passFail(onTheServer <= 1.3 * serverBase)});
        report.add({"program peak resident, large, every row in, on the file", bench::formatMebibytes(settledPeak), "", "", ""});
        report.add({"program peak resident on the server, large, every row in", bench::formatMebibytes(serverPeak),
                    bench::formatRatio(double(serverPeak) / double(settledPeak)) + " of the file's", "≤ 1.50 × the file's",
                    bench::passFail(serverPeak <= 1.5 * settledPeak)});
    }
    report.add({"QSqlTableModel program peak resident, large", bench::formatMebibytes(modelPeak), "", "", ""});
    report.add({"bare window peak resident", bench::formatMebibytes(long(bench::median(series["bare"].peak))), "", "", ""});
    report.note("\"Every row in\": the peak read once the resident set has stopped growing for half a second, both tables streamed in. ");
    report.note("Times run from fork to the MapNotify of the window on the root; peaks are read 0.4 s after the map, just before the close request. "
                "\"Clearly ahead\" is taken as at least 20 % faster than the QSqlTableModel program. The program shows the first rows "
                "and streams the rest, so its launch does not grow with the tables.");
    report.print();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
