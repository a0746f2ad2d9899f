#pragma once

#include "Form.h"

class TADOTable;
class TADOQuery;
class TDataSource;
class TDataSet;
class TDBGrid;
class TDBNavigator;

// The order details window, shown modally after an order is stored.
class TForm2 : public TForm
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *owner);

    TADOTable *ADOTable1;
    TDataSource *DataSource1;
    TDBGrid *DBGrid1;
    TDBNavigator *DBNavigator1;
    TADOQuery *ADOQuery1;

    void ADOTable1BeforePost(TDataSet *DataSet);
};

extern TForm2 *Form2;
