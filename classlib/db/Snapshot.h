#pragma once

#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class Engine;
class QDeadlineTimer;
class QTimer;

// What the scheduler asks of a dataset whose rows stream in.
class SnapshotStream
{
public:
    // Rows until the deadline; true once the stream has ended. A failure
    // ends the stream, is kept by the dataset and thrown.
    virtual bool readStreamSlice(const QDeadlineTimer &deadline) = 0;
    // Every row still to come. Throws as a slice does.
    virtual void readStreamRest() = 0;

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

private:
    std::unique_ptr<Engine> m_reader;
    GiveBack m_giveBack;
};

// The snapshots of one connection and the streams reading in them. The
// rest of each stream is read a slice at a time on the event loop, the
// streams in the order they were added.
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
    void remove(SnapshotStream *stream);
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

    void readNextSlice();

    OpenReader m_openReader;
    std::shared_ptr<Readers> m_readers;
    std::weak_ptr<Snapshot> m_current;
    QList<SnapshotStream *> m_streams;
    QTimer *m_sliceTimer;
    bool m_readingSlice = false;
};
