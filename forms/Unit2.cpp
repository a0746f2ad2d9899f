/*
 * Shows the order details and refuses to store one whose order number is not among the orders. The
 * check runs before each post, through the query of the orders window, and an empty result stops
 * the post. This window's own query is filled and run by TForm1::ADOTable1AfterDelete, so each
 * window works with the other's query, and both globals must be set by then.
 */
#include "Unit2.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "OrderTables.h"
#include "Texts.h"
#include "Unit1.h"

TForm2 *Form2 = nullptr;

// The window's stored settings, in the order of declaration. The connection
// lives on the orders window, which must exist already.
TForm2::TForm2(QWidget *owner) : TForm(owner, QStringLiteral("Form2"))
{
    // The name is looked up at run time, so the compiler does not notice when the orders window or
    // its connection is renamed. An object of another class gives null here.
    auto *connection = qobject_cast<TADOConnection *>(resolveReference(QStringLiteral("Form1.ADOConnection1")));

    ADOTable1 = own(new TADOTable(this, QStringLiteral("ADOTable1")));
    ADOTable1->setConnection(connection);
    ADOTable1->setTableName(OrderDatabase::detailsTable);
    ADOTable1->setCursorType(TCursorType::ctStatic);
    ADOTable1->BeforePost = [this](TDataSet *d) { ADOTable1BeforePost(d); };

    DataSource1 = own(new TDataSource(this, QStringLiteral("DataSource1")));
    DataSource1->setDataSet(ADOTable1);

    DBGrid1 = new TDBGrid(this, QStringLiteral("DBGrid1"));
    DBGrid1->setDataSource(DataSource1);
    DBGrid1->setAlign(TAlign::alClient);
    DBGrid1->setAccessibleName(Texts::detailsGridName);

    DBNavigator1 = new TDBNavigator(this, QStringLiteral("DBNavigator1"));
    DBNavigator1->setDataSource(DataSource1);
    DBNavigator1->setAlign(TAlign::alBottom);
    DBNavigator1->setFixedHeight(25);

    ADOQuery1 = own(new TADOQuery(this, QStringLiteral("ADOQuery1")));
    ADOQuery1->setConnection(connection);

    setCaption(QStringLiteral("Form2"));
    setAccessibleName(Texts::detailsWindowName);
    setOuterSize(433, 394);
    setPosition(TPosition::poDesktopCenter);
    setColor(clBtnFace);
    setFontSettings(QStringLiteral("MS Sans Serif"), -11);
    setTabOrder(DBGrid1, DBNavigator1);

    openOrderTable(ADOTable1);
}

void TForm2::ADOTable1BeforePost(TDataSet *)
{
    // The number in the row about to be stored, again taken from the first column.
    const qint32 orderNo = Form2->ADOTable1->Fields()[0]->AsInteger();
    // The result of the previous check is left open when this handler ends, so it is closed before
    // the statement is replaced.
    Form1->ADOQuery1->Close();
    Form1->ADOQuery1->SQL()->Clear();
    Form1->ADOQuery1->SQL()->Add(OrderDatabase::findOrderLine1);
    Form1->ADOQuery1->SQL()->Add(OrderDatabase::findOrderLine2);
    Form1->ADOQuery1->Parameters()->ParamByName(OrderDatabase::orderNoParameter)->setValue(orderNo);
    Form1->ADOQuery1->Open();
    if (Form1->ADOQuery1->IsEmpty()) {
        ShowMessage(Texts::noSuchOrder);
        Form2->ADOTable1->Cancel();
        // Cancel has dropped the typed row; Abort then leaves by an exception, so that the post
        // under way does not go on.
        Abort();
    }
}
