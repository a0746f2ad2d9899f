#pragma once

#include "Component.h"

#include <QPointer>

class TDataSet;

// The link through which data-aware controls follow one dataset.
class TDataSource : public TComponent
{
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr, const QString &name = {});

    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);

Q_SIGNALS:
    void dataSetChanged(TDataSet *dataSet);

private:
    QPointer<TDataSet> m_dataSet;
};
