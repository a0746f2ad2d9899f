#include "Importer.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

Progress::Progress(bool onTerminal) : m_onTerminal(onTerminal), m_out(stderr) {}

void Progress::startTable(const QString &name, qint64 rows)
{
    m_table = name;
    m_total = rows;
    m_done = 0;
    show();
}

void Progress::rowsDone(qint64 rows)
{
    const qint64 before = m_done;
    m_done += rows;
    if (m_done / 16384 != before / 16384)
        show();
}

void Progress::endTable()
{
    show();
    if (m_onTerminal)
        m_out << '\n';
    m_out.flush();
}

void Progress::show()
{
    if (!m_onTerminal)
        return;
    m_out << "\r\033[K" << m_table << ": " << m_done << " of " << m_total << " rows";
    m_out.flush();
}

namespace {

// Rows handed from the reading thread to the writing one in batches, so that
// libmdb reads while the engine writes; stored batches come back to be
// filled again. Either side that fails stops both.
class RowPipe
{
public:
    // A batch goes at this many rows, or sooner where its values are large,
    // which bounds what the pipe holds whatever the rows carry.
    static constexpr size_t batchRows = 2048;
    static constexpr size_t batchBytes = size_t(4) << 20;

    // On the reading side; false once the writing side has stopped.
    bool push(RowBatch &&batch)
    {
        std::unique_lock lock(m_mutex);
        m_roomLeft.wait(lock, [&] { return m_batches.size() < maxBatches || m_stopped; });
        if (m_stopped)
            return false;
        m_batches.push_back(std::move(batch));
        m_rowsWaiting.notify_one();
        return true;
    }
    RowBatch emptyBatch()
    {
        std::lock_guard lock(m_mutex);
        if (m_stored.empty())
            return {};
        RowBatch batch = std::move(m_stored.back());
        m_stored.pop_back();
        return batch;
    }
    void finish(std::exception_ptr failure = nullptr)
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_failure = failure;
        m_rowsWaiting.notify_one();
    }

    // On the writing side; false at the end of the rows. Rethrows the
    // reading side's failure.
    bool pop(RowBatch &batch)
    {
        std::unique_lock lock(m_mutex);
        m_rowsWaiting.wait(lock, [&] { return !m_batches.empty() || m_finished; });
        if (m_batches.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return false;
        }
        batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_roomLeft.notify_one();
        return true;
    }
    void stored(RowBatch &&batch)
    {
        // A batch grown past its bound by one large value keeps none of that room.
        if (batch.byteCount() > batchBytes)
            batch = RowBatch();
        else
            batch.clear();
        std::lock_guard lock(m_mutex);
        m_stored.push_back(std::move(batch));
    }
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_roomLeft.notify_one();
    }

private:
    static constexpr size_t maxBatches = 8;
    std::mutex m_mutex;
    std::condition_variable m_roomLeft, m_rowsWaiting;
    std::deque<RowBatch> m_batches;
    std::vector<RowBatch> m_stored;
    bool m_finished = false, m_stopped = false;
    std::exception_ptr m_failure;
};

struct Stopped
{
};

qint64 readInto(JetSource &source, const SourceTable &table, RowPipe &pipe)
{
    RowBatch batch = pipe.emptyBatch();
    const qint64 count = source.readRows(table, [&](const std::vector<Cell> &row) {
        batch.append(row);
        if (batch.rowCount() < RowPipe::batchRows && batch.byteCount() < RowPipe::batchBytes)
            return;
        if (!pipe.push(std::move(batch)))
            throw Stopped();
        batch = pipe.emptyBatch();
    });
    if (batch.rowCount() > 0)
        pipe.push(std::move(batch));
    return count;
}

qint64 copyRows(JetSource &source, const SourceTable &table, ImportTarget &target, Progress &progress)
{
    RowPipe pipe;
    qint64 read = 0;
    std::thread reader([&] {
        try {
            read = readInto(source, table, pipe);
            pipe.finish();
        } catch (const Stopped &) {
            pipe.finish();
        } catch (...) {
            pipe.finish(std::current_exception());
        }
    });
    try {
        RowBatch batch;
        while (pipe.pop(batch)) {
            target.insertRows(batch);
            progress.rowsDone(qint64(batch.rowCount()));
            pipe.stored(std::move(batch));
        }
    } catch (...) {
        pipe.stop();
        reader.join();
        throw;
    }
    reader.join();
    return read;
}

}  // namespace

std::vector<TableOutcome> importTables(JetSource &source, ImportTarget &target, Progress &progress)
{
    std::vector<TableOutcome> outcomes;
    for (const SourceTable &table : source.tables()) {
        TableOutcome outcome{table.design.name, table.declaredRows};
        progress.startTable(table.design.name, table.declaredRows);
        target.createTable(table.design);
        outcome.rowsRead = copyRows(source, table, target, progress);
        target.createIndexes(table.design);
        outcome.rowsWritten = target.rowCount(table.design.name);
        progress.endTable();
        outcomes.push_back(outcome);
    }
    return outcomes;
}

namespace {

QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - int(text.toUcs4().size())), QLatin1Char(' '));
}

}  // namespace

void printSummary(QTextStream &out, const std::vector<TableOutcome> &outcomes, const std::vector<Relationship> &relationships)
{
    int width = 5;
    for (const TableOutcome &outcome : outcomes)
        width = std::max(width, int(outcome.name.toUcs4().size()));
    out << padded(QStringLiteral("table"), width) << "  in file  rows read  rows written  equal\n";
    for (const TableOutcome &outcome : outcomes) {
        out << padded(outcome.name, width) << "  " << qSetFieldWidth(7) << outcome.declaredRows << qSetFieldWidth(0)
            << "  " << qSetFieldWidth(9) << outcome.rowsRead << qSetFieldWidth(0) << "  " << qSetFieldWidth(12)
            << outcome.rowsWritten << qSetFieldWidth(0) << "  " << (outcome.complete() ? "yes" : "NO") << '\n';
    }
    if (relationships.empty())
        return;
    out << "relationships (listed, not enforced):\n";
    for (const Relationship &relationship : relationships) {
        out << "  " << relationship.name << ": " << relationship.table << " (" << relationship.columns.join(QStringLiteral(", "))
            << ") -> " << relationship.referencedTable << " (" << relationship.referencedColumns.join(QStringLiteral(", "))
            << ")\n";
    }
}
