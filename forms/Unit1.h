#pragma once

#include "Form.h"

#include <QtGlobal>

class TADOConnection;
class TADOTable;
class TADOQuery;
class TDataSource;
class TDataSet;
class TDBGrid;
class TDBNavigator;

// The orders window: owner of the connection and of the handlers that keep
// the order details in step with the orders.
class TForm1 : public TForm
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *owner);

    TADOConnection *ADOConnection1;
    TADOTable *ADOTable1;
    TDataSource *DataSource1;
    TDBGrid *DBGrid1;
    TDBNavigator *DBNavigator1;
    TADOQuery *ADOQuery1;

    void ADOTable1BeforePost(TDataSet *DataSet);
    void ADOTable1AfterPost(TDataSet *DataSet);
    void ADOTable1BeforeDelete(TDataSet *DataSet);
    void ADOTable1AfterDelete(TDataSet *DataSet);
};

extern TForm1 *Form1;
// The order number of the order row last about to be stored or deleted.
extern qint32 SavedOrderNo;
