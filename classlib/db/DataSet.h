#pragma once

#include "Component.h"
#include "Field.h"

#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TADOConnection;
class RowBuffer;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet *)>;

// A dataset holding the rows read at Open in a compact column buffer, plus the
// rows stored through it since. The current row, its values and the state are
// owned here; grids and navigators only follow the signals.
//
// Every write goes through Post or Delete, which fire the before and after
// events around it. A before-event that throws (EAbort included) abandons the
// operation and leaves the dataset as it was; after-events run only when the
// write succeeded. Errors are thrown, never shown.
class TDataSet : public TComponent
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

    // Navigation: a pending edit is posted when modified and cancelled otherwise.
    void First();
    void Prior();
    void Next();
    void Last();
    void MoveBy(int distance);
    void moveTo(int row);  // 0-based row in rowCount() terms
    bool Bof() const;
    bool Eof() const;
    bool IsEmpty() const;
    int RecordCount() const;  // stored rows, without a pending insert
    int RecNo() const;        // 1-based, 0 where empty

    void Insert();  // a new blank row before the current row
    void Append();  // a new blank row at the end
    void Edit();
    void Post();
    void Cancel();
    void Delete();   // a pending insert is discarded with no delete events
    void Refresh();  // re-reads the rows, keeping the position where it can
    bool Modified() const;
    virtual bool CanModify() const { return false; }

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

    // Controls that hold typed text not yet in a field hand it over here
    // before a post. The handler may throw; the post is then abandoned.
    void addUpdateRecordHandler(QObject *owner, std::function<void()> handler);
    void removeUpdateRecordHandlers(QObject *owner);

    // Used by TField.
    QVariant currentValue(int column) const;
    void setCurrentValue(int column, const QVariant &value);

signals:
    void stateChanged();
    void rowsReset();                // opened, closed or re-read
    void rowInserted(int row);       // a pending insert row appeared
    void rowRemoved(int row);        // deleted, or a pending insert dropped
    void rowChanged(int row);        // values of a row changed
    void currentRowChanged(int row);

protected:
    // Subclasses read rows and write them to the database.
    virtual void readAll(RowBuffer &buffer, std::vector<FieldDef> &defs) = 0;
    virtual void writeInsert(const std::vector<QVariant> &values, const std::vector<bool> &assigned, std::vector<QVariant> &storedRow);
    virtual void writeUpdate(int storedRow, const std::vector<QVariant> &oldValues, const std::vector<QVariant> &newValues, const std::vector<bool> &changed);
    virtual void writeDelete(int storedRow, const std::vector<QVariant> &values);

    const RowBuffer &buffer() const { return *m_buffer; }
    void checkActive() const;

private:
    void openRows();
    void closeRows();
    void checkBrowseMode();
    void beginEdit(TDataSetState state, int row);
    void endEdit();
    void setCurrent(int row);
    void runUpdateRecordHandlers();
    void fire(const TDataSetNotifyEvent &event);
    int storedRowOf(int row) const;

    TADOConnection *m_connection = nullptr;
    TDataSetState m_state = TDataSetState::dsInactive;
    TFields m_fields;
    std::vector<FieldDef> m_defs;
    std::unique_ptr<RowBuffer> m_buffer;
    int m_current = -1;
    // The row being edited or inserted.
    std::vector<QVariant> m_editValues;
    std::vector<bool> m_editChanged;
    std::vector<std::pair<QObject *, std::function<void()>>> m_updateRecordHandlers;
};
