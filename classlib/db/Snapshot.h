#pragma once

#include <QList>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Engine;
class QDeadlineTimer;
class QTimer;
class RowBuffer;
class RowStream;
enum class StorageKind : quint8;

// Rows the reader's thread read for one stream, in the order read, in a
// buffer of their own; the stream ended after them, or failed.
struct RowBatch
{
    std::unique_ptr<RowBuffer> rows;
    bool ended = false;
    std::exception_ptr failure;
};

// What the scheduler asks of a dataset whose rows stream in.
class SnapshotStream
{
public:
    // Rows until the deadline; true once the stream has ended. A failure
    // ends the stream, is kept by the dataset and thrown.
    virtual bool readStreamSlice(const QDeadlineTimer &deadline) = 0;
    // Every row still to come. Throws as a slice does.
    virtual void readStreamRest() = 0;
    // What the reader's thread needs to read the rows: the stream (none
    // where it must be read on the event loop), the lock of the connection
    // it reads on, and the columns of a batch.
    struct ThreadRead
    {
        RowStream *stream = nullptr;
        std::mutex *readerLock = nullptr;
        std::vector<StorageKind> kinds;
    };
    virtual ThreadRead threadRead() = 0;
    // On the event loop: the thread's batches, in order. Throws a batch's
    // failure as a slice does.
    virtual void takeBatch(RowBatch batch) = 0;

protected:
    ~SnapshotStream() = default;
};

// One consistent view of the database: a read transaction on a reader of
// its own, a connection that only reads, so that the connection writing
// (stores, deletes, the windows' queries) never waits for it. It lasts as
// long as a stream reads in it; the reader then goes back to the scheduler.
class Snapshot
{
public:
    using GiveBack = std::function<void(std::unique_ptr<Engine>)>;
    // Throws EDatabaseError where the transaction cannot begin.
    Snapshot(std::unique_ptr<Engine> reader, GiveBack giveBack);
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

    Engine &reader() { return *m_reader; }
    // Held by whoever uses the reader's connection while the reader's
    // thread may read a stream on it: one thread at a time.
    std::mutex &readerLock() { return m_readerLock; }

private:
    std::unique_ptr<Engine> m_reader;
    std::mutex m_readerLock;
    GiveBack m_giveBack;
};

// The snapshots of one connection and the streams reading in them, in the
// order they were added. A thread of the scheduler's own reads the rest of
// each stream into batches, and the event loop only appends them to the
// dataset's rows; a stream that cannot leave the event loop is read there a
// slice at a time.
class SnapshotScheduler : public QObject
{
    Q_OBJECT
public:
    using OpenReader = std::function<std::unique_ptr<Engine>()>;
    explicit SnapshotScheduler(OpenReader openReader, QObject *parent = nullptr);
    ~SnapshotScheduler() override;

    // Current: the snapshot the streams read in now, where one does, so
    // that every table opened meanwhile shows the same state; a new one
    // otherwise. Fresh: always a new one, the database as it is now, which
    // later tables join. Throws EDatabaseError.
    enum class Which { Current, Fresh };
    std::shared_ptr<Snapshot> snapshot(Which which);

    void add(SnapshotStream *stream);
    // The thread stops reading the stream's rows before it returns.
    void remove(SnapshotStream *stream);
    // Stops the thread reading the stream's rows and returns the batches it
    // read, so that the stream may be read on the event loop; the thread
    // goes on with it at a later turn of the event loop.
    std::vector<RowBatch> hold(SnapshotStream *stream);
    bool streaming() const { return !m_streams.isEmpty(); }
    // Reads every stream to its end. A failure of asking's stream is thrown
    // once all are read; another's is kept by its dataset and reported on
    // the event loop.
    void finishAll(SnapshotStream *asking = nullptr);
    // No snapshot begun so far is joined again: the connection writes, and
    // a table opened after the write shows it. Its streams go on.
    void stopJoining() { m_current.reset(); }
    // No snapshot begun so far is joined again, and no reader kept is used
    // again: the database at the path is another one, or goes.
    void forgetReaders();

private:
    struct Readers;
    class ReaderThread;

    void readNextSlice();
    void takeBatches();

    OpenReader m_openReader;
    std::shared_ptr<Readers> m_readers;
    std::weak_ptr<Snapshot> m_current;
    QList<SnapshotStream *> m_streams;
    QTimer *m_sliceTimer;
    bool m_readingSlice = false;
    std::unique_ptr<ReaderThread> m_thread;
    SnapshotStream *m_threaded = nullptr;  // the stream the thread reads
};
