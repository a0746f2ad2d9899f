/*
 * Shows a dataset to Qt views as a table and carries typed text back to it. The dataset's signals
 * are translated into Qt's model notifications, while cell contents are read from the dataset on
 * demand. The model keeps its own row and column counts, which are what the views have been told,
 * and changes the row count only between the matching begin and end calls. Edits go through
 * setData, which moves the dataset to the edited row before writing the field.
 */
#include "DataSetModel.h"

#include "Application.h"
#include "CellFormat.h"
#include "DataSet.h"

namespace {

// Sets a flag for the length of a scope, restoring what it was.
class ScopedFlag
{
public:
    // The old value is saved before the flag is raised, so scopes can nest: an inner one restores
    // true and the outermost one restores false.
    explicit ScopedFlag(bool &flag) : m_flag(flag), m_was(flag) { flag = true; }
    ~ScopedFlag() { m_flag = m_was; }

private:
    bool &m_flag;
    bool m_was;
};

// However long a text, a cell paints no more than this much of it, elided
// further to the column's width; the editor gets all of it.
constexpr qsizetype shownCharacters = 1000;

QString shownPrefix(const QString &text)
{
    if (text.size() <= shownCharacters)
        return text;
    qsizetype end = shownCharacters;
    // If the unit at index 999 is the first half of a surrogate pair, its partner at 1000 would be
    // cut off, so the prefix ends at 999 units. Otherwise a text of 1500 units becomes 1000 plus
    // the ellipsis.
    if (text[end - 1].isHighSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}

bool isNumeric(TFieldType type)
{
    return type == TFieldType::ftInteger || type == TFieldType::ftLargeint || type == TFieldType::ftFloat
        || type == TFieldType::ftCurrency;
}

}  // namespace

DataSetModel::DataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel()
{
    // Done while the members that the handlers use still exist.
    unlink();
}

void DataSetModel::setDataSet(TDataSet *dataSet)
{
    unlink();
    m_dataSet = dataSet;
    if (dataSet) {
        // Wraps a member function as a slot that passes on all the signal's arguments, so each
        // handler must accept what its signal sends. The flag is up while the handler runs.
        const auto follow = [this](auto handler) {
            return [this, handler](auto... arguments) {
                ScopedFlag following(m_following);
                TApplication::guarded([&] { (this->*handler)(arguments...); });
            };
        };
        m_links = {
            connect(dataSet, &TDataSet::rowsReset, this, follow(&DataSetModel::resetRows)),
            connect(dataSet, &TDataSet::rowInserted, this, follow(&DataSetModel::insertRow)),
            connect(dataSet, &TDataSet::rowsAppended, this, follow(&DataSetModel::appendRows)),
            connect(dataSet, &TDataSet::rowRemoved, this, follow(&DataSetModel::removeRow)),
            connect(dataSet, &TDataSet::rowChanged, this, follow(&DataSetModel::changeRow)),
            connect(dataSet, &TDataSet::currentRowChanged, this, follow(&DataSetModel::markCurrent)),
            connect(dataSet, &TDataSet::stateChanged, this, follow(&DataSetModel::markState)),
            connect(dataSet, &QObject::destroyed, this, [this] { setDataSet(nullptr); }),
        };
    }
    ScopedFlag following(m_following);
    // Views drop the former dataset's rows at once; with a null dataset the table becomes empty.
    resetRows();
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children. The count is the model's own, since Qt requires it to change only
    // inside a begin and end pair.
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    // holdsRow also rules out a null dataset, so the lines below may use m_dataSet freely.
    if (!index.isValid() || !holdsRow(index.row()) || index.column() >= m_columns)
        return {};
    if (role == Qt::DisplayRole)
        return shownPrefix(CellFormat::shownText(m_dataSet->Fields()[index.column()]->def(), m_dataSet->cellValue(index.row(), index.column())));
    // The full text, from the same call that storeTypedText compares with, so an editor closed
    // unchanged writes nothing.
    if (role == Qt::EditRole)
        return m_dataSet->cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole && isNumeric(m_dataSet->Fields()[index.column()]->DataType()))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Every vertical request is answered here, which keeps the base class's row numbers out of the
    // header.
    if (orientation == Qt::Vertical) {
        if (role == TDBGrid::IndicatorRole)
            return int(indicatorOf(section));
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
    if (role == Qt::DisplayRole && m_dataSet && section < m_columns)
        return m_dataSet->Fields()[section]->FieldName();
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && m_dataSet && m_dataSet->CanModify() && !holdsBinary(index))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !holdsRow(index.row()))
        return false;
    // Set only after the write, so an exception on the way leaves it false. Unchanged text also
    // counts as stored. No dataChanged is sent from here; that is left to changeRow, when the
    // dataset reports the row.
    bool stored = false;
    TApplication::guarded([&] {
        storeTypedText(index.row(), index.column(), value.toString());
        stored = true;
    });
    return stored;
}

TDBGrid::Indicator DataSetModel::indicatorOf(int row) const
{
    if (!m_dataSet || row != m_dataSet->currentRow() || !holdsRow(row))
        return TDBGrid::Indicator::None;
    switch (m_dataSet->State()) {
    case TDataSetState::dsEdit: return TDBGrid::Indicator::Edit;
    case TDataSetState::dsInsert: return TDBGrid::Indicator::Insert;
    case TDataSetState::dsBrowse: return TDBGrid::Indicator::Browse;
    case TDataSetState::dsInactive: break;
    }
    return TDBGrid::Indicator::None;
}

void DataSetModel::unlink()
{
    for (const QMetaObject::Connection &link : m_links)
        disconnect(link);
    m_links.clear();
}

void DataSetModel::resetRows()
{
    beginResetModel();
    // Without an active dataset the model has no rows, no columns and no marked row.
    const bool active = m_dataSet && m_dataSet->Active();
    m_rows = active ? m_dataSet->rowCount() : 0;
    m_columns = active ? m_dataSet->Fields().Count() : 0;
    m_markedRow = active ? m_dataSet->currentRow() : -1;
    endResetModel();
}

void DataSetModel::insertRow(int row)
{
    beginInsertRows({}, row, row);
    ++m_rows;
    endInsertRows();
}

// Rows that came from the stream: the scroll range grows, nothing else moves.
void DataSetModel::appendRows(int first, int last)
{
    // Appending works only directly after the last known row. With 50 rows, 50 to 99 gives 100; a
    // first of 60 would leave a gap, so everything is read afresh.
    if (first != m_rows)
        return resetRows();
    beginInsertRows({}, first, last);
    m_rows = last + 1;
    endInsertRows();
}

void DataSetModel::removeRow(int row)
{
    beginRemoveRows({}, row, row);
    --m_rows;
    endRemoveRows();
}

void DataSetModel::changeRow(int row)
{
    // With no columns the last index would be column -1, which is not valid.
    if (row >= 0 && row < m_rows && m_columns > 0)
        Q_EMIT dataChanged(index(row, 0), index(row, m_columns - 1));
}

void DataSetModel::markState()
{
    // The row stays the same, but its indicator depends on the dataset's state and must be painted
    // again.
    markCurrent(m_markedRow);
}

void DataSetModel::markCurrent(int row)
{
    // Both rows are announced: the old one to lose its indicator, the new one to gain it. The old
    // one may have been removed since, hence the range check.
    const int previous = m_markedRow;
    m_markedRow = row;
    if (previous >= 0 && previous < m_rows)
        Q_EMIT headerDataChanged(Qt::Vertical, previous, previous);
    if (row >= 0 && row < m_rows)
        Q_EMIT headerDataChanged(Qt::Vertical, row, row);
}

// Leaving a cell unchanged puts nothing into edit.
void DataSetModel::storeTypedText(int row, int column, const QString &text)
{
    if (text == m_dataSet->cellText(row, column))
        return;
    // The field is written without naming a row, so the dataset must stand on the edited row
    // first.
    if (row != m_dataSet->currentRow())
        m_dataSet->moveTo(row);
    m_dataSet->Fields()[column]->setAsString(text);
}

// Binary values have no text to edit: typed text would replace them.
bool DataSetModel::holdsBinary(const QModelIndex &index) const
{
    if (!holdsRow(index.row()) || index.column() >= m_columns)
        return false;
    // A column of another type can still have single cells refused, as the second test looks at
    // the cell itself.
    return m_dataSet->Fields()[index.column()]->DataType() == TFieldType::ftBlob
        || m_dataSet->cellHoldsBytes(index.row(), index.column());
}

bool DataSetModel::holdsRow(int row) const
{
    // The two counts can differ between a change in the dataset and its signal. If the dataset is
    // down to 4 rows while m_rows is still 5, row 4 is refused.
    return m_dataSet && row >= 0 && row < m_rows && row < m_dataSet->rowCount();
}
