/*
 * Plays the clerk with simulated keys and navigator buttons on both windows' grids, then compares
 * the message boxes shown, the data set's state, the windows' visibility and the database
 * contents. Before each test row, init builds a new fixture and box recorder and starts the
 * program on them; cleanup takes these down in reverse. Tests that expect a refusal dump the
 * database first and compare the dump afterwards. A ModalCloser on Form2 counts how often that
 * window is opened, which tells whether the step that follows a stored order ran.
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

// The clerk's edits in the two windows' grids, by keys: nothing typed is
// lost, nothing refused is stored, no order loses its details.

using namespace WindowDriver;

class GridEditingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFixture> m_fixture;
    // Collects the boxes the program shows, and answers its questions from the confirmations list
    // when a test fills it. It is new for each test, so the exact counts below start from zero.
    std::unique_ptr<BoxRecorder> m_boxes;

    // Looked up through Form1 on each call, since the program is started and stopped around each
    // test and a kept pointer would dangle.
    TADOTable *orders() const { return Form1->ADOTable1; }

    // Types a new number over an order's number in the orders grid.
    void renumber(int orderNo, const QString &newNumber)
    {
        // The order must be the current row first, because focusCell is given only the column.
        QVERIFY(goToOrder(orders(), orderNo));
        QVERIFY(focusCell(Form1->DBGrid1, QStringLiteral("訂單號碼")));
        // The number is only typed, neither confirmed nor posted. The caller picks what ends the
        // edit: a button, a key or closing the window.
        typeKeys(newNumber);
    }

private Q_SLOTS:
    void init()
    {
        // The order matters: the program opens the database as it starts, so the fixture has to
        // exist by then, and the recorder has to be ready before any box can appear.
        m_fixture = std::make_unique<OrderFixture>();
        QVERIFY(m_fixture->valid());
        m_boxes = std::make_unique<BoxRecorder>();
        startProgram();
        QVERIFY(showAndActivate(Form1));
    }

    void cleanup()
    {
        // The program goes first, while the recorder can still take its boxes and the database it
        // has open still exists.
        stopProgram();
        m_boxes.reset();
        m_fixture.reset();
    }

    void anOrderWithDetailsKeepsItsNumber_data()
    {
        // A row can be posted by the button or by moving off it; both ways have to meet the same
        // check.
        QTest::addColumn<bool>("byLeavingTheRow");
        QTest::newRow("navigator post") << false;
        QTest::newRow("Down to the next row") << true;
    }

    void anOrderWithDetailsKeepsItsNumber()
    {
        QFETCH(bool, byLeavingTheRow);
        const QString before = m_fixture->dump();
        ModalCloser closer(Form2);
        // 10247 is a free number, so no duplicate key is involved: the three details that belong
        // to 10248 are the sole reason for the refusal.
        renumber(10248, QStringLiteral("10247"));
        if (byLeavingTheRow)
            typeKey(Qt::Key_Down);
        else
            press(Form1->DBNavigator1, TNavigateBtn::nbPost);

        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        // Together the two counts prove that the error is the only box, with no second message
        // from another layer.
        QCOMPARE(m_boxes->boxes.size(), 1);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].text.contains(QStringLiteral("3 筆")) && errors[0].text.contains(QStringLiteral("訂貨明細"))
                     && errors[0].text.contains(QStringLiteral("10247")),
                 qPrintable(errors[0].text));
        QCOMPARE(closer.shown, 0);
        // A refused post leaves the row in edit with the typed number still in it, so the clerk
        // can correct it or cancel.
        QCOMPARE(orders()->State(), TDataSetState::dsEdit);
        QCOMPARE(orders()->Fields()[0]->AsInteger(), 10247);
        // Matters most for the Down key: the grid's cursor may not rest on the next row while the
        // data set is still editing this one.
        QCOMPARE(Form1->DBGrid1->currentIndex().row(), orders()->currentRow());
        QCOMPARE(m_fixture->dump(), before);

        // Deleting it afterwards still takes its details along.
        press(Form1->DBNavigator1, TNavigateBtn::nbCancel);
        // The cancel before this restores 10248. Deleting while the row still said 10247 would
        // look for details under a number that has none.
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
        QCOMPARE(m_boxes->ofKind(BoxKind::Message).last().text, QStringLiteral("訂貨明細檔中有3筆資料已被同步刪除"));
    }

    void anOrderWithoutDetailsCanBeRenumbered()
    {
        ModalCloser closer(Form2);
        // 10250 has no details and 10260 is unused, so neither the details check nor the key
        // stands in the way.
        renumber(10250, QStringLiteral("10260"));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);

        QVERIFY(m_boxes->boxes.isEmpty());
        QCOMPARE(closer.shown, 1);
        QCOMPARE(orders()->State(), TDataSetState::dsBrowse);
        // One row under the new number and none under the old one: the order was renumbered, not
        // copied.
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10260")), 1);
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10250")), 0);
    }

    // The database's refusal in the clerk's words; its own in the details.
    void aDuplicateKeyNamesTheTableAndTheNumbersTyped_data()
    {
        QTest::addColumn<bool>("details");
        // The cells to fill, separated by tabs, starting at the order number column.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("an order number that exists") << false << QStringLiteral("10249")
                                                   << QStringLiteral("資料表 「訂貨主檔」 中已經有 「訂單號碼」 為 10249 的資料，不能重複。變更沒有儲存。");
        // Order 10248 already has product 42. The key spans two columns, so the message has to
        // name both values.
        QTest::newRow("a product the order has") << true << QStringLiteral("10248\t42")
                                               << QStringLiteral("資料表 「訂貨明細」 中已經有 「訂單號碼」 為 10248、「產品編號」 為 42 的資料，不能重複。變更沒有儲存。");
    }

    void aDuplicateKeyNamesTheTableAndTheNumbersTyped()
    {
        QFETCH(bool, details);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        TDBGrid *grid = details ? Form2->DBGrid1 : Form1->DBGrid1;
        const QString before = m_fixture->dump();
        ModalCloser closer(Form2);
        // Form1 is already active from init, but Form2 starts hidden and has to be shown before it
        // can receive keys.
        if (details)
            QVERIFY(showAndActivate(Form2));
        QVERIFY(focusCell(grid, QStringLiteral("訂單號碼")));
        typeKey(Qt::Key_Insert);
        // "10248\t42" becomes two cells. The Tab after each one moves to the next column, so this
        // relies on the product column following the order number column.
        for (const QString &cell : typed.split(u'\t')) {
            typeKeys(cell);
            typeKey(Qt::Key_Tab);
        }
        press(details ? Form2->DBNavigator1 : Form1->DBNavigator1, TNavigateBtn::nbPost);

        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        QCOMPARE(m_boxes->boxes.size(), 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].text, message);
        // The clerk reads the translated text, while the database's own wording and the failed
        // statement stay available in the box's details.
        QVERIFY2(errors[0].details.contains(QLatin1String("UNIQUE constraint failed")) && errors[0].details.contains(QLatin1String("INSERT INTO")),
                 qPrintable(errors[0].details));
        QCOMPARE(grid->DataSource()->DataSet()->State(), TDataSetState::dsInsert);
        // Stays zero even in the details case, where the test itself opens Form2.
        QCOMPARE(closer.shown, 0);
        QCOMPARE(m_fixture->dump(), before);
    }

    // Closing the details window stores its changed row through the same
    // post, so the check runs; only the check's own refusal lets it close.
    void closingTheDetailsWindowStoresItsChangedRow_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("storedQuantity");
        // Read only when a box is expected, so its value in the first two rows has no effect.
        QTest::addColumn<BoxKind>("box");
        QTest::newRow("a changed quantity") << QStringLiteral("數量") << QStringLiteral("99") << true << true << 99 << BoxKind::Message;
        // Without Return the 99 is still in the cell's editor, so closing has to take it over
        // before it posts the row.
        QTest::newRow("a quantity still in the cell") << QStringLiteral("數量") << QStringLiteral("99") << false << true << 99 << BoxKind::Message;
        QTest::newRow("moved to an unknown order: the check discards it") << QStringLiteral("訂單號碼") << QStringLiteral("99999") << true << true << 12 << BoxKind::Message;
        // The edited row is product 11 of order 10248; changing it to 42 collides with another row
        // of that order, so the window stays open.
        QTest::newRow("a product the order has already") << QStringLiteral("產品編號") << QStringLiteral("42") << true << false << 12 << BoxKind::Error;
        QTest::newRow("text the cell refuses") << QStringLiteral("數量") << QStringLiteral("abc") << false << false << 12 << BoxKind::Error;
    }

    void closingTheDetailsWindowStoresItsChangedRow()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        QFETCH(bool, closes);
        QFETCH(int, storedQuantity);
        QFETCH(BoxKind, box);
        const QString before = m_fixture->dump();
        QVERIFY(showAndActivate(Form2));
        QVERIFY(focusCell(Form2->DBGrid1, field));
        typeKeys(typed);
        if (enter)
            typeKey(Qt::Key_Return);
        Form2->close();

        // Only a stored change is silent. The unknown order also closes the window, but its
        // quantity stays 12, so it counts one box like the two refusals.
        const int boxes = closes && storedQuantity == 99 ? 0 : 1;
        QCOMPARE(m_boxes->boxes.size(), boxes);
        if (boxes)
            QCOMPARE(m_boxes->boxes[0].kind, box);
        QCOMPARE(Form2->isVisible(), !closes);
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT \"數量\" FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10248 AND \"產品編號\" = 11")),
                 storedQuantity);
        QCOMPARE(Form2->ADOTable1->State(), closes ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
        if (storedQuantity == 12)
            QCOMPARE(m_fixture->dump(), before);
        // Text the cell refused never reached the field, so the field is compared only where
        // Return had passed the value on.
        if (!closes && enter)
            QCOMPARE(Form2->ADOTable1->FieldByName(field)->AsString(), typed);
    }

    // The end of the program stores a changed row in either window, or asks
    // before it discards one that cannot be stored.
    void endingTheProgramStoresAChangedRow()
    {
        ModalCloser closer(Form2);
        QVERIFY(goToOrder(orders(), 10249));
        QVERIFY(typeIntoCell(Form2->DBGrid1, QStringLiteral("數量"), QStringLiteral("98")));
        // The details row is already changed at this point, so both windows hold an unsaved row
        // when the main window closes.
        QVERIFY(focusCell(Form1->DBGrid1, QStringLiteral("收貨人")));
        typeKeys(QStringLiteral("Lee"));
        Form1->close();

        QVERIFY(m_boxes->boxes.isEmpty());
        // Storing the order during the close still opens the details window, as any other post
        // does.
        QCOMPARE(closer.shown, 1);
        QVERIFY(!Form1->isVisible());
        QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT \"收貨人\" FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10249")).toString(), QStringLiteral("Lee"));
        QCOMPARE(m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"數量\" = 98")), 1);
    }

    void endingTheProgramAsksBeforeDiscardingARowThatCannotBeStored_data()
    {
        QTest::addColumn<bool>("discard");
        QTest::newRow("discarded") << true;
        QTest::newRow("kept") << false;
    }

    void endingTheProgramAsksBeforeDiscardingARowThatCannotBeStored()
    {
        QFETCH(bool, discard);
        const QString before = m_fixture->dump();
        ModalCloser closer(Form2);
        renumber(10248, QStringLiteral("10247"));
        // The answer to the coming question, queued before the close because the box is answered
        // while close() is still running. True agrees to discard the row.
        m_boxes->confirmations = {discard};
        Form1->close();

        QCOMPARE(m_boxes->boxes.size(), 1);
        // The refusal comes as a question only, not as an error followed by a question.
        QCOMPARE(m_boxes->boxes[0].kind, BoxKind::Confirmation);
        QVERIFY2(m_boxes->boxes[0].text.contains(QStringLiteral("3 筆")), qPrintable(m_boxes->boxes[0].text));
        QCOMPARE(closer.shown, 0);
        QCOMPARE(Form1->isVisible(), !discard);
        // Discarding cancels the edit, so the number reads 10248 again. Keeping leaves the window
        // open with 10247 still in the row.
        QCOMPARE(orders()->State(), discard ? TDataSetState::dsBrowse : TDataSetState::dsEdit);
        QCOMPARE(orders()->Fields()[0]->AsInteger(), discard ? 10248 : 10247);
        QCOMPARE(m_fixture->dump(), before);
    }
};

// The include after this line is needed because the Q_OBJECT class is declared in a source file,
// not in a header.
ORDERDESK_UI_TEST_MAIN(GridEditingTest)
#include "tst_gridediting.moc"
