#pragma once

#include <QString>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

// What libmdb says on its way: it has no hook for its warnings, which it
// prints on standard error (some through glib's log), and a damaged file can
// make it repeat one without end. While an object of this class lives, the
// process's stderr stream and glib's log lead here; the tool's own words go
// to the real standard error, standardError().
class LibraryMessages
{
public:
    // One line as said, and how often since the last takeLines().
    struct Line
    {
        QString text;
        qint64 count = 0;
    };

    // floodLimit: after this many lines in one go the process ends, with
    // the lines collapsed on the real standard error (libmdb repeating a
    // warning inside one call cannot be stopped otherwise); 0 never.
    explicit LibraryMessages(qint64 floodLimit);
    ~LibraryMessages();
    LibraryMessages(const LibraryMessages &) = delete;
    LibraryMessages &operator=(const LibraryMessages &) = delete;

    // The one in use, or none.
    static LibraryMessages *current();

    FILE *standardError() const { return m_standardError; }
    // Lines said so far, on any thread.
    qint64 lineCount() const { return m_lineCount.load(std::memory_order_relaxed); }
    // The lines since the last call, each once, in the order first said.
    std::vector<Line> takeLines();

    // "LINE" or "LINE (N times)", joined by "; ".
    static QString collapsed(const std::vector<Line> &lines);

    // Bounds what libmdb may do with a damaged file of this size: one call
    // that runs for too long, memory past a small multiple of the file, or a
    // crash inside a call end the process with a message (the tool has
    // written nothing but a temporary file, which goes with it).
    // callLimit in milliseconds; by default, from the file's size.
    void bound(qint64 fileSize, qint64 callLimit = 0);

private:
    static ssize_t write(void *cookie, const char *data, size_t size);
    void take(const char *data, size_t size);
    void endLine();

    qint64 m_floodLimit;
    FILE *m_standardError = nullptr;
    FILE *m_caught = nullptr;
    std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::string m_partial;
    qint64 m_sinceTaken = 0;
    std::atomic<qint64> m_lineCount{0};
    std::atomic<bool> m_bounded{false};
};

// Marks one call into libmdb, for the bounds above.
class LibraryCall
{
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;
};

template <typename Call>
auto inLibrary(Call call)
{
    const LibraryCall marked;
    return call();
}
