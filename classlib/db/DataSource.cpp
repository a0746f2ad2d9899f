/*
 * Publishes which dataset controls follow, emitting a signal only when that dataset changes.
 */
#include "DataSource.h"

#include "DataSet.h"

TDataSource::TDataSource(QObject *owner, const QString &name) : TComponent(owner, name) {}

void TDataSource::setDataSet(TDataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    m_dataSet = dataSet;
    Q_EMIT dataSetChanged(dataSet);
}
