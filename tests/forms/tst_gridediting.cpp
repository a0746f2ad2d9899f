#include "ADODataSets.h"
#include "Application.h"
#include "OrderFixture.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QtTest>
#include <memory>

// The clerk's edits in the two windows' grids, by keys: nothing typed is
// lost, nothing refused is stored, no order loses its details.

using namespace WindowDriver;

class GridEditingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFixture> m_fixture;
    std::unique_ptr<BoxRecorder> m_boxes;

    TADOTable *orders() const { return Form1->ADOTable1; }

    // Types a new number over an order's number in the orders grid.
    void renumber(int orderNo, const QString &newNumber)
    {
        QVERIFY(goToOrder(orders(), orderNo));
        QVERIFY(focusCell(Form1->DBGrid1, QStringLiteral("訂單號碼")));
        typeKeys(newNumber);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<OrderFixture>();
        QVERIFY(m_fixture->valid());
        m_boxes = std::make_unique<BoxRecorder>();
        startProgram();
        QVERIFY(showAndActivate(Form1));
    }

    void cleanup()
    {
        stopProgram();
        m_boxes.reset();
        m_fixture.reset();
    }

    void anOrderWithDetailsKeepsItsNumber_data()
    {
        QTest::addColumn<bool>("byLeavingTheRow");
        QTest::newRow("navigator post") << false;
        QTest::newRow("Down to the next row") << true;
    }

    void anOrderWithDetailsKeepsItsNumber()
    {
        QFETCH(bool, byLeavingTheRow);
        const QString before = m_fixture->dump();
        ModalCloser closer(Form2);
        renumber(10248, QStringLiteral("10247"));
        if (byLeavingTheRow)
            typeKey(Qt::Key_Down);
        else
            press(Form1->DBNavigator1, TNavigateBtn::nbPost);

        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        QCOMPARE(m_boxes->boxes.size(), 1);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].text.contains(QStringLiteral("3 筆")) && errors[0].text.contains(QStringLiteral("訂貨明細"))
                     && errors[0].text.contains(QStringLiteral("10247")),
                 qPrintable(errors[0].text));
        QCOMPARE(closer.shown, 0);
        QCOMPARE(orders()->State(), TDataSetState::dsEdit);
        QCOMPARE(orders()->Fields()[0]->AsInteger(), 10247);
        QCOMPARE(Form1->DBGrid1->currentIndex().row(), orders()->currentRow());
        QCOMPARE(m_fixture->dump(), before);

        // Deleting it afterwards still takes its details along.
        press(Form1->DBNavigator1, TNavigateBtn::nbCancel);
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
        QCOMPARE(m_boxes->ofKind(BoxKind::Message).last().text, QStringLiteral("訂貨明細檔中有3筆資料已被同步刪除"));
    }

    void anOrderWithoutDetailsCanBeRenumbered()
    {
        ModalCloser closer(Form2);
        renumber(10250, QStringLiteral("10260"));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);

        QVERIFY(m_boxes->boxes.isEmpty());
        QCOMPARE(closer.shown, 1);
        QCOMPARE(orders()->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10260")), 1);
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10250")), 0);
    }
};

ORDERDESK_UI_TEST_MAIN(GridEditingTest)
#include "tst_gridediting.moc"
