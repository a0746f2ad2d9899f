#include "Snapshot.h"

#include "Engine.h"
#include "Exceptions.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <utility>

namespace {

// A slice leaves the event loop most of a frame for input and painting.
constexpr int sliceMilliseconds = 2;

}  // namespace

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
    m_streams.removeAll(stream);
    if (m_streams.isEmpty())
        m_sliceTimer->stop();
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
