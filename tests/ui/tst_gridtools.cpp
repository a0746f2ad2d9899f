/*
 * Drives a real window holding a table, its grid and a navigator with synthetic keys and clicks,
 * then compares the model, the database, the clipboard, the exported file and the recorded boxes
 * with what a clerk should get. init() gives each case a fresh items table of three rows; the case
 * opens the window itself, so that it can add rows first. The helpers send keys to whatever widget
 * has the focus, because the cell editor and the find bar take it in turn. Changes by another
 * session, answers to boxes and file dialogs are injected through hooks that are set just before
 * the key and cleared just after it.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Exceptions.h"
#include "FindBar.h"
#include "Form.h"
#include "TestDatabase.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <unistd.h>

// The clerk's keys, copying, finding and exporting, through the real grid
// on every engine.
class GridToolsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;
    // Connects to the database in m_db, so it must be gone before that is dropped; cleanup() keeps
    // the order.
    std::unique_ptr<DataWindow> m_window;
    // Made before any window opens, so that a box nobody expected is counted too; many cases end
    // by requiring that it recorded none.
    std::unique_ptr<BoxRecorder> m_boxes;

    TADOTable *table() const { return m_window->table; }
    TDBGrid *grid() const { return m_window->grid; }
    QAbstractItemModel *model() const { return m_window->grid->model(); }
    // Asks the database and not the window's model, so a value that was typed but never posted
    // cannot pass for a stored one.
    QString storedName(int id) const
    {
        return m_db->scalar(QStringLiteral("SELECT name FROM items WHERE id = %1").arg(id)).toString();
    }

    // Keys reach the focus widget only in an active window, hence the wait before the grid gets
    // the focus. The wait also runs the event loop, so a case that must catch the rows half read
    // cannot use this.
    void openWindow()
    {
        m_window = std::make_unique<DataWindow>(m_db->connectionString(), QStringLiteral("items"));
        m_window->form->show();
        m_window->form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window->form));
        grid()->setFocus();
    }

    // Opens the editor on a cell of the current row and types into it, as a user does.
    void typeIntoCell(int column, const QString &text)
    {
        // Keeps the table's current row and changes the column only, so that opening the editor is
        // not itself a move that would post the row.
        grid()->setCurrentIndex(model()->index(table()->currentRow(), column));
        QTest::keyClick(grid(), Qt::Key_F2);
        // The editor has the focus after F2, and selecting its text lets the typed text replace
        // it. An empty text sends no keys and leaves the old text selected. Nothing here presses
        // Enter: the text stays uncommitted in the editor, which is what several cases depend on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    void clickCell(int row, int column, Qt::KeyboardModifiers modifiers = {})
    {
        // visualRect() is in viewport coordinates, so the click has to go to the viewport and not
        // to the grid, whose headers would shift it.
        const QPoint centre = grid()->visualRect(model()->index(row, column)).center();
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers, centre);
    }

    void clickRowHeader(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QHeaderView *header = grid()->verticalHeader();
        // The section's position already allows for scrolling; half its height more gives the
        // middle, well away from the edge where a press would resize the row.
        const QPoint middle(header->width() / 2, header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, middle);
    }

    // Looked up by object name at each call. This one and findBar() may give null, while the two
    // labels below are dereferenced at once and so must exist when they are asked for.
    QLineEdit *findText() const { return m_window->form->findChild<QLineEdit *>(QStringLiteral("findText")); }
    QString findMessage() const { return m_window->form->findChild<QLabel *>(QStringLiteral("findMessage"))->text(); }
    QString rowPosition() const { return m_window->form->findChild<QLabel *>(QStringLiteral("rowPosition"))->text(); }
    GridFindBar *findBar() const { return m_window->form->findChild<GridFindBar *>(); }
    QModelIndex current() const { return grid()->currentIndex(); }

    // Keys for ASCII, an input method's commit for the rest, as typing gives them.
    static void typeText(QWidget *widget, const QString &text)
    {
        // Full-width "２０" is far above 0x80 and goes in as one commit, while "20" goes in as two
        // key clicks.
        bool ascii = true;
        for (const QChar character : text)
            ascii = ascii && character.unicode() < 0x80;
        if (ascii)
            return QTest::keyClicks(widget, text);
        // A line edit replaces its selection with a committed string just as it does with a typed
        // key, so callers may select first in both cases.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(widget, &commit);
    }

    // Ctrl+F in the grid, then the text typed into the bar.
    void openFind(const QString &text, bool allColumns = false)
    {
        // The focus widget may be an open cell editor, from which Ctrl+F must work as well. It is
        // null when the window was shown but not activated; the key then goes to the grid, and the
        // check that the bar took the focus is left out.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : grid(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(findText() && findText()->isVisible());
        QVERIFY(!focus || findText()->hasFocus());
        // Replaces whatever an earlier search left in the field.
        findText()->selectAll();
        typeText(findText(), text);
        auto *all = m_window->form->findChild<QCheckBox *>(QStringLiteral("findAllColumns"));
        // Clicked only when it differs, since a click toggles and the box may still be set from
        // the search before.
        if (all->isChecked() != allColumns)
            all->click();
    }

    // Enter or F3 with Shift or not, and the search given the time it needs.
    void findWith(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(findText(), Qt::Key(key), modifiers);
        // A search can go on over several turns of the event loop; this keeps the loop running
        // until it ends. A case that wants to see the bar in the middle of a search must press the
        // key itself.
        QTRY_VERIFY(!findBar()->searching());
    }

    // Ctrl+Shift+E with the file dialog answered by path; the boxes it gave.
    void exportTo(const QString &path)
    {
        // The dialog is answered while the key is being delivered, so the chooser is needed for
        // this one call and is cleared before it can answer for another case.
        MessageBoxes::setFileChooser([path](const QString &) { return path; });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        MessageBoxes::setFileChooser(nullptr);
    }

    // The marker keeps a missing file apart from an empty one when the contents are compared.
    static QByteArray contentsOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
    }

    // Rows enough that they stream in after the window is made.
    void addManyRows()
    {
        // Adds ids 4 to 3000 to the three rows of init(), 3000 in all. In id order the row index
        // is the id less one: 'item 2999' is at index 2998.
        m_db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                  " INSERT INTO items SELECT i, 'item ' || i, i, NULL FROM n"));
    }

private Q_SLOTS:
    // Rows added here are global data in Qt Test: each case runs once per engine, multiplied by
    // the rows of its own _data function.
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        // Runs before each data row, so no case sees another's changes. Without a database for
        // this engine it stops before anything uses the pointer.
        m_db = TestDatabase::forCurrentCase();
        if (!m_db)
            return;
        m_db->exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INTEGER, made DATE)"));
        // The values are picked for the cases below: a tab and double quotes for quoting, a NULL
        // number and a NULL date for empty cells, and a "p" in every name so that a search can
        // step through all three rows.
        m_db->exec(QStringLiteral("INSERT INTO items VALUES (1, 'Apple', 10, '2024-01-02'), (2, 'pear\ttea', 20, NULL),"
                                  " (3, 'plum \"red\"', NULL, '2024-03-04')"));
        m_boxes = std::make_unique<BoxRecorder>();
    }

    // Runs after a failed case too. The window goes first because it is connected to the database,
    // and the recorder outlives it so that a box shown while closing is still caught.
    void cleanup()
    {
        m_window.reset();
        m_boxes.reset();
        m_db.reset();
    }

    // Each key stores the row, the text still in its cell with it, where
    // the post button could; where it could not, the key does nothing.
    void storeKeysPostTheRowWithTheTypedText_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        // The single modifier is wrapped because the type streamed in must be exactly the column's
        // type, not the plain enumerator.
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        // The keypad's key has its own code and carries the keypad modifier, so a shortcut bound
        // to Return alone would miss it.
        QTest::newRow("Shift+keypad Enter") << int(Qt::Key_Enter) << (Qt::ShiftModifier | Qt::KeypadModifier);
    }

    void storeKeysPostTheRowWithTheTypedText()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        openWindow();
        // Nothing is being edited yet, so the key must neither change the state nor move to
        // another row.
        QTest::keyClick(grid(), Qt::Key(key), modifiers);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(table()->currentRow(), 0);

        typeIntoCell(1, QStringLiteral("kiwi"));
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        // Goes to the open editor with no Enter before it. "kiwi" can reach the database only if
        // the key first takes the text out of the editor and then posts the row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);

        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(storedName(1), QStringLiteral("kiwi"));
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), QStringLiteral("kiwi"));
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // F5 reads what another session stored, but not over a row being edited.
    void f5RefreshesOnlyWhereTheRefreshButtonCould()
    {
        openWindow();
        // Stored after the window has read 'Apple', so the grid is out of date until something
        // refreshes it.
        QVERIFY(m_db->execAsOtherSession({QStringLiteral("UPDATE items SET name = 'Banana' WHERE id = 1")}));
        typeIntoCell(1, QStringLiteral("kiwi"));
        QVERIFY(!m_window->navigator->button(TNavigateBtn::nbRefresh)->isEnabled());
        // With the refresh button disabled the key must do nothing: the row is still in edit and
        // the typed text still in its editor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        QCOMPARE(qobject_cast<QLineEdit *>(QApplication::focusWidget())->text(), QStringLiteral("kiwi"));

        // Two steps back: the first Escape closes the cell's editor, the second, sent to the grid,
        // gives up the row's edit. After that F5 is allowed and brings in 'Banana'.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(grid(), Qt::Key_Escape);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QTest::keyClick(grid(), Qt::Key_F5);
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), QStringLiteral("Banana"));
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // What a spreadsheet pastes as cells: a rectangle of text, quoted where
    // a cell holds a tab or a quote, and the same as an HTML table.
    void copyGivesTheSelectedCellsOrRows_data()
    {
        // Each row brings its own gesture as a function, run once the window is open, since cells
        // can be clicked only then.
        QTest::addColumn<std::function<void(GridToolsTest *)>>("select");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("htmlCells");
        QTest::newRow("one cell") << std::function<void(GridToolsTest *)>([](GridToolsTest *test) { test->clickCell(0, 1); })
                                  << QStringLiteral("Apple\r\n") << QStringList{QStringLiteral("<td>Apple</td>")};
        // The rectangle from row 1, column 1 to row 2, column 2 gives two lines of name and
        // quantity. Quoting belongs to the plain text only: in HTML the tab stays bare and the
        // quotes become entities. The NULL quantity is an empty field before the line end.
        QTest::newRow("cells by Shift+click")
            << std::function<void(GridToolsTest *)>([](GridToolsTest *test) {
                   test->clickCell(1, 1);
                   test->clickCell(2, 2, Qt::ShiftModifier);
               })
            << QStringLiteral("\"pear\ttea\"\t20\r\n\"plum \"\"red\"\"\"\t\r\n")
            << QStringList{QStringLiteral("<td>pear\ttea</td><td>20</td>"), QStringLiteral("<td>plum &quot;red&quot;</td><td></td>")};
        // Ctrl adds the third row and leaves the second out, so the copied rows need not be
        // neighbours. Dates are copied in the locale's short format, which is why the expected
        // text is built with QLocale and the HTML check stops short of the date.
        QTest::newRow("rows by their headers")
            << std::function<void(GridToolsTest *)>([](GridToolsTest *test) {
                   test->clickRowHeader(0);
                   test->clickRowHeader(2, Qt::ControlModifier);
               })
            << QStringLiteral("1\tApple\t10\t%1\r\n3\t\"plum \"\"red\"\"\"\t\t%2\r\n")
                   .arg(QLocale().toString(QDate(2024, 1, 2), QLocale::ShortFormat), QLocale().toString(QDate(2024, 3, 4), QLocale::ShortFormat))
            << QStringList{QStringLiteral("<td>1</td><td>Apple</td><td>10</td>"), QStringLiteral("<td>3</td><td>plum &quot;red&quot;</td><td></td><td>")};
    }

    void copyGivesTheSelectedCellsOrRows()
    {
        QFETCH(std::function<void(GridToolsTest *)>, select);
        QFETCH(QString, text);
        QFETCH(QStringList, htmlCells);
        openWindow();
        select(this);
        // Emptied so that text from an earlier case cannot pass for this copy.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);

        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QCOMPARE(copied->text(), text);
        // Looks for the cells alone, leaving the markup around the table free to differ.
        for (const QString &cells : htmlCells)
            QVERIFY2(copied->html().contains(cells), qPrintable(copied->html()));
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
    }

    // Text by "contains" without regard to case or width; numbers and dates
    // by their value as the grid reads them typed; one column or all.
    void findMatchesByTheColumnsType_data()
    {
        QTest::addColumn<int>("startColumn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allColumns");
        // -1 means that no match is expected; the column is then not compared and the cursor must
        // still be where the search began.
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // "EA" is found in "pear\ttea" but not in "Apple", so the match is in the second row.
        QTest::newRow("text, any case") << 1 << QStringLiteral("EA") << false << 1 << 1;
        QTest::newRow("full-width text") << 1 << QStringLiteral("ＲＥＤ") << false << 2 << 1;
        QTest::newRow("a number by value") << 2 << QStringLiteral("２０") << false << 1 << 2;
        // The quantity 20 contains the digit 2 but is not equal to 2, so there is no match.
        QTest::newRow("a number is not a part of one") << 2 << QStringLiteral("2") << false << -1 << 2;
        QTest::newRow("a date as typed") << 0 << QStringLiteral("2024/3/4") << true << 2 << 3;
        // The match is in the starting row, two columns to the right: a search over all columns
        // looks at the rest of the current row before going down.
        QTest::newRow("all columns, text and numbers") << 0 << QStringLiteral("10") << true << 0 << 2;
        // 'Apple' is in the name column, while the search stays in the id column where the cursor
        // is.
        QTest::newRow("the current column only") << 0 << QStringLiteral("Apple") << false << -1 << 0;
    }

    void findMatchesByTheColumnsType()
    {
        QFETCH(int, startColumn);
        QFETCH(QString, text);
        QFETCH(bool, allColumns);
        QFETCH(int, row);
        QFETCH(int, column);
        openWindow();
        // Set before the bar opens, because a search of one column takes the column the cursor is
        // in.
        grid()->setCurrentIndex(model()->index(0, startColumn));
        openFind(text, allColumns);
        findWith(Qt::Key_Return);

        if (row < 0) {
            QCOMPARE(findMessage(), QStringLiteral("找不到「%1」").arg(text));
            QCOMPARE(current(), model()->index(0, startColumn));
        } else {
            QCOMPARE(current(), model()->index(row, column));
            // The grid's cursor and the table's current row must have moved together; a match
            // shown in the grid alone would leave the next edit on another row.
            QCOMPARE(table()->currentRow(), row);
        }
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // F3 and Enter go on, with Shift back, wrapping with a word in the bar;
    // Esc closes the bar, gives its room back and the focus to the grid.
    void nextPreviousWrapAndClose()
    {
        openWindow();
        const int gridHeight = grid()->height();
        grid()->setCurrentIndex(model()->index(0, 1));
        // All three names contain a "p", the starting row included. The first Enter still goes to
        // the second row, so a search begins after the current cell.
        openFind(QStringLiteral("p"));
        // The layout gives the bar its room on a later turn of the event loop, so the height is
        // polled here and again after the bar closes.
        QTRY_VERIFY(grid()->height() < gridHeight);
        findWith(Qt::Key_Return);
        QCOMPARE(current().row(), 1);
        findWith(Qt::Key_F3);
        QCOMPARE(current().row(), 2);
        // An ordinary step leaves the message empty; the wrap that follows, from index 2 to 0, is
        // what puts a word there.
        QCOMPARE(findMessage(), QString());
        findWith(Qt::Key_Return);
        QCOMPARE(current().row(), 0);
        QCOMPARE(findMessage(), QStringLiteral("已到結尾，從開頭繼續"));
        findWith(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(current().row(), 2);
        QCOMPARE(findMessage(), QStringLiteral("已到開頭，從結尾繼續"));
        findWith(Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(current().row(), 1);
        // The position counts from one: index 1 reads as row 2 of 3. The grid carries the same
        // words as its accessible description, for screen readers.
        QCOMPARE(rowPosition(), QStringLiteral("第 2 筆，共 3 筆"));
        QCOMPARE(grid()->accessibleDescription(), QStringLiteral("第 2 筆，共 3 筆"));

        QTest::keyClick(findText(), Qt::Key_Escape);
        QVERIFY(!findBar()->isVisible());
        QTRY_COMPARE(grid()->height(), gridHeight);
        QCOMPARE(QApplication::focusWidget(), grid());
        QCOMPARE(table()->currentRow(), 1);
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // Going to a match stores the row being edited; refused, the cursor stays.
    void goingToAMatchIsAMoveLikeAnyOther()
    {
        openWindow();
        typeIntoCell(1, QStringLiteral("kiwi"));
        // The name is still in its open editor when Ctrl+F is pressed; going to the match must
        // take it along and store the row.
        openFind(QStringLiteral("plum"));
        findWith(Qt::Key_Return);
        QCOMPARE(storedName(1), QStringLiteral("kiwi"));
        QCOMPARE(table()->currentRow(), 2);

        // An empty text only selects what is in the editor, so the Backspace is what clears it.
        // The name column is NOT NULL, and the store is expected to be refused with one error box.
        typeIntoCell(1, QString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        openFind(QStringLiteral("pear"));
        findWith(Qt::Key_Return);
        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        QCOMPARE(table()->currentRow(), 2);
        QCOMPARE(current().row(), 2);
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        // A match that cannot be reached differs from no match, and the bar has to say so: the row
        // is still in edit, the cursor on it, and the database keeps the old name.
        QCOMPARE(findMessage(), QStringLiteral("找到了，但目前這筆無法儲存，游標留在原處"));
        QCOMPARE(storedName(3), QStringLiteral("plum \"red\""));
    }

    // While rows stream in, a search goes through them as they come and
    // says so; the position says the count still grows; Esc stops a search.
    void findAndPositionWhileRowsStreamIn()
    {
        addManyRows();
        // openWindow() is avoided because waiting for activation would let the rows stream in.
        m_window = std::make_unique<DataWindow>(m_db->connectionString(), QStringLiteral("items"));
        // Shown, but no event loop has run to read the rest yet.
        m_window->form->show();
        // The point of the case: were the rows all read by now, the checks on a growing count
        // would have nothing to show.
        QVERIFY(table()->reading());
        grid()->setFocus();
        QTest::keyClick(grid(), Qt::Key_G, Qt::ControlModifier);
        // How many rows are in by now is not fixed, so only the words around the count are
        // compared.
        QVERIFY(rowPosition().startsWith(QStringLiteral("第 1 筆，共 ")));
        QVERIFY(rowPosition().endsWith(QStringLiteral("（筆數仍在增加）")));
        QVERIFY(grid()->accessibleDescription().contains(QStringLiteral("仍在增加")));

        grid()->setCurrentIndex(model()->index(0, 1));
        openFind(QStringLiteral("item 2999"));
        // Pressed directly, since findWith() would wait for the end and the message of a running
        // search would be missed.
        QTest::keyClick(findText(), Qt::Key_Return);
        QCOMPARE(findMessage(), QStringLiteral("尋找中…（Esc 停止）"));
        QTRY_VERIFY(!findBar()->searching());
        QCOMPARE(table()->currentRow(), 2998);
        if (table()->reading())
            QCOMPARE(findMessage(), QString());

        // No row holds this text, so the search cannot end by finding something before Escape
        // arrives.
        openFind(QStringLiteral("absent"));
        QTest::keyClick(findText(), Qt::Key_Return);
        // While a search runs, Escape stops it and leaves the bar open; only with no search
        // running does it close the bar.
        QTest::keyClick(findText(), Qt::Key_Escape);
        QVERIFY(!findBar()->searching());
        QVERIFY(findBar()->isVisible());
        // Stopping the search does not stop the reading. The rows go on to 3000 and the cursor
        // stays at index 2998, row 2999 to the clerk.
        QTRY_VERIFY(!table()->reading());
        QCOMPARE(rowPosition(), QStringLiteral("第 2999 筆，共 3000 筆"));
        QCOMPARE(table()->currentRow(), 2998);
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // Ctrl+G takes a row number, full-width digits too; a number beyond
    // the rows says so in the bar.
    void goToARowByItsNumber()
    {
        openWindow();
        QTest::keyClick(grid(), Qt::Key_G, Qt::ControlModifier);
        auto *number = m_window->form->findChild<QLineEdit *>(QStringLiteral("goToRow"));
        QVERIFY(number->hasFocus());
        // The field opens with the current row's number. The digit typed next gives row 3 and not
        // 13, so that number must have been selected.
        QCOMPARE(number->text(), QStringLiteral("1"));
        typeText(number, QStringLiteral("３"));
        QTest::keyClick(number, Qt::Key_Return);
        QCOMPARE(table()->currentRow(), 2);
        QCOMPARE(rowPosition(), QStringLiteral("第 3 筆，共 3 筆"));

        // Selected by hand, as the number of the last jump may still be in the field.
        number->selectAll();
        QTest::keyClicks(number, QStringLiteral("9"));
        QTest::keyClick(number, Qt::Key_Return);
        // Nine is beyond the three rows: the cursor stays, and the message gives the range that
        // would work.
        QCOMPARE(table()->currentRow(), 2);
        QCOMPARE(findMessage(), QStringLiteral("沒有第 9 筆，請輸入 1 到 3 之間的數字"));
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // Every row as the grid holds it, the clerk's unstored change included,
    // RFC 4180 quoting, UTF-8 behind a byte-order mark, ISO dates, NULL
    // empty; an existing file is replaced whole.
    void exportWritesTheRowsAsTheGridHoldsThem()
    {
        // A comma and a line break inside a field, which must be quoted, and a negative number,
        // which must not.
        m_db->exec(QStringLiteral("INSERT INTO items VALUES (4, '甲,乙', -7, NULL), (5, 'two\nlines', NULL, NULL)"));
        openWindow();
        // Left in the open editor, so the file shows 11 only if the export takes typed text as
        // well as posted rows.
        typeIntoCell(2, QStringLiteral("11"));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("items.csv"));
        QFile old(path);
        // An earlier file under the same name, to show that it is replaced and not added to. It is
        // closed before the export so that its text is on disk.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old contents, longer than nothing at all\n") > 0);
        old.close();

        exportTo(path);

        QCOMPARE(m_boxes->boxes.size(), 0);
        // Lines end in CR LF, while the break inside "two\nlines" stays a bare LF. The tab is not
        // quoted here, unlike in copied text, as the separator is a comma. The escapes spell the
        // byte-order mark and the two Chinese characters in UTF-8.
        QCOMPARE(contentsOf(path), QByteArray("\xEF\xBB\xBFid,name,qty,made\r\n"
                                              "1,Apple,11,2024-01-02\r\n"
                                              "2,pear\ttea,20,\r\n"
                                              "3,\"plum \"\"red\"\"\",,2024-03-04\r\n"
                                              "4,\"\xE7\x94\xB2,\xE4\xB9\x99\",-7,\r\n"
                                              "5,\"two\nlines\",,\r\n"));
        // Nothing else may be left in the folder, such as a temporary file the export wrote first.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("items.csv")});
        // The export took the typed text but did not post the row; that is still for the clerk to
        // do.
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
    }

    // A folder without write permission, or a disk that fills: the error
    // box names the file, and no file, whole or partial, is left.
    void aFailedExportLeavesNoFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("folder without write permission") << QStringLiteral("read-only");
        QTest::newRow("disk full") << QStringLiteral("full");
    }

    void aFailedExportLeavesNoFile()
    {
        QFETCH(QString, fault);
        if (TestDatabase::onServer())
            QSKIP("the file's faults are the same whichever engine the rows came from");
        // Enough to overflow the small disk: ids 1000 to 3000 alone take 22 bytes a line, 2001
        // times 22 being 44022 bytes against 16k.
        addManyRows();
        openWindow();
        QTemporaryDir folder;
        // The fault is put on a folder inside the temporary one, so the outer folder stays
        // writable and can be removed at the end.
        const QString target = folder.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkdir(target));
        bool mounted = false;
        if (fault == QLatin1String("read-only")) {
            // Permission bits do not hold root back, so the export would succeed and prove
            // nothing.
            if (::geteuid() == 0)
                QSKIP("root writes into any folder");
            // Reading and entering stay allowed, so the folder can still be listed below; only
            // creating a file in it fails.
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            // execute() waits and gives the exit code, or a negative number if the program cannot
            // be started; anything but 0 skips the case.
            mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                  QStringLiteral("size=16k"), QStringLiteral("tmpfs"), target}) == 0;
            if (!mounted)
                QSKIP("no small file system can be mounted here (needs root)");
        }
        const QString path = QDir(target).filePath(QStringLiteral("items.csv"));
        exportTo(path);
        // Listed before unmounting, which would take the files out of sight. Hidden names count as
        // well, since a partial file may start with a dot.
        const QStringList left = QDir(target).entryList(QDir::Files | QDir::Hidden);
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {target});
        // Undone before the first comparison, because a failing one returns at once and would
        // leave the mount or the locked folder behind.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        QVERIFY2(m_boxes->boxes.first().text.contains(path), qPrintable(m_boxes->boxes.first().text));
        QCOMPARE(left, QStringList());
    }

    // A cancelled file dialog writes nothing.
    void aCancelledDialogWritesNothing()
    {
        openWindow();
        bool asked = false;
        // Notes that the dialog was really asked, with the table's name as the suggested file, so
        // that the case cannot pass because the key did nothing. An empty name is how a file
        // dialog reports a cancel.
        MessageBoxes::setFileChooser([&asked](const QString &suggested) {
            asked = suggested.endsWith(QStringLiteral("items.csv"));
            return QString();
        });
        QTest::keyClick(grid(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        MessageBoxes::setFileChooser(nullptr);
        QVERIFY(asked);
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    // Another session changed or deleted the row being edited: one box with
    // both versions of the cell, and what each way on leaves behind.
    void aRowChangedMeanwhileOffersTheWaysOn_data()
    {
        QTest::addColumn<bool>("deleted");
        // The index of the button to press. Its meaning depends on the box: 1 is "copy mine, take
        // theirs" for a changed row but "drop mine" for a deleted one.
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("stored");  // name of id 1 afterwards, "-" for none
        QTest::addColumn<QString>("shown");   // the grid's first row afterwards
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("changed: store mine over theirs") << false << 0 << QStringLiteral("kiwi") << QStringLiteral("kiwi") << QString();
        // The whole row is copied with the clerk's name in it, not just the cell that differs. The
        // date is filled in later in the locale's format; rows with an empty text here skip the
        // clipboard check.
        QTest::newRow("changed: copy mine, take theirs")
            << false << 1 << QStringLiteral("Banana") << QStringLiteral("Banana") << QStringLiteral("1\tkiwi\t10\t%1\r\n");
        QTest::newRow("changed: take theirs") << false << 2 << QStringLiteral("Banana") << QStringLiteral("Banana") << QString();
        QTest::newRow("deleted: add mine as new") << true << 0 << QStringLiteral("kiwi") << QStringLiteral("kiwi") << QString();
        // With the first row gone and not added again, the one with id 2 moves up to the top of
        // the grid.
        QTest::newRow("deleted: drop mine") << true << 1 << QStringLiteral("-") << QStringLiteral("pear\ttea") << QString();
    }

    void aRowChangedMeanwhileOffersTheWaysOn()
    {
        QFETCH(bool, deleted);
        QFETCH(int, choice);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, clipboard);
        openWindow();
        // Done after the window has read the row, so what the grid holds no longer agrees with the
        // database when it is stored.
        QVERIFY(m_db->execAsOtherSession({deleted ? QStringLiteral("DELETE FROM items WHERE id = 1")
                                                  : QStringLiteral("UPDATE items SET name = 'Banana' WHERE id = 1")}));
        MessageBoxes::setChooser([choice](const BoxRecord &) { return choice; });
        QGuiApplication::clipboard()->clear();
        typeIntoCell(1, QStringLiteral("kiwi"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        MessageBoxes::setChooser(nullptr);

        const QList<BoxRecord> choices = m_boxes->ofKind(BoxKind::Choice);
        // One choice and one box in all: the conflict must not raise an error box as well.
        QCOMPARE(choices.size(), 1);
        QCOMPARE(m_boxes->boxes.size(), 1);
        if (deleted)
            QVERIFY(choices.first().text.contains(QStringLiteral("已被其他使用者刪除")));
        else
            QVERIFY2(choices.first().text.contains(QStringLiteral("name：您的「kiwi」，資料庫中的「Banana」")), qPrintable(choices.first().text));
        // A deleted row has no other version to take, so it offers two ways on in place of three.
        QCOMPARE(choices.first().choices.size(), deleted ? 2 : 3);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        // max() gives one row even when none match, so a deleted row reads as "-" and cannot be
        // mistaken for a failed query.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT coalesce(max(name), '-') FROM items WHERE id = 1")).toString(), stored);
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), shown);
        QCOMPARE(model()->rowCount(), deleted && choice == 1 ? 2 : 3);
        if (!clipboard.isEmpty())
            QCOMPARE(QGuiApplication::clipboard()->text(), clipboard.arg(QLocale().toString(QDate(2024, 1, 2), QLocale::ShortFormat)));
    }

    // Storing mine is a store like any other: changed again meanwhile, it
    // is refused again and the choice comes back.
    void storingMineChecksAgainstTheValuesJustRead()
    {
        openWindow();
        QVERIFY(m_db->execAsOtherSession({QStringLiteral("UPDATE items SET name = 'Banana' WHERE id = 1")}));
        int asked = 0;
        // Runs while the box is up. The first time it stores 'Cherry' and answers 0, so the store
        // that follows checks against the 'Banana' just read and is refused. The second time it
        // answers 2 and takes theirs.
        MessageBoxes::setChooser([this, &asked](const BoxRecord &) {
            if (++asked == 1)
                m_db->execAsOtherSession({QStringLiteral("UPDATE items SET name = 'Cherry' WHERE id = 1")});
            return asked == 1 ? 0 : 2;
        });
        typeIntoCell(1, QStringLiteral("kiwi"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        MessageBoxes::setChooser(nullptr);

        QCOMPARE(asked, 2);
        QVERIFY(m_boxes->ofKind(BoxKind::Choice).last().text.contains(QStringLiteral("資料庫中的「Cherry」")));
        QCOMPARE(storedName(1), QStringLiteral("Cherry"));
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), QStringLiteral("Cherry"));
    }

    // While a check before the store has its box up, the row painted
    // selected is the one being stored, not the one the clerk aimed at.
    void theRowBeingStoredStaysSelectedWhileABoxIsUp_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Down, the check refuses") << true << true;
        QTest::newRow("Down, the check lets it pass") << false << true;
        QTest::newRow("click, the check refuses") << true << false;
    }

    void theRowBeingStoredStaysSelectedWhileABoxIsUp()
    {
        QFETCH(bool, refused);
        QFETCH(bool, byKey);
        openWindow();
        QList<int> selectedRowsDuringTheBox;
        // Called just before the row is stored, with the move already under way, so it sees what
        // is painted as selected at that moment. It holds references to local variables and must
        // be cleared before they go, as the window lives on until cleanup().
        table()->BeforePost = [&](TDataSet *) {
            for (const QModelIndex &cell : grid()->selectionModel()->selectedIndexes())
                selectedRowsDuringTheBox.append(cell.row());
            ShowMessage(QStringLiteral("check"));
            if (refused)
                Abort();
        };
        typeIntoCell(1, QStringLiteral("kiwi"));
        // Closes the cell's editor first, so that Down reaches the grid as a move to the next row.
        // The row itself is still unstored, and it is the move that posts it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (byKey)
            QTest::keyClick(grid(), Qt::Key_Down);
        else
            clickCell(2, 1);
        table()->BeforePost = nullptr;

        QCOMPARE(m_boxes->count(BoxKind::Message), 1);
        // Exactly one entry: one cell was selected, in the row being stored, and the handler ran
        // once.
        QCOMPARE(selectedRowsDuringTheBox, QList<int>{0});
        // Refused, the cursor stays at 0; let through, Down leads to 1. The selection must end up
        // in the same row.
        const int row = refused ? 0 : byKey ? 1 : 2;
        QCOMPARE(table()->currentRow(), row);
        QCOMPARE(grid()->selectionModel()->selectedIndexes(), QModelIndexList{model()->index(row, 1)});
    }

    // On a dark desktop the corner above the indicator column is drawn in
    // the headers' colours, not left white.
    void theTopLeftCornerTakesTheDesktopsColours()
    {
        if (TestDatabase::onServer())
            QSKIP("the corner's colours are the same whichever engine the rows came from");
        // The palette belongs to the whole application, so it is kept to be put back for the cases
        // that follow.
        const QPalette light = QApplication::palette();
        QPalette dark = light;
        for (const auto &[role, colour] : {std::pair{QPalette::Window, QColor(42, 46, 50)}, std::pair{QPalette::Button, QColor(49, 54, 59)},
                                           std::pair{QPalette::Base, QColor(27, 30, 32)}, std::pair{QPalette::WindowText, QColor(239, 240, 241)},
                                           std::pair{QPalette::ButtonText, QColor(239, 240, 241)}, std::pair{QPalette::Text, QColor(239, 240, 241)},
                                           std::pair{QPalette::Light, QColor(70, 75, 80)}, std::pair{QPalette::Midlight, QColor(60, 65, 70)},
                                           std::pair{QPalette::Mid, QColor(40, 44, 48)}, std::pair{QPalette::Dark, QColor(30, 33, 36)}})
            dark.setColor(role, colour);
        // Opened under the old palette, so the corner must follow a change made while the window
        // is up.
        openWindow();
        QApplication::setPalette(dark);
        // Lets the widgets take in the new palette before the picture is made.
        QCoreApplication::processEvents();
        const QImage image = grid()->grab().toImage();
        // Put back before the checks, which return when they fail.
        QApplication::setPalette(light);
        // The middle of the corner, compared with a point just inside the first column's title,
        // near its left edge.
        const int corner = qGray(image.pixel(grid()->verticalHeader()->width() / 2 + 1, grid()->horizontalHeader()->height() / 2 + 1));
        const int title = qGray(image.pixel(grid()->verticalHeader()->width() + 4, grid()->horizontalHeader()->height() / 2 + 1));
        // Grey runs from 0 to 255. The dark button colour comes to 53 and the window colour to 45,
        // so the two may differ a little; a corner left white would be 255 and fail both tests.
        QVERIFY2(corner < 128 && qAbs(corner - title) < 40, qPrintable(QStringLiteral("corner %1, title %2").arg(corner).arg(title)));
    }
};

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it; without that the program would not link.
ORDERDESK_UI_TEST_MAIN(GridToolsTest)
#include "tst_gridtools.moc"
