#include "LibraryMessages.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <thread>
#include <unistd.h>

namespace {

LibraryMessages *inUse = nullptr;

// Counts entries into libmdb and returns from it: odd while a call is under
// way (one thread at a time calls libmdb). Cheaper per row than a clock.
std::atomic<quint64> calls{0};

bool insideLibrary()
{
    return (calls.load(std::memory_order_relaxed) & 1) != 0;
}
FILE *boundedError = nullptr;
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousActions[std::size(crashSignals)];

qint64 residentBytes()
{
    const int file = ::open("/proc/self/statm", O_RDONLY);
    if (file < 0)
        return 0;
    char text[128] = {};
    const ssize_t got = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (got <= 0)
        return 0;
    long long size = 0, resident = 0;
    std::sscanf(text, "%lld %lld", &size, &resident);
    return resident * ::sysconf(_SC_PAGESIZE);
}

[[noreturn]] void endDamaged(const char *what)
{
    if (boundedError) {
        std::fprintf(boundedError, "orderdesk-import: libmdb %s reading the file; the file is damaged, and nothing was written\n", what);
        std::fflush(boundedError);
    }
    ::_exit(1);
}

// Async-signal-safe: write and _exit only.
void crashed(int signal)
{
    if (!insideLibrary()) {
        // Not libmdb's: the handler before this one (a sanitizer's, say) sees
        // the fault again as the instruction runs once more.
        for (size_t index = 0; index < std::size(crashSignals); ++index) {
            if (crashSignals[index] == signal)
                sigaction(signal, &previousActions[index], nullptr);
        }
        return;
    }
    static const char message[] = "orderdesk-import: libmdb crashed reading the file; the file is damaged, and nothing was written\n";
    if (boundedError)
        (void)!::write(::fileno(boundedError), message, sizeof message - 1);
    ::_exit(1);
}

void logged(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    const char *kind = (level & G_LOG_LEVEL_ERROR)      ? "ERROR"
                       : (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL"
                       : (level & G_LOG_LEVEL_WARNING)  ? "WARNING"
                                                        : "message";
    std::fprintf(stderr, "%s%s%s: %s\n", domain ? domain : "", domain ? " " : "", kind, message ? message : "");
}

}  // namespace

LibraryMessages::LibraryMessages(qint64 floodLimit) : m_floodLimit(floodLimit)
{
    // The GNU C library lets a program set stderr itself; fopencookie hands
    // every write to this object, on the thread that made it.
    m_standardError = stderr;
    m_caught = fopencookie(this, "w", {nullptr, &LibraryMessages::write, nullptr, nullptr});
    if (!m_caught)
        return;
    setvbuf(m_caught, nullptr, _IONBF, 0);
    stderr = m_caught;
    g_log_set_default_handler(logged, nullptr);
    inUse = this;
}

LibraryMessages::~LibraryMessages()
{
    if (!m_caught)
        return;
    inUse = nullptr;
    g_log_set_default_handler(g_log_default_handler, nullptr);
    stderr = m_standardError;
    std::fclose(m_caught);
}

LibraryMessages *LibraryMessages::current()
{
    return inUse;
}

ssize_t LibraryMessages::write(void *cookie, const char *data, size_t size)
{
    static_cast<LibraryMessages *>(cookie)->take(data, size);
    return ssize_t(size);
}

void LibraryMessages::take(const char *data, size_t size)
{
    std::lock_guard lock(m_mutex);
    for (size_t at = 0; at < size; ++at) {
        if (data[at] == '\n')
            endLine();
        else if (m_partial.size() < 1000)  // a line is a message, not a dump
            m_partial += data[at];
    }
}

void LibraryMessages::endLine()
{
    const QString text = QString::fromUtf8(m_partial).trimmed();
    m_partial.clear();
    if (text.isEmpty())
        return;
    auto same = std::find_if(m_lines.begin(), m_lines.end(), [&](const Line &line) { return line.text == text; });
    if (same != m_lines.end())
        ++same->count;
    else if (m_lines.size() < 100)
        m_lines.push_back({text, 1});
    m_lineCount.fetch_add(1, std::memory_order_relaxed);
    if (m_floodLimit > 0 && ++m_sinceTaken >= m_floodLimit) {
        // Inside libmdb nothing can be thrown; what the tool wrote so far is
        // a temporary file that goes with the process.
        const QByteArray said = collapsed(m_lines).toUtf8();
        std::fprintf(m_standardError, "orderdesk-import: libmdb repeats itself without end: %s; the file is damaged, "
                     "and nothing was written\n", said.constData());
        std::fflush(m_standardError);
        ::_exit(1);
    }
}

std::vector<LibraryMessages::Line> LibraryMessages::takeLines()
{
    std::lock_guard lock(m_mutex);
    if (!m_partial.empty())
        endLine();
    m_sinceTaken = 0;
    return std::exchange(m_lines, {});
}

void LibraryMessages::bound(qint64 fileSize, qint64 callLimit)
{
    if (m_bounded.exchange(true))
        return;
    boundedError = m_standardError;
    // A sound file's catalog, table or row takes libmdb milliseconds; a second
    // per 20 MB of file leaves room for a loaded machine and the sanitizers.
    if (callLimit <= 0)
        callLimit = 5000 + fileSize / 20000;
    // The import holds a few batches of rows, libmdb a page or two and its
    // catalog; sanitizers add their own shadow. Counted from what the process
    // holds already (a fuzzer's child holds its parent's pages).
    const qint64 memoryLimit = residentBytes() + (qint64(1) << 30) + 4 * fileSize;
    std::thread([callLimit, memoryLimit] {
        constexpr qint64 tick = 50;
        quint64 seen = 0;
        qint64 stalled = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(tick));
            const quint64 now = calls.load(std::memory_order_relaxed);
            stalled = (now & 1) != 0 && now == seen ? stalled + tick : 0;
            seen = now;
            if (stalled > callLimit)
                endDamaged("runs without end");
            if (residentBytes() > memoryLimit)
                endDamaged("grows without bound");
        }
    }).detach();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = crashed;
    sigemptyset(&action.sa_mask);
    for (size_t index = 0; index < std::size(crashSignals); ++index)
        sigaction(crashSignals[index], &action, &previousActions[index]);
}

// One thread at a time calls libmdb: a plain store, no locked instruction per row.
LibraryCall::LibraryCall()
{
    calls.store(calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

LibraryCall::~LibraryCall()
{
    calls.store(calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

QString LibraryMessages::collapsed(const std::vector<Line> &lines)
{
    QStringList parts;
    for (const Line &line : lines)
        parts << (line.count > 1 ? QStringLiteral("%1 (%2 times)").arg(line.text).arg(line.count) : line.text);
    return parts.join(QStringLiteral("; "));
}
