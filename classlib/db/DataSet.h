#pragma once

#include "Component.h"
#include "Connection.h"
#include "Field.h"
#include "Snapshot.h"

#include <QElapsedTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EDatabaseError;
class QDeadlineTimer;
class Engine;
class RowBuffer;
class RowStream;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet *)>;

// A dataset holding the rows read at Open in a compact column buffer, plus the
// rows stored through it since. The current row, its values and the state are
// owned here; grids and navigators only follow the signals.
//
// A table's rows stream in: Open reads the first screenful, the connection
// reads the rest on a thread of the reader's own, in a snapshot on a reader
// of its own that the tables opened meanwhile share; the rows the thread
// read come to this dataset's buffer on the event loop, which alone touches
// it. Stores, deletes
// and queries go to the writing connection and wait for no stream; the
// clerk's own changes apply to the rows in memory. Only what needs every
// row of this table (Last, Append, the grid's Ctrl+End) finishes its stream
// first, through finishReading; a refresh drops it and reads in a new
// snapshot. Until the end the rows read so far are the rows.
//
// Every write goes through Post or Delete, which fire the before and after
// events around it. A before-event that throws (EAbort included) abandons the
// operation and leaves the dataset as it was; after-events run only when the
// write succeeded. Errors are thrown, never shown.
class TDataSet : public TComponent, private ConnectionClient, private SnapshotStream
{
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr, const QString &name = {});
    ~TDataSet() override;

    TADOConnection *Connection() const { return m_connection; }
    void setConnection(TADOConnection *connection);

    bool Active() const { return m_state != TDataSetState::dsInactive; }
    void setActive(bool on);
    void Open() { setActive(true); }
    void Close() { setActive(false); }
    TDataSetState State() const { return m_state; }
    // Inactive although it was last asked to open: its open failed.
    bool awaitingReopen() const { return m_openWanted && !Active(); }
    // Opens a dataset awaiting it; nothing otherwise. Throws EDatabaseError.
    void reopenIfWanted();

    // Navigation: a pending edit is posted when modified and cancelled otherwise.
    void First();
    void Prior();
    void Next();
    void Last();
    void MoveBy(int distance);
    void moveTo(int row);  // 0-based row in rowCount() terms
    bool Bof() const;  // on the first row, or no row
    bool Eof() const;  // on the last row, or no row
    bool IsEmpty() const;
    int RecordCount() const;  // stored rows, without a pending insert
    int RecNo() const;        // 1-based, 0 where empty

    void Insert();  // a new blank row before the current row
    void Append();  // a new blank row at the end
    void Edit();
    void Post();
    void Cancel();
    // A pending insert is discarded with no delete events. The removal and
    // what AfterDelete writes before it shows a message are one transaction.
    void Delete();
    void Refresh();  // re-reads the rows, keeping the position where it can

    // True while rows are still to come from the table's stream.
    bool reading() const { return m_stream != nullptr; }
    enum class ReadScope { ThisDataSet, Snapshot };
    // Reads the rest of this dataset's rows; with Snapshot those of every
    // dataset of the connection as well. Throws EDatabaseError where this
    // dataset's table could not be read whole.
    void finishReading(ReadScope scope);
    bool Modified() const;
    // Back to browse: a changed row is posted, an unchanged edit cancelled.
    // Throws what Post throws; the row then stays being edited.
    void CheckBrowseMode() { checkBrowseMode(); }
    virtual bool CanModify() const { return false; }
    // Whether the database itself lets the rows only be read (a standby, a
    // role that may only read), so that no change can be made here.
    virtual bool DatabaseReadOnly() const { return false; }

    TFields &Fields() { return m_fields; }
    const TFields &Fields() const { return m_fields; }
    TField *FieldByName(const QString &name) const { return m_fields.FieldByName(name); }

    TDataSetNotifyEvent BeforePost;
    TDataSetNotifyEvent AfterPost;
    TDataSetNotifyEvent BeforeDelete;
    TDataSetNotifyEvent AfterDelete;

    // For views. Rows are 0-based and include a pending insert row.
    int rowCount() const;
    int currentRow() const { return m_current; }
    bool isPendingInsertRow(int row) const;
    QVariant cellValue(int row, int column) const;
    QString cellText(int row, int column) const;
    // Whether the cell's value is bytes, without making the value: a grid
    // asks for every cell it paints.
    bool cellHoldsBytes(int row, int column) const;

    // After a store refused because another user changed or deleted the
    // row meanwhile (ERowChangedMeanwhile): reads the current row again on
    // the writing connection, as the windows' queries do. Its values as read become the database's, so that the
    // next store checks against them; an edit stays as it is. Returns them
    // in field form. A row gone leaves the rows, an edit of it ended, and
    // nothing is returned; so for a new row not stored yet, untouched.
    // Throws EDatabaseError.
    // Signals: rowChanged; or stateChanged, rowRemoved, currentRowChanged.
    std::optional<std::vector<QVariant>> rereadCurrentRow();

    // Controls that hold typed text not yet in a field hand it over here
    // before a post. The handler may throw; the post is then abandoned.
    void addUpdateRecordHandler(QObject *owner, std::function<void()> handler);
    void removeUpdateRecordHandlers(QObject *owner);

    // Used by TField.
    QVariant currentValue(int column) const;
    void setCurrentValue(int column, const QVariant &value);

Q_SIGNALS:
    void stateChanged();
    void rowsReset();                // opened, closed or re-read
    void rowsAppended(int first, int last);  // rows that came from the stream
    void readingEnded();             // the stream read its last row, failed, or was dropped
    void rowInserted(int row);       // a pending insert row appeared
    void rowRemoved(int row);        // deleted, or a pending insert dropped
    void rowChanged(int row);        // values of a row changed
    void currentRowChanged(int row);

protected:
    // Subclasses read rows and write them to the database. Values are in
    // storage form, one per field; a write returns the row as the database
    // now holds it, one value per buffer column. Each write throws
    // EDatabaseError when the database refuses, and changes nothing then.
    virtual void readAll(RowBuffer &buffer, std::vector<FieldDef> &defs) = 0;
    // A subclass that streams says so, and opens its stream on the reader
    // of a snapshot, nothing read yet. Outside a snapshot (inside a write
    // step) it is read whole through readAll.
    virtual bool streamsRows() const { return false; }
    virtual std::unique_ptr<RowStream> openStream(Engine &reader, RowBuffer &buffer, std::vector<FieldDef> &defs);
    virtual std::vector<QVariant> writeInsert(const std::vector<QVariant> &values, const std::vector<bool> &assigned);
    virtual std::vector<QVariant> writeUpdate(int position, const std::vector<QVariant> &values, const std::vector<bool> &changed);
    virtual void writeDelete(int position);
    // The stored row as the database now holds it, one value per buffer
    // column; empty where it is gone. The default: as read.
    virtual std::optional<std::vector<QVariant>> readStoredRow(int position);

    const RowBuffer &buffer() const { return *m_buffer; }
    // What the user knows the rows by, in messages.
    virtual QString sourceName() const { return Name(); }
    void checkActive() const;
    // The connection, opened where it is not yet. Throws EDatabaseError.
    TADOConnection &openConnection();

private:
    enum class InsertPlace { BeforeCurrent, AtEnd };
    // A row as the database now holds it, for the buffer once it is committed.
    struct StoredRow
    {
        enum class Kind { Inserted, Updated, Unchanged };
        Kind kind = Kind::Unchanged;
        int position = -1;
        std::vector<QVariant> values;
    };

    // What a read gives: the rows, their fields, and the stream of the rest
    // with the snapshot it reads in (the stream goes first).
    struct Reading
    {
        Reading();
        Reading(Reading &&) noexcept;
        Reading &operator=(Reading &&) noexcept;
        ~Reading();
        // Under the reader's lock: the reader's thread may be reading
        // another table on the same connection.
        void endStream();

        std::unique_ptr<RowBuffer> rows;
        std::vector<FieldDef> defs;
        std::shared_ptr<Snapshot> snapshot;
        std::unique_ptr<RowStream> stream;
    };

    void openRows();
    void closeRows();
    Reading readFirstRows(SnapshotScheduler::Which which);
    void takeReading(Reading reading);
    // One slice, true once the stream has ended. A failure is kept as this
    // dataset's and thrown.
    enum class Announce { Now, Periodically };
    bool readSlice(const QDeadlineTimer &deadline, int maxRows, Announce announce);
    bool readStreamSlice(const QDeadlineTimer &deadline) override;
    void readStreamRest() override { readRest(); }
    ThreadRead threadRead() override;
    void takeBatch(RowBatch batch) override;
    // The rows the reader's thread read so far, taken before the stream is
    // read on the event loop; true where they ended it.
    bool takeThreadRows();
    bool adoptBatch(RowBatch batch, Announce announce);
    // The end of a slice or batch whose rows are in: announced, the stream
    // dropped where it ended or failed, the failure thrown.
    bool endSlice(bool ended, Announce announce);
    void releaseStream();
    void connectionClosing() override { Close(); }
    void connectionGone() override;
    void announceRows();
    void readRest();
    void readUpTo(int row);
    void readUpTo(Reading &reading, int row);
    void dropStream();
    void checkReadWhole() const;
    void checkCanModify() const;
    [[noreturn]] static void rethrowAsAfterACommittedDelete();
    void checkBrowseMode();
    void beginInsert(InsertPlace place);
    std::optional<StoredRow> checkAndWriteInOneStep();
    QString typedValuesText() const;
    EDatabaseError refusedBeforeTheWrite(const EDatabaseError &error) const;
    StoredRow writePendingRow();
    void applyStoredRow(const StoredRow &row);
    void finishPost();
    void cancelEdit();
    void cancelInsert();
    // A row as it was before its delete, to put back where the delete is undone.
    struct RemovedRow
    {
        int row = -1;
        int position = -1;
        std::vector<QVariant> values;
    };
    void deleteInOneStep();
    [[noreturn]] static void rethrowAsUndoneDelete();
    RemovedRow deleteCurrentRow();
    void restoreRow(const RemovedRow &removed);
    void clearEditBuffer();
    void setCurrent(int row);
    int clampedRow(int row) const;
    void runUpdateRecordHandlers();
    void fire(const TDataSetNotifyEvent &event);
    bool isEditing() const { return m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert; }
    int storedRowCount() const;
    int positionOf(int row) const;  // the buffer position of a stored row, -1 for the pending insert
    QVariant storedValue(int position, int column) const;
    std::vector<QVariant> editValuesInStorageForm() const;
    std::vector<bool> columnsChangedAt(int position, const std::vector<QVariant> &values) const;

    TADOConnection *m_connection = nullptr;
    TDataSetState m_state = TDataSetState::dsInactive;
    bool m_openWanted = false;
    TFields m_fields;
    std::vector<FieldDef> m_defs;
    std::unique_ptr<RowBuffer> m_buffer;
    std::shared_ptr<Snapshot> m_snapshot;  // while the stream reads in it
    std::unique_ptr<RowStream> m_stream;
    QString m_readFailure;  // why the table could not be read whole
    int m_unannouncedRows = 0;  // the last rows read, not yet in rowsAppended
    QElapsedTimer m_announced;
    int m_current = -1;
    // The row being edited or inserted, in field form.
    int m_insertRow = -1;
    std::vector<QVariant> m_editValues;
    std::vector<bool> m_editChanged;
    std::vector<std::pair<QObject *, std::function<void()>>> m_updateRecordHandlers;
};
