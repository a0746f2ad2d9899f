#include "DataSet.h"

#include "Connection.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "FieldValues.h"
#include "Engine.h"
#include "RowBuffer.h"
#include "WriteStep.h"

#include <QDeadlineTimer>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Rows enough to fill a maximised grid, read before a window shows.
constexpr int firstScreenRows = 256;
constexpr int announceMilliseconds = 25;

// Called while `cause` is being handled. A rollback that fails as well is
// told together with the failure that made it necessary.
void rollbackAfter(WriteStep &step, const std::exception_ptr &cause)
{
    try {
        step.rollback();
    } catch (const EDatabaseError &rollbackError) {
        QString causeText;
        try {
            std::rethrow_exception(cause);
        } catch (const EAbort &) {
        } catch (const EError &error) {
            causeText = error.message() + u'\n';
        } catch (...) {
        }
        throw EDatabaseError(causeText + rollbackError.message());
    }
}

bool sameStoredValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a.typeId() == b.typeId() && a == b;
}

}  // namespace

TDataSet::TDataSet(QObject *owner, const QString &name) : TComponent(owner, name) {}

TDataSet::~TDataSet()
{
    if (!m_connection)
        return;
    m_connection->removeStream(this);
    releaseStream();
    m_connection->detach(this);
}

void TDataSet::setConnection(TADOConnection *connection)
{
    if (connection == m_connection)
        return;
    Close();
    if (m_connection)
        m_connection->detach(this);
    m_connection = connection;
    if (m_connection)
        m_connection->attach(this);
}

// An open that fails is remembered, so that the dataset can be opened again
// later (see reopenIfWanted); views learn of it through stateChanged.
void TDataSet::setActive(bool on)
{
    m_openWanted = on;
    if (on == Active())
        return;
    if (!on)
        return closeRows();
    try {
        openRows();
    } catch (...) {
        Q_EMIT stateChanged();
        throw;
    }
}

void TDataSet::reopenIfWanted()
{
    if (awaitingReopen())
        openRows();
}

// --- Opening and closing ------------------------------------------------

// Throws EDatabaseError and stays inactive when the rows cannot be read.
void TDataSet::openRows()
{
    takeReading(readFirstRows(SnapshotScheduler::Which::Current));
    m_fields.reset(this, m_defs);
    m_state = TDataSetState::dsBrowse;
    m_current = clampedRow(0);
    Q_EMIT rowsReset();
    Q_EMIT stateChanged();
    Q_EMIT currentRowChanged(m_current);
}

// A pending edit is dropped without events, and so are the rows still to come.
void TDataSet::closeRows()
{
    dropStream();
    clearEditBuffer();
    m_state = TDataSetState::dsInactive;
    m_buffer.reset();
    m_unannouncedRows = 0;
    m_readFailure.clear();
    m_defs.clear();
    m_fields.clear();
    m_current = -1;
    Q_EMIT rowsReset();
    Q_EMIT stateChanged();
    Q_EMIT currentRowChanged(m_current);
}

// The first screenful at once; the connection reads the rest. A table read
// whole by then leaves no snapshot open behind it.
TDataSet::Reading TDataSet::readFirstRows(SnapshotScheduler::Which which)
{
    TADOConnection &connection = openConnection();
    Reading reading;
    reading.rows = std::make_unique<RowBuffer>();
    if (streamsRows())
        reading.snapshot = connection.snapshot(which);
    if (!reading.snapshot) {
        readAll(*reading.rows, reading.defs);
        return reading;
    }
    bool whole = false;
    {
        const std::lock_guard reader(reading.snapshot->readerLock());
        reading.stream = openStream(reading.snapshot->reader(), *reading.rows, reading.defs);
        whole = !reading.stream || reading.stream->readSlice(firstScreenRows, QDeadlineTimer(QDeadlineTimer::Forever));
    }
    if (whole) {
        reading.endStream();
        reading.snapshot.reset();
    }
    return reading;
}

TDataSet::Reading::Reading() = default;
TDataSet::Reading::Reading(Reading &&) noexcept = default;
TDataSet::Reading &TDataSet::Reading::operator=(Reading &&) noexcept = default;

TDataSet::Reading::~Reading()
{
    endStream();
}

void TDataSet::Reading::endStream()
{
    if (!stream)
        return;
    if (!snapshot)
        return stream.reset();
    const std::lock_guard reader(snapshot->readerLock());
    stream.reset();
}

// The views read the row count afresh from the rowsReset that follows.
void TDataSet::takeReading(Reading reading)
{
    dropStream();
    m_unannouncedRows = 0;
    m_announced.start();
    m_buffer = std::move(reading.rows);
    m_defs = std::move(reading.defs);
    m_readFailure.clear();
    m_snapshot = std::move(reading.snapshot);
    m_stream = std::move(reading.stream);
    if (m_stream)
        m_connection->addStream(this);
}

std::unique_ptr<RowStream> TDataSet::openStream(Engine &, RowBuffer &, std::vector<FieldDef> &)
{
    return nullptr;
}

// A failure keeps the rows read before it and ends the stream. Views hear
// of the rows at once, or with Periodically every 25 ms: each announcement
// repaints a grid, and a grid's row header takes the new rows in at a cost
// that grows with them, so that a few at a time keep the event loop free.
bool TDataSet::readSlice(const QDeadlineTimer &deadline, int maxRows, Announce announce)
{
    if (takeThreadRows())
        return true;
    const int before = rowCount();
    bool ended = false;
    try {
        m_stream->setBuffer(*m_buffer);
        const std::lock_guard reader(m_snapshot->readerLock());
        ended = m_stream->readSlice(maxRows, deadline);
    } catch (const EError &error) {
        m_readFailure = error.message();
    }
    m_unannouncedRows += rowCount() - before;
    return endSlice(ended, announce);
}

bool TDataSet::endSlice(bool ended, Announce announce)
{
    const bool over = ended || !m_readFailure.isEmpty();
    if (over || announce == Announce::Now || m_announced.hasExpired(announceMilliseconds))
        announceRows();
    if (over)
        dropStream();
    if (!m_readFailure.isEmpty())
        throw EDatabaseError(DbTexts::tableNotReadWhole(sourceName(), m_readFailure));
    return ended;
}

bool TDataSet::readStreamSlice(const QDeadlineTimer &deadline)
{
    return readSlice(deadline, std::numeric_limits<int>::max(), Announce::Periodically);
}

SnapshotStream::ThreadRead TDataSet::threadRead()
{
    if (!m_stream || !m_snapshot || !m_stream->readsOnAnyThread())
        return {};
    return {m_stream.get(), &m_snapshot->readerLock(), m_buffer->kinds()};
}

void TDataSet::takeBatch(RowBatch batch)
{
    adoptBatch(std::move(batch), Announce::Periodically);
}

bool TDataSet::takeThreadRows()
{
    if (!m_stream || !m_connection)
        return !m_stream;
    for (RowBatch &batch : m_connection->holdStream(this)) {
        if (!m_stream)
            break;
        adoptBatch(std::move(batch), Announce::Now);
    }
    return !m_stream;
}

// Only the event loop touches the dataset's rows: a batch is appended here.
bool TDataSet::adoptBatch(RowBatch batch, Announce announce)
{
    if (!m_stream || !batch.rows)
        return !m_stream;
    m_buffer->appendRows(*batch.rows);
    m_unannouncedRows += batch.rows->rowCount();
    if (batch.failure) {
        try {
            std::rethrow_exception(batch.failure);
        } catch (const EError &error) {
            m_readFailure = error.message();
        } catch (...) {
            dropStream();
            throw;
        }
    }
    return endSlice(batch.ended, announce);
}

// The rows not yet announced are the last ones.
void TDataSet::announceRows()
{
    m_announced.start();
    const int count = std::exchange(m_unannouncedRows, 0);
    if (count > 0)
        Q_EMIT rowsAppended(rowCount() - count, rowCount() - 1);
}

void TDataSet::readRest()
{
    while (m_stream)
        readSlice(QDeadlineTimer(QDeadlineTimer::Forever), std::numeric_limits<int>::max(), Announce::Now);
    announceRows();
}

void TDataSet::readUpTo(int row)
{
    while (m_stream && row >= rowCount())
        readSlice(QDeadlineTimer(QDeadlineTimer::Forever), row - rowCount() + firstScreenRows, Announce::Now);
    announceRows();
}

// The reader's thread lets go of the stream before it goes.
void TDataSet::dropStream()
{
    if (!m_stream)
        return;
    if (m_connection)
        m_connection->removeStream(this);
    releaseStream();
    m_snapshot.reset();
    Q_EMIT readingEnded();
}

void TDataSet::releaseStream()
{
    if (!m_stream)
        return;
    if (!m_snapshot)
        return m_stream.reset();
    const std::lock_guard reader(m_snapshot->readerLock());
    m_stream.reset();
}

void TDataSet::finishReading(ReadScope scope)
{
    if (scope == ReadScope::Snapshot && m_connection)
        m_connection->finishStreams(this);
    else
        readRest();
    checkReadWhole();
}

void TDataSet::checkReadWhole() const
{
    if (!m_readFailure.isEmpty())
        throw EDatabaseError(DbTexts::partlyReadTable(sourceName()));
}

void TDataSet::connectionGone()
{
    if (Active())
        closeRows();
    m_connection = nullptr;
}

TADOConnection &TDataSet::openConnection()
{
    if (!m_connection)
        throw EDatabaseError(DbTexts::noConnection(Name()));
    m_connection->Open();
    return *m_connection;
}

void TDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(DbTexts::notActive(Name()));
}

void TDataSet::checkCanModify() const
{
    if (!CanModify())
        throw EDatabaseError(DbTexts::readOnlyDataSet(Name()));
}

// Re-reads, in a new snapshot, and keeps the row index where it can; the
// old rows stay when the read fails. Rows of the old read still to come are
// not wanted and are dropped; another dataset's stream goes on in the
// snapshot it began in. A dataset whose open failed is opened. A file replaced under the
// connection is said once, then followed (see
// TADOConnection::followFileAtPath).
void TDataSet::Refresh()
{
    if (awaitingReopen())
        return openRows();
    checkActive();
    openConnection().followFileAtPath();
    checkBrowseMode();
    const bool wasReading = reading();
    dropStream();
    Reading reading;
    try {
        reading = readFirstRows(SnapshotScheduler::Which::Fresh);
        readUpTo(reading, m_current);
    } catch (const EError &error) {
        if (wasReading)
            m_readFailure = error.message();
        throw;
    }
    const bool sameFields = reading.defs.size() == m_defs.size()
        && std::equal(reading.defs.begin(), reading.defs.end(), m_defs.begin(), [](const FieldDef &a, const FieldDef &b) {
               return a.name == b.name && a.type == b.type && a.size == b.size;
           });
    takeReading(std::move(reading));
    if (!sameFields)
        m_fields.reset(this, m_defs);
    m_current = clampedRow(m_current);
    Q_EMIT rowsReset();
    Q_EMIT currentRowChanged(m_current);
}

// Before the rows are shown: a failure leaves the dataset as it was.
void TDataSet::readUpTo(Reading &reading, int row)
{
    while (reading.stream && row >= reading.rows->rowCount()) {
        bool ended = false;
        {
            const std::lock_guard reader(reading.snapshot->readerLock());
            ended = reading.stream->readSlice(row - reading.rows->rowCount() + firstScreenRows,
                                              QDeadlineTimer(QDeadlineTimer::Forever));
        }
        if (ended) {
            reading.endStream();
            reading.snapshot.reset();
        }
    }
}

// --- Navigation ---------------------------------------------------------

void TDataSet::First()
{
    moveTo(0);
}

void TDataSet::Prior()
{
    moveTo(m_current - 1);
}

void TDataSet::Next()
{
    moveTo(m_current + 1);
}

void TDataSet::Last()
{
    checkActive();
    finishReading(ReadScope::ThisDataSet);
    moveTo(rowCount() - 1);
}

void TDataSet::MoveBy(int distance)
{
    moveTo(m_current + distance);
}

// The target is a row as the caller saw them; a pending insert dropped on
// the way shifts the rows below it up by one.
void TDataSet::moveTo(int row)
{
    checkActive();
    const int pendingInsert = m_state == TDataSetState::dsInsert ? m_insertRow : -1;
    const int rowsBefore = rowCount();
    checkBrowseMode();
    readUpTo(row);
    if (pendingInsert >= 0 && rowCount() < rowsBefore && row > pendingInsert)
        --row;
    setCurrent(clampedRow(row));
}

void TDataSet::checkBrowseMode()
{
    if (!isEditing())
        return;
    // Text still being typed into a control belongs to the row being left.
    runUpdateRecordHandlers();
    if (Modified())
        Post();
    else
        Cancel();
}

void TDataSet::setCurrent(int row)
{
    if (row == m_current)
        return;
    m_current = row;
    Q_EMIT currentRowChanged(row);
}

int TDataSet::clampedRow(int row) const
{
    const int rows = rowCount();
    return rows == 0 ? -1 : std::clamp(row, 0, rows - 1);
}

bool TDataSet::Bof() const
{
    return m_current <= 0;
}

bool TDataSet::Eof() const
{
    if (reading())
        return false;
    return m_current < 0 || m_current >= rowCount() - 1;
}

bool TDataSet::IsEmpty() const
{
    return rowCount() == 0;
}

int TDataSet::RecordCount() const
{
    return storedRowCount();
}

int TDataSet::RecNo() const
{
    return m_current + 1;
}

// --- Editing ------------------------------------------------------------

void TDataSet::Insert()
{
    beginInsert(InsertPlace::BeforeCurrent);
}

void TDataSet::Append()
{
    beginInsert(InsertPlace::AtEnd);
}

// Signals: rowInserted, stateChanged, currentRowChanged.
void TDataSet::beginInsert(InsertPlace place)
{
    checkActive();
    checkCanModify();
    checkBrowseMode();
    if (place == InsertPlace::AtEnd)
        finishReading(ReadScope::ThisDataSet);
    const int row = place == InsertPlace::AtEnd || m_current < 0 ? storedRowCount() : m_current;
    m_editValues.assign(m_defs.size(), QVariant());
    m_editChanged.assign(m_defs.size(), false);
    m_insertRow = row;
    m_state = TDataSetState::dsInsert;
    m_current = row;
    Q_EMIT rowInserted(row);
    Q_EMIT stateChanged();
    Q_EMIT currentRowChanged(row);
}

// An empty dataset has no row to edit: it appends one.
void TDataSet::Edit()
{
    checkActive();
    checkCanModify();
    if (isEditing())
        return;
    if (storedRowCount() == 0)
        return Append();
    const int position = positionOf(m_current);
    m_editValues.clear();
    for (int column = 0; column < int(m_defs.size()); ++column)
        m_editValues.push_back(storedValue(position, column));
    m_editChanged.assign(m_defs.size(), false);
    m_state = TDataSetState::dsEdit;
    Q_EMIT stateChanged();
}

bool TDataSet::Modified() const
{
    return std::find(m_editChanged.begin(), m_editChanged.end(), true) != m_editChanged.end();
}

// Nothing to post outside edit and insert. No stream is waited for: the
// write goes to the writing connection (where a reader keeps writers out,
// the streams end first, see TADOConnection::prepareWrite), and the row
// stored replaces the one in memory. A table that could not be read whole
// takes no store. BeforePost and the write are one step against other
// programs: a transaction begun before the handler holds the write lock
// until the row is written, so what the handler checked (an order the
// detail belongs to) cannot be deleted in between. A handler or the write
// that throws rolls it back and leaves the row being edited, with its
// changes; a before-handler may also end the edit itself (Cancel) before it
// aborts. AfterPost runs after the commit, with no lock held, once the
// dataset is back in browse, and may use it freely.
void TDataSet::Post()
{
    checkActive();
    runUpdateRecordHandlers();
    if (!isEditing())
        return;
    openConnection().prepareWrite(this);
    checkReadWhole();
    const std::optional<StoredRow> stored = checkAndWriteInOneStep();
    if (!stored)
        return;
    applyStoredRow(*stored);
    finishPost();
    fire(AfterPost);
}

// What the clerk typed, as the refusals name it: the changed fields, or
// every field given where none was changed.
QString TDataSet::typedValuesText() const
{
    QStringList changed, given;
    for (size_t column = 0; column < m_defs.size(); ++column) {
        const QString text = displayTextOf(m_defs[column], m_editValues[column]);
        const QString named = DbTexts::fieldValue(m_defs[column].name, text);
        if (m_editChanged[column])
            changed << named;
        if (!m_editValues[column].isNull())
            given << named;
    }
    return (changed.isEmpty() ? given : changed).join(QStringLiteral("、"));
}

// A step that cannot begin or take its lock again (the file locked by
// another program, say) is told with the row it was for.
EDatabaseError TDataSet::refusedBeforeTheWrite(const EDatabaseError &error) const
{
    return EDatabaseError(DbTexts::storeRefused(sourceName(), typedValuesText(), error.message()), error.details());
}

// Inside a transaction the caller began, the write simply joins it. A
// handler that asked the user something let the lock go meanwhile (see
// UserWait); the write takes it again. What such a handler checked before
// asking is not held for the write: the details window's check asks only
// when it refuses.
std::optional<TDataSet::StoredRow> TDataSet::checkAndWriteInOneStep()
{
    std::optional<WriteStep> step;
    try {
        step.emplace(openConnection().engine(), WriteStep::Kind::Store);
    } catch (const EDatabaseError &error) {
        throw refusedBeforeTheWrite(error);
    }
    try {
        fire(BeforePost);
        std::optional<StoredRow> stored;
        if (isEditing()) {
            try {
                step->retake();
            } catch (const EDatabaseError &error) {
                throw refusedBeforeTheWrite(error);
            }
            stored = writePendingRow();
        }
        step->commit();
        return stored;
    } catch (...) {
        rollbackAfter(*step, std::current_exception());
        throw;
    }
}

TDataSet::StoredRow TDataSet::writePendingRow()
{
    const std::vector<QVariant> values = editValuesInStorageForm();
    if (m_state == TDataSetState::dsInsert)
        return {StoredRow::Kind::Inserted, m_insertRow, writeInsert(values, m_editChanged)};
    const int position = positionOf(m_current);
    const std::vector<bool> changed = columnsChangedAt(position, values);
    if (std::find(changed.begin(), changed.end(), true) == changed.end())
        return {StoredRow::Kind::Unchanged, position, {}};
    return {StoredRow::Kind::Updated, position, writeUpdate(position, values, changed)};
}

void TDataSet::applyStoredRow(const StoredRow &row)
{
    if (row.kind == StoredRow::Kind::Inserted)
        m_buffer->insertRow(row.position, row.values);
    else if (row.kind == StoredRow::Kind::Updated)
        m_buffer->updateRow(row.position, row.values);
}

// Signals: rowChanged, stateChanged.
void TDataSet::finishPost()
{
    clearEditBuffer();
    m_state = TDataSetState::dsBrowse;
    Q_EMIT rowChanged(m_current);
    Q_EMIT stateChanged();
}

void TDataSet::Cancel()
{
    if (m_state == TDataSetState::dsEdit)
        cancelEdit();
    else if (m_state == TDataSetState::dsInsert)
        cancelInsert();
}

// Signals: rowChanged, stateChanged.
void TDataSet::cancelEdit()
{
    clearEditBuffer();
    m_state = TDataSetState::dsBrowse;
    Q_EMIT rowChanged(m_current);
    Q_EMIT stateChanged();
}

// Signals: rowRemoved, stateChanged, currentRowChanged.
void TDataSet::cancelInsert()
{
    const int row = m_insertRow;
    clearEditBuffer();
    m_state = TDataSetState::dsBrowse;
    m_current = clampedRow(row);
    Q_EMIT rowRemoved(row);
    Q_EMIT stateChanged();
    Q_EMIT currentRowChanged(m_current);
}

void TDataSet::clearEditBuffer()
{
    m_insertRow = -1;
    m_editValues.clear();
    m_editChanged.clear();
}

// A pending insert is dropped with no delete events. An edit in progress
// is dropped first, so the delete events see the row as stored. No stream
// is waited for, as for a store; a table that could not be read whole takes
// no delete.
void TDataSet::Delete()
{
    checkActive();
    if (m_state == TDataSetState::dsInsert)
        return cancelInsert();
    openConnection().prepareWrite(this);
    checkReadWhole();
    if (storedRowCount() == 0)
        throw EDatabaseError(DbTexts::emptyDataSet(Name()));
    checkCanModify();
    Cancel();
    fire(BeforeDelete);
    deleteInOneStep();
}

// The removal and what AfterDelete writes until it first asks the user
// something (the box commits, see UserWait) or returns are one transaction,
// so a row never goes without what its handler removes with it. A failure
// before that commit rolls all of it back and puts the row back where it
// was; after it, the delete stands. Inside a transaction the caller began,
// everything simply joins it.
void TDataSet::deleteInOneStep()
{
    WriteStep step(openConnection().engine(), WriteStep::Kind::Delete);
    RemovedRow removed;
    try {
        removed = deleteCurrentRow();
    } catch (...) {
        rollbackAfter(step, std::current_exception());
        throw;
    }
    try {
        fire(AfterDelete);
        step.commit();
    } catch (...) {
        if (!step.own())
            throw;
        const bool undone = step.uncommitted();
        rollbackAfter(step, std::current_exception());
        if (!undone)
            rethrowAsAfterACommittedDelete();
        restoreRow(removed);
        rethrowAsUndoneDelete();
    }
}

// The delete was committed (its count shown); what failed came after it,
// and must not read as a refused store.
void TDataSet::rethrowAsAfterACommittedDelete()
{
    try {
        throw;
    } catch (const EAbort &) {
        throw;
    } catch (const EError &error) {
        throw EDatabaseError(DbTexts::failedAfterCommittedDelete() + u'\n' + error.message(), error.details());
    }
}

// Called while the cause is being handled; the silent abort stays silent.
void TDataSet::rethrowAsUndoneDelete()
{
    try {
        throw;
    } catch (const EAbort &) {
        throw;
    } catch (const EError &error) {
        throw EDatabaseError(DbTexts::deleteUndone(error.message()));
    }
}

// Signals: rowRemoved, currentRowChanged.
TDataSet::RemovedRow TDataSet::deleteCurrentRow()
{
    checkActive();
    if (storedRowCount() == 0)
        throw EDatabaseError(DbTexts::emptyDataSet(Name()));
    const RemovedRow removed{m_current, positionOf(m_current), m_buffer->row(positionOf(m_current))};
    writeDelete(removed.position);
    m_buffer->removeRow(removed.position);
    m_current = clampedRow(removed.row);
    Q_EMIT rowRemoved(removed.row);
    Q_EMIT currentRowChanged(m_current);
    return removed;
}

// Signals: rowInserted, currentRowChanged.
void TDataSet::restoreRow(const RemovedRow &removed)
{
    if (!Active())
        return;
    Cancel();
    m_buffer->insertRow(removed.position, removed.values);
    m_current = removed.row;
    Q_EMIT rowInserted(removed.row);
    Q_EMIT currentRowChanged(m_current);
}

std::vector<QVariant> TDataSet::writeInsert(const std::vector<QVariant> &, const std::vector<bool> &)
{
    throw EDatabaseError(DbTexts::readOnlyDataSet(Name()));
}

std::vector<QVariant> TDataSet::writeUpdate(int, const std::vector<QVariant> &, const std::vector<bool> &)
{
    throw EDatabaseError(DbTexts::readOnlyDataSet(Name()));
}

void TDataSet::writeDelete(int)
{
    throw EDatabaseError(DbTexts::readOnlyDataSet(Name()));
}

void TDataSet::addUpdateRecordHandler(QObject *owner, std::function<void()> handler)
{
    m_updateRecordHandlers.emplace_back(owner, std::move(handler));
}

void TDataSet::removeUpdateRecordHandlers(QObject *owner)
{
    std::erase_if(m_updateRecordHandlers, [owner](const auto &entry) { return entry.first == owner; });
}

// A handler may remove handlers while it runs.
void TDataSet::runUpdateRecordHandlers()
{
    const auto handlers = m_updateRecordHandlers;
    for (const auto &entry : handlers)
        entry.second();
}

void TDataSet::fire(const TDataSetNotifyEvent &event)
{
    if (event)
        event(this);
}

// --- Values -------------------------------------------------------------

int TDataSet::storedRowCount() const
{
    return m_buffer ? m_buffer->rowCount() : 0;
}

int TDataSet::rowCount() const
{
    return storedRowCount() + (m_state == TDataSetState::dsInsert ? 1 : 0);
}

bool TDataSet::isPendingInsertRow(int row) const
{
    return m_state == TDataSetState::dsInsert && row == m_insertRow;
}

int TDataSet::positionOf(int row) const
{
    if (m_state != TDataSetState::dsInsert || row < m_insertRow)
        return row;
    return row == m_insertRow ? -1 : row - 1;
}

QVariant TDataSet::storedValue(int position, int column) const
{
    return fieldFormOf(m_defs[size_t(column)], m_buffer->value(position, column));
}

std::optional<std::vector<QVariant>> TDataSet::readStoredRow(int position)
{
    return m_buffer->row(position);
}

std::optional<std::vector<QVariant>> TDataSet::rereadCurrentRow()
{
    checkActive();
    const int position = positionOf(m_current);
    if (position < 0)
        return std::nullopt;
    openConnection().prepareStatement();
    if (const std::optional<std::vector<QVariant>> row = readStoredRow(position)) {
        m_buffer->updateRow(position, *row);
        Q_EMIT rowChanged(m_current);
        std::vector<QVariant> values(m_defs.size());
        for (size_t column = 0; column < m_defs.size(); ++column)
            values[column] = fieldFormOf(m_defs[column], (*row)[column]);
        return values;
    }
    if (m_state == TDataSetState::dsEdit)
        cancelEdit();
    const int removed = m_current;
    m_buffer->removeRow(position);
    m_current = clampedRow(removed);
    Q_EMIT rowRemoved(removed);
    Q_EMIT currentRowChanged(m_current);
    return std::nullopt;
}

QVariant TDataSet::cellValue(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= int(m_defs.size()))
        return QVariant();
    if (isEditing() && row == m_current)
        return m_editValues[size_t(column)];
    return storedValue(positionOf(row), column);
}

bool TDataSet::cellHoldsBytes(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= int(m_defs.size()))
        return false;
    if (isEditing() && row == m_current)
        return m_editValues[size_t(column)].typeId() == QMetaType::QByteArray;
    const int position = positionOf(row);
    switch (m_buffer->kind(column)) {
    case StorageKind::Blob: return !m_buffer->isNull(position, column);
    case StorageKind::Mixed: return m_buffer->value(position, column).typeId() == QMetaType::QByteArray;
    default: return false;
    }
}

QString TDataSet::cellText(int row, int column) const
{
    if (column < 0 || column >= int(m_defs.size()))
        return {};
    return displayTextOf(m_defs[size_t(column)], cellValue(row, column));
}

QVariant TDataSet::currentValue(int column) const
{
    return cellValue(m_current, column);
}

// A browse dataset goes into edit first; the value is converted before
// anything changes. Signals: rowChanged.
void TDataSet::setCurrentValue(int column, const QVariant &value)
{
    checkActive();
    if (column < 0 || column >= int(m_defs.size()))
        throw EDatabaseError(DbTexts::fieldIndexOutOfRange(column, int(m_defs.size())));
    const QVariant converted = coercedFieldValue(m_defs[size_t(column)], value);
    if (!isEditing())
        Edit();
    m_editValues[size_t(column)] = converted;
    m_editChanged[size_t(column)] = true;
    Q_EMIT rowChanged(m_current);
}

std::vector<QVariant> TDataSet::editValuesInStorageForm() const
{
    std::vector<QVariant> values;
    values.reserve(m_editValues.size());
    for (const QVariant &value : m_editValues)
        values.push_back(storageFormOf(value));
    return values;
}

// Assigned columns whose value differs from the one read.
std::vector<bool> TDataSet::columnsChangedAt(int position, const std::vector<QVariant> &values) const
{
    std::vector<bool> changed(values.size(), false);
    for (size_t column = 0; column < values.size(); ++column)
        changed[column] = m_editChanged[column] && !sameStoredValue(values[column], m_buffer->value(position, int(column)));
    return changed;
}
