/*
 * Builds the orders window and carries each change of an order over to its details. Before a post
 * or a delete the order's number goes into SavedOrderNo; after a post the details window opens,
 * and after a delete the details of the saved number are removed through Form2's query. The
 * handlers reach both windows through the globals Form1 and Form2, so both must be set before a
 * row is posted or deleted.
 */
#include "Unit1.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Dialogs.h"
#include "OrderDatabase.h"
#include "OrderTables.h"
#include "Texts.h"
#include "Unit2.h"

TForm1 *Form1 = nullptr;
qint32 SavedOrderNo = 0;

// The window's stored settings, in the order of declaration.
TForm1::TForm1(QWidget *owner) : TForm(owner, QStringLiteral("Form1"))
{
    ADOConnection1 = own(new TADOConnection(this, QStringLiteral("ADOConnection1")));
    ADOConnection1->setConnectionString(OrderDatabase::connectionStringInUse());
    ADOConnection1->setLoginPrompt(false);
    ADOConnection1->setMode(TConnectMode::cmShareDenyNone);

    ADOTable1 = own(new TADOTable(this, QStringLiteral("ADOTable1")));
    ADOTable1->setConnection(ADOConnection1);
    ADOTable1->setTableName(OrderDatabase::ordersTable);
    ADOTable1->setCursorType(TCursorType::ctStatic);
    // An order with detail rows keeps its number; without them it may change.
    ADOTable1->setDependentRows({{OrderDatabase::orderNoColumn, OrderDatabase::detailsTable, OrderDatabase::orderNoColumn}});
    ADOTable1->BeforePost = [this](TDataSet *d) { ADOTable1BeforePost(d); };
    ADOTable1->AfterPost = [this](TDataSet *d) { ADOTable1AfterPost(d); };
    ADOTable1->BeforeDelete = [this](TDataSet *d) { ADOTable1BeforeDelete(d); };
    ADOTable1->AfterDelete = [this](TDataSet *d) { ADOTable1AfterDelete(d); };

    DataSource1 = own(new TDataSource(this, QStringLiteral("DataSource1")));
    DataSource1->setDataSet(ADOTable1);

    DBGrid1 = new TDBGrid(this, QStringLiteral("DBGrid1"));
    DBGrid1->setDataSource(DataSource1);
    DBGrid1->setAlign(TAlign::alClient);
    DBGrid1->setAccessibleName(Texts::ordersGridName);

    DBNavigator1 = new TDBNavigator(this, QStringLiteral("DBNavigator1"));
    DBNavigator1->setDataSource(DataSource1);
    DBNavigator1->setAlign(TAlign::alBottom);
    DBNavigator1->setFixedHeight(25);

    ADOQuery1 = own(new TADOQuery(this, QStringLiteral("ADOQuery1")));
    ADOQuery1->setConnection(ADOConnection1);

    setCaption(QStringLiteral("Form1"));
    setAccessibleName(Texts::ordersWindowName);
    setOuterSize(696, 480);
    setPosition(TPosition::poDesktopCenter);
    setColor(clBtnFace);
    setFontSettings(QStringLiteral("MS Sans Serif"), -11);
    setTabOrder(DBGrid1, DBNavigator1);

    // Connected and Active take effect once everything is in place.
    ADOConnection1->setConnected(true);
    openOrderTable(ADOTable1);
}

void TForm1::ADOTable1BeforePost(TDataSet *)
{
    // Read by position: the order number has to stay the first column of the orders table.
    SavedOrderNo = Form1->ADOTable1->Fields()[0]->AsInteger();
}

void TForm1::ADOTable1AfterPost(TDataSet *)
{
    // The order is already stored at this point, so the check in TForm2::ADOTable1BeforePost can
    // find its number. A new order and an edited one are treated alike.
    Form2->ShowModal();
}

void TForm1::ADOTable1BeforeDelete(TDataSet *)
{
    // After the delete this row is no longer current, so its number is kept here for
    // ADOTable1AfterDelete.
    SavedOrderNo = Form1->ADOTable1->Fields()[0]->AsInteger();
}

void TForm1::ADOTable1AfterDelete(TDataSet *)
{
    Form2->ADOQuery1->Close();
    // The query object is reused for each delete; without Clear the two lines would be added to
    // the previous statement.
    Form2->ADOQuery1->SQL()->Clear();
    Form2->ADOQuery1->SQL()->Add(OrderDatabase::removeDetailsLine1);
    Form2->ADOQuery1->SQL()->Add(OrderDatabase::removeDetailsLine2);
    Form2->ADOQuery1->Parameters()->ParamByName(OrderDatabase::orderNoParameter)->setValue(SavedOrderNo);
    Form2->ADOQuery1->ExecSQL();
    const int removed = Form2->ADOQuery1->RowsAffected();
    // Shown for an order without details too, as nothing here tests the count.
    ShowMessage(Texts::detailsRemoved(removed));
    // The query removed the rows behind this table's back, and a static cursor does not show such
    // changes. Reopening reads the rows again.
    Form2->ADOTable1->Close();
    Form2->ADOTable1->Open();
}
