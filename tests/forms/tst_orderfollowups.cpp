/*
 * Checks what follows when an order is stored or deleted: storing opens Form2 once, deleting
 * removes the order's details and reports their number, and both put the order's number in
 * SavedOrderNo. Each test acts through the navigator or the grid, then looks at the boxes, at the
 * rows the data sets hold and at the database itself. SavedOrderNo outlives the windows, so init
 * resets it, and an unchanged value shows that no handler ran. The expected numbers rest on the
 * fixture's three orders: 10248 with three details, 10249 with two and 10250 with none.
 */
#include "ADODataSets.h"
#include "Application.h"
#include "OrderFixture.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QtTest>
#include <memory>

using namespace WindowDriver;

namespace {

// Returns the SQL text, not the number; the caller passes it to the fixture's count, which asks
// the database and not the program's data sets.
QString detailsOf(int orderNo)
{
    return QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = %1").arg(orderNo);
}

// Gives 1 while the order exists and 0 after its delete, since order numbers are unique.
QString orderCount(int orderNo)
{
    return QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = %1").arg(orderNo);
}

// Searches the rows the data set has loaded, with the order number in column 0. While rows are
// still streaming in, false means only "not so far", so wait for the full count before relying on
// it.
bool listsOrder(TDataSet *details, int orderNo)
{
    for (int row = 0; row < details->rowCount(); ++row)
        if (details->cellValue(row, 0).toInt() == orderNo)
            return true;
    return false;
}

}  // namespace

class OrderFollowUpsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFixture> m_fixture;
    std::unique_ptr<BoxRecorder> m_boxes;

    // The navigator deletes the current row, so the order is made current first; if it can't be
    // found, the check returns before anything is deleted. The question that follows is accepted
    // unless the test has queued another answer.
    void deleteOrder(int orderNo)
    {
        QVERIFY(goToOrder(Form1->ADOTable1, orderNo));
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<OrderFixture>();
        QVERIFY(m_fixture->valid());
        m_boxes = std::make_unique<BoxRecorder>();
        // A number left by an earlier test would make the "no handler ran" checks meaningless.
        SavedOrderNo = 0;
        startProgram();
    }

    void cleanup()
    {
        // Stopped before the recorder and the database it uses are released.
        stopProgram();
        m_boxes.reset();
        m_fixture.reset();
    }

    void storingAnOrderOpensTheDetailsWindowOnce()
    {
        QVERIFY(goToOrder(Form1->ADOTable1, 10249));
        // Has to exist before the post: the details window opens modally inside press, which can't
        // return until something closes it.
        ModalCloser closer(Form2);
        QVERIFY(typeIntoCell(Form1->DBGrid1, QStringLiteral("收貨人"), QStringLiteral("張志明")));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);

        QCOMPARE(closer.shown, 1);
        // The handler saved the number of the order that was posted, and the cursor is still on
        // that order afterwards.
        QCOMPARE(SavedOrderNo, 10249);
        QCOMPARE(Form1->ADOTable1->State(), TDataSetState::dsBrowse);
        QCOMPARE(Form1->ADOTable1->Fields()[0]->AsInteger(), 10249);
        QVERIFY(!Form2->isVisible());
        QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT \"收貨人\" FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10249")).toString(),
                 QStringLiteral("張志明"));
        QVERIFY(m_boxes->boxes.isEmpty());
    }

    void leavingAChangedRowInTheGridStoresItToo()
    {
        QVERIFY(goToOrder(Form1->ADOTable1, 10248));
        ModalCloser closer(Form2);
        QVERIFY(typeIntoCell(Form1->DBGrid1, QStringLiteral("客戶編號"), QStringLiteral("ALFKI")));
        // Moving to the next row is what posts here, with no button pressed.
        moveGridToRow(Form1->DBGrid1, Form1->ADOTable1->currentRow() + 1);

        QCOMPARE(closer.shown, 1);
        // The number of the row that was left, not of the row the grid moved to.
        QCOMPARE(SavedOrderNo, 10248);
        QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT \"客戶編號\" FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10248")).toString(),
                 QStringLiteral("ALFKI"));
    }

    void aNewOrderWithoutNumberIsNotStored()
    {
        // A marker no order uses. Starting from 0 would prove less, since a handler run on an
        // empty number might also leave 0 behind.
        SavedOrderNo = 777;
        ModalCloser closer(Form2);
        press(Form1->DBNavigator1, TNavigateBtn::nbInsert);
        QVERIFY(typeIntoCell(Form1->DBGrid1, QStringLiteral("收貨人"), QStringLiteral("李四")));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);

        QCOMPARE(closer.shown, 0);
        QCOMPARE(m_boxes->ofKind(BoxKind::Error).size(), 1);
        QCOMPARE(SavedOrderNo, 777);
        // The row stays open for input with the name still in it, so the clerk needs to add only
        // the number.
        QCOMPARE(Form1->ADOTable1->State(), TDataSetState::dsInsert);
        QCOMPARE(Form1->ADOTable1->FieldByName(QStringLiteral("收貨人"))->AsString(), QStringLiteral("李四"));
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\"")), 3);
    }

    void deletingAnOrderRemovesExactlyItsDetails_data()
    {
        QTest::addColumn<int>("orderNo");
        QTest::addColumn<int>("removed");
        QTest::newRow("three details") << 10248 << 3;
        QTest::newRow("no details") << 10250 << 0;
    }

    void deletingAnOrderRemovesExactlyItsDetails()
    {
        QFETCH(int, orderNo);
        QFETCH(int, removed);
        // The fixture has five details: deleting 10248 leaves 5 - 3 = 2, deleting 10250 leaves all
        // 5.
        const int otherDetails = 5 - removed;
        deleteOrder(orderNo);

        QCOMPARE(m_boxes->ofKind(BoxKind::Confirmation).size(), 1);
        const QList<BoxRecord> messages = m_boxes->ofKind(BoxKind::Message);
        QCOMPARE(messages.size(), 1);
        // The message appears even when there was nothing to remove, with a count of 0.
        QCOMPARE(messages[0].text, QStringLiteral("訂貨明細檔中有%1筆資料已被同步刪除").arg(removed));
        QVERIFY(m_boxes->ofKind(BoxKind::Error).isEmpty());
        QCOMPARE(SavedOrderNo, orderNo);
        QCOMPARE(m_fixture->count(orderCount(orderNo)), 0);
        QCOMPARE(m_fixture->count(detailsOf(orderNo)), 0);
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\"")), otherDetails);
        // The details window's own rows must follow too, although the delete was made in the other
        // window.
        QCOMPARE(Form2->ADOTable1->RecordCount(), otherDetails);
        QVERIFY(!listsOrder(Form2->ADOTable1, orderNo));
    }

    void twoDeletesEachRemoveTheirOwnDetails()
    {
        deleteOrder(10249);
        // Checked between the two deletes, so that a first delete that also took 10248's details
        // can't hide behind the second.
        QCOMPARE(m_fixture->count(detailsOf(10248)), 3);
        deleteOrder(10248);

        const QList<BoxRecord> messages = m_boxes->ofKind(BoxKind::Message);
        QCOMPARE(messages.size(), 2);
        // Each message counts its own order's details, 2 and then 3, not a running total of 5.
        QCOMPARE(messages[0].text, QStringLiteral("訂貨明細檔中有2筆資料已被同步刪除"));
        QCOMPARE(messages[1].text, QStringLiteral("訂貨明細檔中有3筆資料已被同步刪除"));
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\"")), 0);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 1);
    }

    void refusingTheConfirmationRunsNoHandler()
    {
        const QString before = m_fixture->dump();
        // Queues a "no" for the delete question.
        m_boxes->confirmations = {false};
        deleteOrder(10248);

        QCOMPARE(m_boxes->ofKind(BoxKind::Confirmation).size(), 1);
        QVERIFY(m_boxes->ofKind(BoxKind::Message).isEmpty());
        QCOMPARE(SavedOrderNo, 0);
        QCOMPARE(m_fixture->dump(), before);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 3);
    }

    void deletingARowBeingInsertedRunsNoHandler()
    {
        const QString before = m_fixture->dump();
        press(Form1->DBNavigator1, TNavigateBtn::nbInsert);
        // The unsaved row carries the number of a stored order with three details. A handler that
        // ran for it would delete those, and the dump would show it.
        QVERIFY(typeIntoCell(Form1->DBGrid1, QStringLiteral("訂單號碼"), QStringLiteral("10248")));
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);

        QVERIFY(m_boxes->ofKind(BoxKind::Message).isEmpty());
        QCOMPARE(SavedOrderNo, 0);
        QCOMPARE(Form1->ADOTable1->State(), TDataSetState::dsBrowse);
        // The unsaved row is dropped, leaving the three stored orders.
        QCOMPARE(Form1->ADOTable1->rowCount(), 3);
        QCOMPARE(m_fixture->dump(), before);
    }

    void aRefusedRemovalPutsTheOrderBackAndSaysNothingWasDeleted()
    {
        // Renaming the details table under the running program makes the removal of the details
        // fail. The dump is taken after the rename, so it differs later only if the delete changed
        // something.
        m_fixture->exec(QStringLiteral("ALTER TABLE \"訂貨明細\" RENAME TO \"舊明細\""));
        const QString before = m_fixture->dump();
        deleteOrder(10248);

        QCOMPARE(m_fixture->dump(), before);
        QCOMPARE(m_boxes->ofKind(BoxKind::Error).size(), 1);
        QVERIFY(m_boxes->ofKind(BoxKind::Error).first().text.contains(QStringLiteral("沒有刪除任何資料")));
        QVERIFY(m_boxes->ofKind(BoxKind::Message).isEmpty());
        // Both windows keep their rows after the failure, and the cursor is back on the order that
        // could not be deleted.
        QCOMPARE(Form2->ADOTable1->RecordCount(), 5);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 3);
        QCOMPARE(Form1->ADOTable1->Fields()[0]->AsInteger(), 10248);
    }

    // With more rows than a screenful, the program starts while rows still
    // stream in: storing an order shows the details window without reading
    // the rest first, the rows come in behind it, and the reopen after a
    // delete streams again in a snapshot that shows the delete.
    void withRowsStillComingTheHandlersGoOnWithoutWaiting()
    {
        // init has already started the program on the small fixture; the added rows must be in
        // place before it opens its tables.
        stopProgram();
        // Adds orders 20001 to 20400, clear of the fixture's own numbers.
        m_fixture->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                                       " INSERT INTO \"訂貨主檔\" (\"訂單號碼\", \"收貨人\") SELECT 20000 + i, '客' || i FROM n"));
        // Adds products 101 to 2100 to order 10249, so 10248 keeps exactly three details for the
        // delete below.
        m_fixture->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                                       " INSERT INTO \"訂貨明細\" SELECT 10249, 100 + i, 1, 1, 0 FROM n"));
        // The fixture's 5 plus the 2000 added.
        const int details = 2005;
        startProgram();
        // Guards the test itself: if everything had loaded already, the steps below would prove
        // nothing about streaming.
        QVERIFY(Form1->ADOTable1->reading() && Form2->ADOTable1->reading());

        ModalCloser closer(Form2);
        QVERIFY(goToOrder(Form1->ADOTable1, 10250));
        QVERIFY(typeIntoCell(Form1->DBGrid1, QStringLiteral("收貨人"), QStringLiteral("張志明")));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);
        QCOMPARE(closer.shown, 1);
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"收貨人\" = '張志明'")), 1);
        // The rows arrive through the event loop, which this macro keeps running while it waits; a
        // plain comparison would see a partial count.
        QTRY_COMPARE(Form2->DBGrid1->model()->rowCount(), details);

        deleteOrder(10248);
        QCOMPARE(m_boxes->ofKind(BoxKind::Message).size(), 1);
        QCOMPARE(m_boxes->ofKind(BoxKind::Message).first().text, QStringLiteral("訂貨明細檔中有3筆資料已被同步刪除"));
        // The tables were read anew after the delete, and the handler returned before the last row
        // was in.
        QVERIFY(Form2->ADOTable1->reading());
        // 2005 - 3 = 2002. Only once all rows are in does the search for 10248 below cover the
        // whole table.
        QTRY_COMPARE(Form2->DBGrid1->model()->rowCount(), details - 3);
        QVERIFY(!listsOrder(Form2->ADOTable1, 10248));
        QVERIFY(m_boxes->ofKind(BoxKind::Error).isEmpty());
    }
};

ORDERDESK_UI_TEST_MAIN(OrderFollowUpsTest)
#include "tst_orderfollowups.moc"
