/*
 * Drives a navigator bar over a table in a scratch database file and checks what its ten buttons
 * allow and do. Each test builds a window on the file, presses buttons or calls the data set
 * directly, then compares the data set's state and row, what the file holds, or the message boxes
 * recorded. Which buttons are enabled is written as a ten-character mask, checked once against the
 * bare rule and again against the live buttons. The window is built inside the test, not
 * beforehand, so that a test can change the stored rows before they are first read.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Exceptions.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QtTest>
#include <array>
#include <functional>

namespace {

// Position carries the meaning in every mask below and in the list of hints, so reordering this
// array breaks them all. Read by it, 0011111001 enables Next, Last, Insert, Delete, Edit and
// Refresh, and disables First, Prior, Post and Cancel.
constexpr std::array<TNavigateBtn, 10> buttonOrder = {
    TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext, TNavigateBtn::nbLast, TNavigateBtn::nbInsert,
    TNavigateBtn::nbDelete, TNavigateBtn::nbEdit, TNavigateBtn::nbPost, TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh,
};

// One character per button in the bar's order: 1 enabled, 0 not.
QString enabledMask(const std::function<bool(TNavigateBtn)> &enabled)
{
    QString mask;
    for (TNavigateBtn button : buttonOrder)
        mask += enabled(button) ? u'1' : u'0';
    return mask;
}

QString maskOf(const TDBNavigator *navigator)
{
    // Asks the widgets themselves. isEnabled() is also false where a parent widget is disabled, so
    // a disabled bar would read as ten zeros.
    return enabledMask([navigator](TNavigateBtn button) { return navigator->button(button)->isEnabled(); });
}

NavigatorCondition condition(bool active, bool editing, bool bof, bool eof, bool empty, bool canModify)
{
    // The values are matched by position and are all bool, so two swapped arguments would still
    // compile and merely test another condition.
    return {active, editing, bof, eof, empty, canModify};
}

QString nameOf(TDataSet *dataSet, int row)
{
    return dataSet->cellText(row, 1);
}

}  // namespace

using Setup = std::function<void(TADOTable *)>;

// QtTest runs init and cleanup around every data row, not just every function, so no row sees the
// changes another one stored.
class NavigatorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TableFile> m_file;
    std::unique_ptr<DataWindow> m_window;
    std::unique_ptr<BoxRecorder> m_boxes;

    // Valid only once the test has made its window; init leaves m_window null.
    TADOTable *table() const { return m_window->table; }
    // click() does nothing on a disabled button, so a press that should not have been possible
    // shows up in the checks after it, not here.
    void press(TNavigateBtn button) { m_window->navigator->button(button)->click(); }
    // Asks the file and not the data set, which tells a stored change from one that is only on
    // display.
    QString storedName(int id) { return m_file->scalar(QStringLiteral("SELECT name FROM \"品項\" WHERE id = %1").arg(id)).toString(); }
    int storedRows() { return m_file->scalar(QStringLiteral("SELECT count(*) FROM \"品項\"")).toInt(); }

private Q_SLOTS:
    void init()
    {
        // Made anew with three rows, ids 1 to 3. If the check below fails, QtTest skips the test
        // itself.
        m_file = std::make_unique<TableFile>(itemTables());
        QVERIFY2(m_file->valid(), qPrintable(m_file->error()));
        m_boxes = std::make_unique<BoxRecorder>();
    }

    void cleanup()
    {
        // The window works on the file, so it goes before the file does. This runs after a failed
        // check too, since such a check only returns from the test.
        m_window.reset();
        m_boxes.reset();
        m_file.reset();
    }

    void enablingIsAFunctionOfTheCondition_data()
    {
        QTest::addColumn<NavigatorCondition>("condition");
        QTest::addColumn<QString>("mask");
        //                                          active edit   bof    eof    empty  modify       FPNLIDEPCR
        QTest::newRow("inactive") << condition(false, false, true, true, true, true) << "0000000000";
        // Being at the beginning turns off First and Prior, being at the end turns off Next and
        // Last; a single row is both, which leaves 0000 for the four.
        QTest::newRow("first of many") << condition(true, false, true, false, false, true) << "0011111001";
        QTest::newRow("middle") << condition(true, false, false, false, false, true) << "1111111001";
        QTest::newRow("last of many") << condition(true, false, false, true, false, true) << "1100111001";
        QTest::newRow("the only row") << condition(true, false, true, true, false, true) << "0000111001";
        // Editing trades Edit and Refresh for Post and Cancel and leaves the first six alone:
        // 1111111001 becomes 1111110110.
        QTest::newRow("editing in the middle") << condition(true, true, false, false, false, true) << "1111110110";
        QTest::newRow("empty") << condition(true, false, true, true, true, true) << "0000100001";
        // Delete is enabled here although empty is true: editing turns 0000100001 into 0000110110.
        QTest::newRow("inserting into empty") << condition(true, true, true, true, true, true) << "0000110110";
        // Without leave to modify, Insert, Delete and Edit go, while moving and Refresh stay.
        QTest::newRow("read-only middle") << condition(true, false, false, false, false, false) << "1111000001";
        QTest::newRow("read-only empty") << condition(true, false, true, true, true, false) << "0000000001";
    }

    void enablingIsAFunctionOfTheCondition()
    {
        QFETCH(NavigatorCondition, condition);
        QFETCH(QString, mask);
        QCOMPARE(enabledMask([&condition](TNavigateBtn button) { return navigatorButtonEnabled(button, condition); }), mask);
    }

    void theButtonsFollowTheDataSet_data()
    {
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("mask");
        // For the rows that check the table just as the window opened it.
        const Setup none = [](TADOTable *) {};
        QTest::newRow("opened") << itemsTable << none << "0011111001";
        QTest::newRow("middle") << itemsTable << Setup([](TADOTable *t) { t->Next(); }) << "1111111001";
        QTest::newRow("last") << itemsTable << Setup([](TADOTable *t) { t->Last(); }) << "1100111001";
        QTest::newRow("editing") << itemsTable << Setup([](TADOTable *t) { t->Next(); t->Edit(); }) << "1111110110";
        // No Edit() comes first: writing the field is enough to start editing. The table is still
        // on its first row, so First and Prior stay off.
        QTest::newRow("typing starts edit")
            << itemsTable << Setup([](TADOTable *t) { t->Fields()[1]->setAsString(QStringLiteral("fig")); }) << "0011110110";
        QTest::newRow("inserting") << itemsTable << Setup([](TADOTable *t) { t->Insert(); }) << "0011110110";
        // Starts from the last row so that the mask shows where Cancel returns to: 1100111001 is
        // the last row again, where the first would give 0011111001.
        QTest::newRow("after cancel") << itemsTable << Setup([](TADOTable *t) { t->Last(); t->Insert(); t->Cancel(); })
                                      << "1100111001";
        QTest::newRow("closed") << itemsTable << Setup([](TADOTable *t) { t->Close(); }) << "0000000000";
        QTest::newRow("reopened") << itemsTable << Setup([](TADOTable *t) { t->Close(); t->Open(); }) << "0011111001";
        QTest::newRow("empty") << emptyTable << none << "0000100001";
        QTest::newRow("inserting into empty") << emptyTable << Setup([](TADOTable *t) { t->Insert(); }) << "0000110110";
    }

    void theButtonsFollowTheDataSet()
    {
        QFETCH(QString, tableName);
        QFETCH(Setup, setup);
        QFETCH(QString, mask);
        m_window = std::make_unique<DataWindow>(*m_file, tableName);
        // Runs after the window is built, because table() goes through it. Nothing is waited for
        // afterwards, so the bar has to be up to date when the calls return.
        setup(table());
        QCOMPARE(maskOf(m_window->navigator), mask);
    }

    void theButtonsCarryHintsAndPictures()
    {
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        // In the order of buttonOrder, as the loop pairs the two by index.
        const QStringList hints{QStringLiteral("第一筆"), QStringLiteral("上一筆"), QStringLiteral("下一筆"), QStringLiteral("最後一筆"),
                                QStringLiteral("新增"),   QStringLiteral("刪除"),   QStringLiteral("編輯"),   QStringLiteral("儲存"),
                                QStringLiteral("取消"),   QStringLiteral("重新整理")};
        for (size_t index = 0; index < buttonOrder.size(); ++index) {
            QAbstractButton *button = m_window->navigator->button(buttonOrder[index]);
            QCOMPARE(button->toolTip(), hints[int(index)]);
            QVERIFY(!button->icon().isNull());
            // A screen reader says the hint, and what the button does.
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(button);
            QVERIFY(reader);
            QCOMPARE(reader->role(), QAccessible::Button);
            QCOMPARE(reader->text(QAccessible::Name), hints[int(index)]);
            // Compares lengths only: the description must say more than the hint, in whatever
            // words.
            QVERIFY(reader->text(QAccessible::Description).size() > hints[int(index)].size());
        }
    }

    // On a dark palette the glyphs are light; at a scale of 2 they are drawn
    // in twice the pixels, the edge of the first button's bar still sharp.
    void theGlyphsAreInThePalettesInkAtTheScreensScale_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled, 1x") << 1.0 << true;
        QTest::newRow("enabled, 2x") << 2.0 << true;
        QTest::newRow("disabled, 2x") << 2.0 << false;
    }

    void theGlyphsAreInThePalettesInkAtTheScreensScale()
    {
        QFETCH(qreal, scale);
        QFETCH(bool, enabled);
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        QPalette dark = m_window->navigator->palette();
        dark.setColor(QPalette::Button, QColor(49, 54, 59));
        // Active and inactive get the same ink, so the result does not depend on whether the
        // test's window has the focus.
        dark.setColor(QPalette::Active, QPalette::ButtonText, QColor(239, 240, 241));
        dark.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(239, 240, 241));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 124, 128));
        m_window->navigator->setPalette(dark);
        const QColor ink = enabled ? QColor(239, 240, 241) : QColor(120, 124, 128);

        // Fetched after setPalette, so that it is the icon belonging to the dark palette.
        const QIcon glyph = m_window->navigator->button(TNavigateBtn::nbFirst)->icon();
        const QPixmap pixmap = glyph.pixmap(QSize(16, 16), scale, enabled ? QIcon::Normal : QIcon::Disabled);
        // The size asked for is in logical pixels: 16 by 16 at a scale of 2 gives 32 by 32 real
        // ones.
        QCOMPARE(pixmap.size(), QSize(16, 16) * scale);
        QCOMPARE(pixmap.devicePixelRatio(), scale);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        // Only fully opaque pixels are held to the exact ink, since the colour of a partly covered
        // one can be off by rounding. Counting them keeps a blank picture from passing.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ++opaque;
                    QCOMPARE(QColor(image.pixel(x, y)), ink);
                }
        QVERIFY(opaque > 0);
        // At a scale of 1 this looks at column 3 in row 8, at 2 at column 6 in row 16. The pixel
        // to its left must be wholly clear; a small picture stretched smoothly would leave a
        // half-tone there.
        const int barLeft = int(3 * scale), middle = int(8 * scale);
        QCOMPARE(qAlpha(image.pixel(barLeft, middle)), 255);
        QCOMPARE(qAlpha(image.pixel(barLeft - 1, middle)), 0);
    }

    void navigationButtonsMoveTheCurrentRow_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<TNavigateBtn>("button");
        QTest::addColumn<int>("row");
        // The starts keep the buttons apart: from row 2, First lands on 0 and Prior on 1, where
        // from row 1 both would land on 0.
        QTest::newRow("first") << 2 << TNavigateBtn::nbFirst << 0;
        QTest::newRow("prior") << 2 << TNavigateBtn::nbPrior << 1;
        QTest::newRow("next") << 0 << TNavigateBtn::nbNext << 1;
        QTest::newRow("last") << 0 << TNavigateBtn::nbLast << 2;
    }

    void navigationButtonsMoveTheCurrentRow()
    {
        QFETCH(int, start);
        QFETCH(TNavigateBtn, button);
        QFETCH(int, row);
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        table()->moveTo(start);
        press(button);
        QCOMPARE(table()->currentRow(), row);
    }

    void movingWhileEditingPostsFirst()
    {
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        // Row 1 holds id 2, which is why the stored name is looked up under 2 at the end.
        table()->moveTo(1);
        press(TNavigateBtn::nbEdit);
        table()->Fields()[1]->setAsString(QStringLiteral("quince"));
        press(TNavigateBtn::nbPrior);

        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(table()->currentRow(), 0);
        QCOMPARE(storedName(2), QStringLiteral("quince"));
    }

    void insertThenPostStoresTheRow()
    {
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        press(TNavigateBtn::nbInsert);
        QCOMPARE(table()->State(), TDataSetState::dsInsert);
        // The row being inserted already counts, though the file still holds three.
        QCOMPARE(table()->rowCount(), 4);
        table()->Fields()[0]->setAsString(QStringLiteral("7"));
        table()->Fields()[1]->setAsString(QStringLiteral("kiwi"));
        press(TNavigateBtn::nbPost);

        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(storedName(7), QStringLiteral("kiwi"));
        QCOMPARE(table()->RecordCount(), 4);
        QVERIFY(m_boxes->boxes.isEmpty());
    }

    void cancelDropsTheChanges_data()
    {
        QTest::addColumn<TNavigateBtn>("start");
        QTest::addColumn<int>("rows");
        // Both expect three rows, for different reasons: an edit never changes the count, while an
        // insert raises it to four until Cancel takes the row away.
        QTest::newRow("edit") << TNavigateBtn::nbEdit << 3;
        QTest::newRow("insert") << TNavigateBtn::nbInsert << 3;
    }

    void cancelDropsTheChanges()
    {
        QFETCH(TNavigateBtn, start);
        QFETCH(int, rows);
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        press(start);
        table()->Fields()[1]->setAsString(QStringLiteral("lime"));
        press(TNavigateBtn::nbCancel);

        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(table()->rowCount(), rows);
        QCOMPARE(nameOf(table(), 0), QStringLiteral("apple"));
        QCOMPARE(storedRows(), 3);
        QCOMPARE(storedName(1), QStringLiteral("apple"));
    }

    void deletingTheLastRowLeavesAnEmptyTable()
    {
        // Done before the window opens, so that the table is read with one row only.
        QVERIFY(m_file->exec(QStringLiteral("DELETE FROM \"品項\" WHERE id > 1")));
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        press(TNavigateBtn::nbDelete);

        QVERIFY(table()->IsEmpty());
        QCOMPARE(maskOf(m_window->navigator), QStringLiteral("0000100001"));
    }

    // On the last row read while rows still come there is a next row: Next
    // and Last stay enabled and lead into the rows still to come.
    void onTheLastRowReadWhileRowsStillComeNextAndLastStayEnabled()
    {
        // Adds ids 4 to 3000 to the three rows there, 3000 in all, so the last row has index 2999.
        QVERIFY(m_file->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                            " INSERT INTO \"品項\" SELECT i, 'item ' || i, i FROM n")));
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        // The test means something only while rows are outstanding; a table read whole on opening
        // would stop here.
        QVERIFY(table()->reading());
        table()->moveTo(table()->rowCount() - 1);
        // rowCount() covers just the rows read so far, so this is the end of those and not of the
        // table.
        const int lastRead = table()->currentRow();
        QCOMPARE(maskOf(m_window->navigator), QStringLiteral("1111111001"));
        press(TNavigateBtn::nbNext);
        QCOMPARE(table()->currentRow(), lastRead + 1);
        press(TNavigateBtn::nbLast);
        QCOMPARE(table()->currentRow(), 2999);
        QCOMPARE(maskOf(m_window->navigator), QStringLiteral("1100111001"));
    }

    void refreshReadsTheTableAgain()
    {
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        QVERIFY(m_file->exec(QStringLiteral("INSERT INTO \"品項\" VALUES (4, 'date', 40)")));
        // The open table does not notice the row added behind its back, which proves that the
        // fourth row below comes from Refresh.
        QCOMPARE(table()->RecordCount(), 3);
        press(TNavigateBtn::nbRefresh);
        QCOMPARE(table()->RecordCount(), 4);
        QCOMPARE(m_window->grid->model()->rowCount(), 4);
    }

    void aRefusedPostShowsTheErrorAndKeepsTheRow()
    {
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        press(TNavigateBtn::nbInsert);
        // Only the id is filled in; the name stays empty, and the table refuses that.
        table()->Fields()[0]->setAsString(QStringLiteral("8"));
        press(TNavigateBtn::nbPost);

        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        QCOMPARE(m_boxes->boxes[0].text, QStringLiteral("資料表 「品項」 的 「name」 不能空白，請填入後再儲存。變更沒有儲存。"));
        QVERIFY2(m_boxes->boxes[0].details.contains(QStringLiteral("NOT NULL"), Qt::CaseInsensitive), qPrintable(m_boxes->boxes[0].details));
        // Still inserting, with the typed id kept, so the user can add the name and post again or
        // cancel.
        QCOMPARE(table()->State(), TDataSetState::dsInsert);
        QCOMPARE(table()->Fields()[0]->AsInteger(), 8);
        QCOMPARE(storedRows(), 3);
        QCOMPARE(maskOf(m_window->navigator), QStringLiteral("0011110110"));
    }
};

ORDERDESK_UI_TEST_MAIN(NavigatorTest)
#include "tst_navigator.moc"
