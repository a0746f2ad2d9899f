#include "Importer.h"

#include "Exceptions.h"

#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

Progress::Progress(bool onTerminal, FILE *standardError) : m_onTerminal(onTerminal), m_out(standardError) {}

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

RowsRead readInto(JetSource &source, const SourceTable &table, RowPipe &pipe)
{
    RowBatch batch = pipe.emptyBatch();
    const RowsRead read = source.readRows(table, [&](const std::vector<Cell> &row) {
        batch.append(row);
        if (batch.rowCount() < RowPipe::batchRows && batch.byteCount() < RowPipe::batchBytes)
            return;
        if (!pipe.push(std::move(batch)))
            throw Stopped();
        batch = pipe.emptyBatch();
    });
    if (batch.rowCount() > 0)
        pipe.push(std::move(batch));
    return read;
}

RowsRead copyRows(JetSource &source, const SourceTable &table, ImportTarget &target, Progress &progress)
{
    RowPipe pipe;
    RowsRead read;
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

namespace {

// A target's refusal named by the source's table (and index): the target's
// own words name only what it was asked to make.
template <typename Step>
void inTable(const SourceTable &table, const QString &index, Step step)
{
    try {
        step();
    } catch (const EError &error) {
        const QString where = index.isEmpty() ? QStringLiteral("table \"%1\"").arg(table.sourceName)
                                              : QStringLiteral("table \"%1\", index \"%2\"").arg(table.sourceName, index);
        throw EError(QStringLiteral("%1: %2").arg(where, error.message()));
    }
}

}  // namespace

void nameIndexes(std::vector<TableDesign *> tables)
{
    QSet<QString> taken;
    for (const TableDesign *table : tables)
        taken.insert(table->name.toCaseFolded());
    for (TableDesign *table : tables) {
        for (IndexDesign &index : table->indexes) {
            const QString base = table->name + QLatin1Char('_') + index.name;
            QString name = base;
            for (int number = 2; taken.contains(name.toCaseFolded()); ++number)
                name = base + QLatin1Char('_') + QString::number(number);
            taken.insert(name.toCaseFolded());
            index.storedName = name;
        }
    }
}

std::vector<TableOutcome> importTables(JetSource &source, ImportTarget &target, Progress &progress)
{
    std::vector<TableDesign> designs;
    for (const SourceTable &table : source.tables())
        designs.push_back(table.design);
    std::vector<TableDesign *> named;
    for (TableDesign &design : designs)
        named.push_back(&design);
    nameIndexes(named);

    std::vector<TableOutcome> outcomes;
    for (size_t number = 0; number < designs.size(); ++number) {
        const SourceTable &table = source.tables()[number];
        const TableDesign &design = designs[number];
        TableOutcome outcome;
        outcome.name = design.name;
        outcome.sourceName = table.sourceName;
        outcome.declaredRows = table.declaredRows;
        outcome.keysLeftBehind = table.keysLeftBehind;
        progress.startTable(design.name, table.declaredRows);
        inTable(table, {}, [&] { target.createTable(design); });
        const RowsRead read = copyRows(source, table, target, progress);
        outcome.rowsRead = read.rows;
        if (!target.keepsNegativeZero())
            outcome.negativeZerosLost = read.negativeZeros;
        for (const IndexDesign &index : design.indexes) {
            TableDesign one = design;
            one.indexes = {index};
            inTable(table, index.name, [&] { target.createIndexes(one); });
        }
        outcome.rowsWritten = target.rowCount(design.name);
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

void printSummary(QTextStream &out, const std::vector<TableOutcome> &outcomes, const QStringList &linkedTables,
                  const std::vector<Relationship> &relationships)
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
    for (const TableOutcome &outcome : outcomes) {
        if (outcome.name != outcome.sourceName)
            out << "table " << outcome.sourceName << " imported as " << outcome.name << '\n';
    }
    const bool anyLeft = std::any_of(outcomes.begin(), outcomes.end(), [](const TableOutcome &o) { return o.leftBehind(); });
    if (anyLeft) {
        out << "LEFT BEHIND (the rows are all there; this is not):\n";
        for (const TableOutcome &outcome : outcomes) {
            if (!outcome.keysLeftBehind.isEmpty())
                out << "  " << outcome.name << ": its primary key and indexes could not be read (" << outcome.keysLeftBehind
                    << "); the table has none\n";
            if (outcome.negativeZerosLost > 0)
                out << "  " << outcome.name << ": " << outcome.negativeZerosLost
                    << " values -0 stored as 0 (an SQLite file keeps no negative zero)\n";
        }
    }
    if (!linkedTables.isEmpty())
        out << "linked tables, not imported (their rows are in another file): " << linkedTables.join(QStringLiteral(", ")) << '\n';
    if (relationships.empty())
        return;
    out << "relationships (listed, not enforced):\n";
    for (const Relationship &relationship : relationships) {
        out << "  " << relationship.name << ": " << relationship.table << " (" << relationship.columns.join(QStringLiteral(", "))
            << ") -> " << relationship.referencedTable << " (" << relationship.referencedColumns.join(QStringLiteral(", "))
            << ")\n";
    }
}
