#pragma once

#include "DBControls.h"
#include "DataSet.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

// The grid's view of a dataset: rows and columns as the dataset has them,
// the current row's mark in the vertical header. Row and column counts are
// kept here and changed only inside the begin/end pairs, so the view always
// sees a consistent model while the dataset reports its changes.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DataSetModel(QObject *parent);
    ~DataSetModel() override;

    void setDataSet(TDataSet *dataSet);
    TDataSet *dataSet() const { return m_dataSet; }
    // True while the model passes a change of the dataset on to the views.
    bool following() const { return m_following; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Typed text into the field, putting the dataset into edit; the error
    // box for text the field refuses.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    // Rows are posted by leaving them, through the dataset's own moves.
    bool submit() override { return true; }
    void revert() override {}

    TDBGrid::Indicator indicatorOf(int row) const;

private:
    void unlink();
    void resetRows();
    void insertRow(int row);
    void appendRows(int first, int last);
    void removeRow(int row);
    void changeRow(int row);
    void markCurrent(int row);
    void markState();
    void storeTypedText(int row, int column, const QString &text);
    bool holdsRow(int row) const;
    bool holdsBinary(const QModelIndex &index) const;

    QPointer<TDataSet> m_dataSet;
    QList<QMetaObject::Connection> m_links;
    int m_rows = 0;
    int m_columns = 0;
    int m_markedRow = -1;
    bool m_following = false;
};
