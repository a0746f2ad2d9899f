/*
 * Checks how posting a detail row behaves when its order exists, is unknown, is missing or cannot
 * be looked up. Each test gets a new database, box recorder and pair of windows, posts through
 * Form2, and then compares the recorded boxes, the state of the details table and the stored rows.
 * The stored rows are read over the fixture's own connection, so they show what reached the file.
 * Form1's query is examined as well, because the order lookup runs on it.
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

// Each of the two lines ends in a carriage return and line feed, and the trailing one is part of
// the comparison.
const QString findOrderText = QStringLiteral("Select * From [訂貨主檔] Where \r\n訂單號碼=:OrderNo\r\n");
const QString noSuchOrder = QStringLiteral("訂貨主檔中沒有此訂單號碼\uFE50請查証");

}  // namespace

class DetailCheckTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFixture> m_fixture;
    std::unique_ptr<BoxRecorder> m_boxes;

    // Read from Form2 at each call, since the windows are created anew for every test.
    TADOTable *details() const { return Form2->ADOTable1; }

    // What the details table held at the moment each box was shown.
    QStringList m_rowAtBox;
    void recordTheRowAtEachBox()
    {
        // The box is appended here as well, so tests using this answerer can still check m_boxes.
        MessageBoxes::setAnswerer([this](const BoxRecord &box) {
            m_boxes->boxes.append(box);
            // State and order number are captured while the box is up, because the row may be
            // cancelled as soon as it closes.
            m_rowAtBox.append(QStringLiteral("%1 %2").arg(int(details()->State())).arg(details()->Fields()[0]->AsString()));
            return true;
        });
    }
    // Builds the expected entry in the same format as the recorder above, so the two compare as
    // plain strings.
    static QString row(TDataSetState state, const char *orderNo)
    {
        return QStringLiteral("%1 %2").arg(int(state)).arg(QString::fromLatin1(orderNo));
    }

    // Changes a stored detail row's cell and posts it.
    void changeFirstDetail(const QString &field, const QString &text)
    {
        details()->First();
        // A failed check here leaves only this helper; the calling test goes on with its next
        // line.
        QVERIFY(typeIntoCell(Form2->DBGrid1, field, text));
        press(Form2->DBNavigator1, TNavigateBtn::nbPost);
    }

private Q_SLOTS:
    void init()
    {
        // The fixture comes before the windows, as it sets the environment and creates the
        // database they open.
        m_fixture = std::make_unique<OrderFixture>();
        QVERIFY(m_fixture->valid());
        m_boxes = std::make_unique<BoxRecorder>();
        // One test object runs all the tests, so entries from the previous one would otherwise
        // remain.
        m_rowAtBox.clear();
        startProgram();
    }

    void cleanup()
    {
        // Reverse order of init: the windows go while the recorder and the database still exist.
        stopProgram();
        m_boxes.reset();
        m_fixture.reset();
    }

    void aDetailOfAnExistingOrderIsStoredSilently()
    {
        QVERIFY(postNewDetail(QStringLiteral("10250"), QStringLiteral("33"), QStringLiteral("7")));

        QVERIFY(m_boxes->boxes.isEmpty());
        QCOMPARE(details()->State(), TDataSetState::dsBrowse);
        // Order 10250 starts without details, so a count of 1 is the row just posted.
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10250")), 1);
        QVERIFY(Form1->ADOQuery1->Active());
    }

    void aNewDetailOfAnUnknownOrderVanishes()
    {
        const QString before = m_fixture->dump();
        const int rows = details()->rowCount();
        recordTheRowAtEachBox();
        QVERIFY(postNewDetail(QStringLiteral("99999"), QStringLiteral("33"), QStringLiteral("7")));

        // The message comes first, while the row is still being inserted; then it is cancelled.
        QCOMPARE(m_rowAtBox, QStringList{row(TDataSetState::dsInsert, "99999")});
        QCOMPARE(m_boxes->boxes.size(), 1);
        QCOMPARE(m_boxes->boxes[0].kind, BoxKind::Message);
        QCOMPARE(m_boxes->boxes[0].text, noSuchOrder);
        QCOMPARE(details()->State(), TDataSetState::dsBrowse);
        // The row count shows that the inserted row left the table on screen; the dump shows that
        // neither stored table changed.
        QCOMPARE(details()->rowCount(), rows);
        QCOMPARE(m_fixture->dump(), before);
    }

    void aChangedDetailMovedToAnUnknownOrderShowsItsStoredValues()
    {
        const QString before = m_fixture->dump();
        recordTheRowAtEachBox();
        changeFirstDetail(QStringLiteral("訂單號碼"), QStringLiteral("10999"));

        // The state is dsEdit here rather than dsInsert, because the row was already stored.
        QCOMPARE(m_rowAtBox, QStringList{row(TDataSetState::dsEdit, "10999")});
        QCOMPARE(m_boxes->boxes.size(), 1);
        QCOMPARE(m_boxes->boxes[0].text, noSuchOrder);
        QCOMPARE(details()->State(), TDataSetState::dsBrowse);
        // The typed 10999 is gone and the stored 10248 is back.
        QCOMPARE(details()->Fields()[0]->AsInteger(), 10248);
        QCOMPARE(m_fixture->dump(), before);
    }

    void changingOtherColumnsOfAStoredDetailPasses()
    {
        changeFirstDetail(QStringLiteral("數量"), QStringLiteral("99"));

        QVERIFY(m_boxes->boxes.isEmpty());
        // No row starts with a quantity of 99, so the single match is the changed one.
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"數量\" = 99")), 1);
    }

    void everyCheckRunsTheSameTwoLines()
    {
        // A known, an unknown and again a known order go through the same query. Were lines added
        // without clearing the old ones, the count would be 4 after the second check.
        QVERIFY(postNewDetail(QStringLiteral("10250"), QStringLiteral("1"), QStringLiteral("7")));
        QCOMPARE(Form1->ADOQuery1->SQL()->Count(), 2);
        QCOMPARE(Form1->ADOQuery1->SQL()->Text(), findOrderText);
        QVERIFY(postNewDetail(QStringLiteral("99999"), QStringLiteral("2"), QStringLiteral("7")));
        QCOMPARE(Form1->ADOQuery1->SQL()->Count(), 2);
        QCOMPARE(Form1->ADOQuery1->SQL()->Text(), findOrderText);
        QVERIFY(postNewDetail(QStringLiteral("10249"), QStringLiteral("3"), QStringLiteral("7")));
        QCOMPARE(Form1->ADOQuery1->SQL()->Text(), findOrderText);
        // Only order 99999 brings up the message.
        QCOMPARE(m_boxes->ofKind(BoxKind::Message).size(), 1);
    }

    void aDetailWithoutOrderNumberStaysBeingEdited()
    {
        QVERIFY(postNewDetail(QString(), QStringLiteral("33"), QStringLiteral("7")));

        QCOMPARE(m_boxes->ofKind(BoxKind::Error).size(), 1);
        QVERIFY(m_boxes->ofKind(BoxKind::Message).isEmpty());
        // Unlike an unknown order, a missing number does not cancel the insert, so the product
        // typed before is kept.
        QCOMPARE(details()->State(), TDataSetState::dsInsert);
        QCOMPARE(details()->FieldByName(QStringLiteral("產品編號"))->AsInteger(), 33);
        // The query still has no text, so the error arises before the lookup is written into it.
        QCOMPARE(Form1->ADOQuery1->SQL()->Count(), 0);
    }

    void aFailingCheckLeavesTheRowBeingEdited()
    {
        // Renaming the orders table makes the lookup itself fail, while the details table stays
        // usable.
        m_fixture->exec(QStringLiteral("ALTER TABLE \"訂貨主檔\" RENAME TO \"舊主檔\""));
        QVERIFY(postNewDetail(QStringLiteral("10250"), QStringLiteral("33"), QStringLiteral("7")));

        QCOMPARE(m_boxes->ofKind(BoxKind::Error).size(), 1);
        QVERIFY(m_boxes->ofKind(BoxKind::Message).isEmpty());
        QCOMPARE(details()->State(), TDataSetState::dsInsert);
        QCOMPARE(details()->FieldByName(QStringLiteral("數量"))->AsInteger(), 7);
        // The five details from the fixture, three for 10248 and two for 10249, show that nothing
        // was stored.
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\"")), 5);
    }
};

ORDERDESK_UI_TEST_MAIN(DetailCheckTest)
#include "tst_detailcheck.moc"
