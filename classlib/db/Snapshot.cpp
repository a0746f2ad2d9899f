#include "Snapshot.h"

#include "Engine.h"
#include "Exceptions.h"
#include "RowBuffer.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

namespace {

// A slice leaves the event loop most of a frame for input and painting.
constexpr int sliceMilliseconds = 2;
// A batch is short enough that stopping the thread waits for no more, and
// appending it costs the event loop a fraction of a millisecond.
constexpr int batchRows = 4096;
constexpr int batchMilliseconds = 10;
// Read ahead of the event loop, at most.
constexpr size_t batchesAhead = 8;
// What the event loop appends before it looks at input again.
constexpr int appendMilliseconds = 4;

}  // namespace

// The thread reads one stream at a time into batches. The stream, and the
// connection under the snapshot's lock, are the thread's from start until
// stop returns; the batches pass under the mutex; the dataset's rows are the
// event loop's alone.
class SnapshotScheduler::ReaderThread
{
public:
    explicit ReaderThread(SnapshotScheduler *owner) : m_owner(owner) {}
    ~ReaderThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void start(const SnapshotStream::ThreadRead &job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_job = job;
            m_jobEnded = false;
            m_batches.clear();
        }
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }

    // Waits for the batch being read, at most one.
    std::vector<RowBatch> stop()
    {
        std::unique_lock lock(m_mutex);
        m_job.reset();
        m_idle.wait(lock, [this] { return !m_reading; });
        std::vector<RowBatch> batches;
        for (RowBatch &batch : m_batches)
            batches.push_back(std::move(batch));
        m_batches.clear();
        return batches;
    }

    std::optional<RowBatch> take()
    {
        std::optional<RowBatch> batch;
        {
            const std::lock_guard lock(m_mutex);
            if (m_batches.empty())
                return batch;
            batch = std::move(m_batches.front());
            m_batches.pop_front();
        }
        m_wake.notify_all();
        return batch;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || (m_job && !m_jobEnded && m_batches.size() < batchesAhead); });
            if (m_quit)
                return;
            const SnapshotStream::ThreadRead job = *m_job;
            m_reading = true;
            lock.unlock();
            RowBatch batch = read(job);
            lock.lock();
            m_reading = false;
            if (batch.ended || batch.failure)
                m_jobEnded = true;
            const bool announce = m_batches.empty();
            m_batches.push_back(std::move(batch));
            m_idle.notify_all();
            if (announce)
                QMetaObject::invokeMethod(m_owner, [owner = m_owner] { owner->takeBatches(); }, Qt::QueuedConnection);
        }
    }

    static RowBatch read(const SnapshotStream::ThreadRead &job)
    {
        RowBatch batch;
        batch.rows = std::make_unique<RowBuffer>();
        batch.rows->reset(job.kinds);
        const std::lock_guard reader(*job.readerLock);
        job.stream->setBuffer(*batch.rows);
        try {
            batch.ended = job.stream->readSlice(batchRows, QDeadlineTimer(batchMilliseconds, Qt::PreciseTimer));
        } catch (...) {
            batch.failure = std::current_exception();
        }
        return batch;
    }

    SnapshotScheduler *m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // to the thread: a stream, room for a batch, or the end
    std::condition_variable m_idle;  // from the thread: out of its batch
    std::optional<SnapshotStream::ThreadRead> m_job;
    bool m_jobEnded = false;
    bool m_reading = false;
    bool m_quit = false;
    std::deque<RowBatch> m_batches;
    std::thread m_thread;
};

Snapshot::Snapshot(std::unique_ptr<Engine> reader, GiveBack giveBack)
    : m_reader(std::move(reader)), m_giveBack(std::move(giveBack))
{
    m_reader->beginSnapshot();
}

// A reader whose transaction would not end is not used again.
Snapshot::~Snapshot()
{
    try {
        m_reader->endSnapshot();
    } catch (...) {
        return;
    }
    if (m_giveBack)
        m_giveBack(std::move(m_reader));
}

// The reader kept between snapshots, so that a refresh on the server does
// not wait for a new session; a generation tells readers of a database
// forgotten since.
struct SnapshotScheduler::Readers
{
    std::unique_ptr<Engine> idle;
    int generation = 0;
};

SnapshotScheduler::SnapshotScheduler(OpenReader openReader, QObject *parent)
    : QObject(parent), m_openReader(std::move(openReader)), m_readers(std::make_shared<Readers>()),
      m_sliceTimer(new QTimer(this))
{
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, [this] { readNextSlice(); });
}

SnapshotScheduler::~SnapshotScheduler() = default;

std::shared_ptr<Snapshot> SnapshotScheduler::snapshot(Which which)
{
    if (which == Which::Current) {
        if (std::shared_ptr<Snapshot> current = m_current.lock())
            return current;
    }
    std::unique_ptr<Engine> reader = std::move(m_readers->idle);
    if (!reader)
        reader = m_openReader();
    else
        reader->restoreIfLost();
    const std::weak_ptr<Readers> readers = m_readers;
    const int generation = m_readers->generation;
    auto snapshot = std::make_shared<Snapshot>(std::move(reader), [readers, generation](std::unique_ptr<Engine> released) {
        const std::shared_ptr<Readers> kept = readers.lock();
        if (kept && kept->generation == generation && !kept->idle)
            kept->idle = std::move(released);
    });
    m_current = snapshot;
    return snapshot;
}

void SnapshotScheduler::add(SnapshotStream *stream)
{
    if (!m_streams.contains(stream))
        m_streams.append(stream);
    m_sliceTimer->start();
}

void SnapshotScheduler::remove(SnapshotStream *stream)
{
    if (stream == m_threaded) {
        m_thread->stop();
        m_threaded = nullptr;
    }
    m_streams.removeAll(stream);
    if (m_streams.isEmpty())
        m_sliceTimer->stop();
    else
        m_sliceTimer->start();
}

std::vector<RowBatch> SnapshotScheduler::hold(SnapshotStream *stream)
{
    if (stream != m_threaded)
        return {};
    m_threaded = nullptr;
    m_sliceTimer->start();
    return m_thread->stop();
}

void SnapshotScheduler::finishAll(SnapshotStream *asking)
{
    std::exception_ptr askingFailure;
    while (!m_streams.isEmpty()) {
        SnapshotStream *stream = m_streams.first();
        try {
            stream->readStreamRest();
        } catch (const EError &) {
            if (stream == asking)
                askingFailure = std::current_exception();
            else
                QTimer::singleShot(0, this, [failure = std::current_exception()] { reportBackgroundError(failure); });
        }
        m_streams.removeAll(stream);
    }
    m_sliceTimer->stop();
    if (askingFailure)
        std::rethrow_exception(askingFailure);
}

void SnapshotScheduler::forgetReaders()
{
    m_current.reset();
    m_readers->idle.reset();
    ++m_readers->generation;
}

// The error box of a failed slice may run the event loop; the slices of
// other streams go on meanwhile, never this one's again.
void SnapshotScheduler::readNextSlice()
{
    if (m_readingSlice || m_streams.isEmpty())
        return;
    if (m_threaded) {
        m_sliceTimer->stop();
        return;
    }
    SnapshotStream::ThreadRead read = m_streams.first()->threadRead();
    if (read.stream) {
        if (!m_thread)
            m_thread = std::make_unique<ReaderThread>(this);
        m_threaded = m_streams.first();
        m_sliceTimer->stop();
        m_thread->start(read);
        return;
    }
    std::exception_ptr failure;
    m_readingSlice = true;
    try {
        m_streams.first()->readStreamSlice(QDeadlineTimer(sliceMilliseconds, Qt::PreciseTimer));
    } catch (...) {
        failure = std::current_exception();
    }
    m_readingSlice = false;
    if (failure)
        reportBackgroundError(failure);
}

// A batch that ends its stream drops it, and the next stream starts; a
// failure is reported once the event loop is back, as a slice's is.
void SnapshotScheduler::takeBatches()
{
    if (m_readingSlice) {
        QTimer::singleShot(0, this, [this] { takeBatches(); });
        return;
    }
    const QDeadlineTimer deadline(appendMilliseconds, Qt::PreciseTimer);
    m_readingSlice = true;
    std::exception_ptr failure;
    while (m_threaded && !failure && !deadline.hasExpired()) {
        std::optional<RowBatch> batch = m_thread->take();
        if (!batch)
            break;
        try {
            m_threaded->takeBatch(std::move(*batch));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    m_readingSlice = false;
    if (m_threaded && deadline.hasExpired())
        QMetaObject::invokeMethod(this, [this] { takeBatches(); }, Qt::QueuedConnection);
    if (failure)
        QTimer::singleShot(0, this, [failure] { reportBackgroundError(failure); });
}
