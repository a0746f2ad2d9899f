/*
 * Drives a data grid, its navigator and its data set through a real window and checks three things
 * against each other: what the grid's model and selection show, the data set's state and current
 * row, and what the file holds. Each test gets a fresh table file and box recorder, then builds a
 * window on that file; the table, grid and model are all reached through that window. Message
 * boxes are recorded, so tests count them afterwards, and answers to confirmations are queued
 * before the action that asks. Where many user actions must end alike, a data function supplies
 * the actions and one test body checks them.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Form.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QToolTip>
#include <QtTest>
#include <functional>

namespace {

// Counts pixels with a grey value under 100 in a horizontal band of the image. The band's first
// and last pixel rows and the image's last column are skipped, so lines drawn on those edges are
// not counted: top 20 and height 18 reads rows 21 to 36. The band must lie inside the image; a
// height of 2 or less gives 0.
int darkPixels(const QImage &image, int top, int height)
{
    int dark = 0;
    for (int y = top + 1; y < top + height - 1; ++y)
        for (int x = 0; x < image.width() - 1; ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    return dark;
}

}  // namespace

// QtTest runs each private slot as a test, once for every row of the slot of the same name ending
// in _data, with init() and cleanup() around each run. No test can therefore rely on what another
// one stored.
class GridTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TableFile> m_file;
    // Built on *m_file, so it has to be gone before m_file is released.
    std::unique_ptr<DataWindow> m_window;
    std::unique_ptr<BoxRecorder> m_boxes;

    // This and the two accessors below dereference m_window, so they are valid only once a window
    // has been built.
    TADOTable *table() const { return m_window->table; }
    TDBGrid *grid() const { return m_window->grid; }
    QAbstractItemModel *model() const { return m_window->grid->model(); }
    // Asks the file by id, not by grid row: id 1 is row 0. An edit that has not been posted does
    // not show here, and a deleted row gives an empty string.
    QString storedName(int id) { return m_file->scalar(QStringLiteral("SELECT name FROM \"品項\" WHERE id = %1").arg(id)).toString(); }
    int storedRows() { return m_file->scalar(QStringLiteral("SELECT count(*) FROM \"品項\"")).toInt(); }

    TDBGrid::Indicator indicatorAt(int row) const
    {
        // The role's value travels as an int in the QVariant and is cast back to the enumeration
        // here.
        return TDBGrid::Indicator(model()->headerData(row, Qt::Vertical, TDBGrid::IndicatorRole).toInt());
    }

    // Opens the editor on a cell of the current row and types into it, as a user does.
    QLineEdit *typeIntoCell(int column, const QString &text)
    {
        // The row comes from the data set, not from the grid, so a test picks it by moving the
        // data set first.
        const QModelIndex cell = model()->index(table()->currentRow(), column);
        grid()->setCurrentIndex(cell);
        grid()->edit(cell);
        // Takes the first line edit found, open or not. That is right while no earlier editor
        // lingers; after several edits openEditor() is the one to use.
        auto *editor = grid()->findChild<QLineEdit *>();
        if (editor) {
            // With everything selected, the typed text replaces the cell's old content instead of
            // being added to it.
            editor->selectAll();
            QTest::keyClicks(editor, text);
        }
        // Null when the cell did not open an editor, which callers check.
        return editor;
    }

    // Editors closed earlier linger, hidden, until they are deleted.
    QLineEdit *openEditor() const
    {
        for (QLineEdit *editor : grid()->findChildren<QLineEdit *>())
            if (editor->isVisible())
                return editor;
        // No visible line edit means that no cell is being edited.
        return nullptr;
    }

    // Keys as the keyboard gives them: each to the widget with the focus.
    static void typeKeys(const QString &text)
    {
        // The focus widget is asked for again at each character, because the first key can open an
        // editor that takes the focus and must get the rest. Only Latin-1 characters survive the
        // conversion, so the text has to stay within them.
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }

    QString dumpItems()
    {
        // Joins the whole table into one string, such as "1/apple/10" for the first row, so two
        // dumps can be compared at once. coalesce is needed because joining a NULL gives NULL, and
        // group_concat leaves NULLs out: a row without a quantity would vanish from the dump.
        return m_file->scalar(QStringLiteral("SELECT group_concat(id || '/' || name || '/' || coalesce(qty, ''), ';') FROM \"品項\"")).toString();
    }

    // A click on a cell, as the mouse gives it: focus first, then the press.
    void clickCell(int row, int column)
    {
        // visualRect() answers in viewport coordinates, hence the click goes to the viewport and
        // not to the grid itself.
        const QPoint centre = grid()->visualRect(model()->index(row, column)).center();
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, centre);
    }

    void openWindow(const QString &tableName = itemsTable)
    {
        // On a second call in one test the new window is built before the old one is destroyed, so
        // both are on the same file for a moment.
        m_window = std::make_unique<DataWindow>(*m_file, tableName);
        m_window->form->show();
        m_window->form->activateWindow();
        // Qt has a focus widget only while one of the program's windows is active. Without this
        // wait, keys sent to QApplication::focusWidget() could have no receiver.
        QVERIFY(QTest::qWaitForWindowActive(m_window->form));
        grid()->setFocus();
    }

    // Two tables of one definition, one empty, one holding long values.
    void openWidthsWindow(const QString &which)
    {
        // Columns of differing types and text lengths. The last one has a long title over a short
        // value, so that its title decides the width.
        const QString columns = QStringLiteral("(\"整\" INTEGER, \"大\" BIGINT, \"錢\" CURRENCY, \"日\" DATE, \"時\" DATETIME,"
                                               " \"午\" DATETIME, \"毫\" DATETIME, \"碼\" TEXT(5), \"長\" TEXT(200),"
                                               " \"送貨方式的代碼\" INTEGER)");
        // Both tables are made together, so finding one proves both. A second call within a test
        // skips the creation, which would fail on existing names.
        if (!m_file->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'filled'")).toInt()) {
            QVERIFY(m_file->exec(QStringLiteral("CREATE TABLE empty ") + columns));
            QVERIFY(m_file->exec(QStringLiteral("CREATE TABLE filled ") + columns));
            // The three date-times differ on purpose: midnight, whole seconds, and a part with
            // milliseconds. %1 becomes a text of 60 characters, far wider than its column.
            QVERIFY(m_file->exec(QStringLiteral("INSERT INTO filled VALUES (7, 7, 1.5, '2024-01-02', '2024-01-02 00:00:00',"
                                                " '2024-01-02 13:14:15', '2024-01-02 13:14:15.005', 'AB', '%1', 1)")
                                     .arg(QString(60, u'長'))));
        }
        openWindow(which);
    }

private Q_SLOTS:
    void init()
    {
        m_file = std::make_unique<TableFile>(itemTables());
        // A failure here makes QtTest skip the test itself, so tests may take a valid file for
        // granted.
        QVERIFY2(m_file->valid(), qPrintable(m_file->error()));
        // In place before any window exists, so boxes raised while one is opening are recorded
        // too.
        m_boxes = std::make_unique<BoxRecorder>();
    }

    void cleanup()
    {
        // The window goes first, since it works on the file, which goes last.
        m_window.reset();
        m_boxes.reset();
        m_file.reset();
    }

    void columnsAreTheTablesFieldsInItsOrder()
    {
        // The names are declared in an order that sorting them would not give, so a grid that
        // sorts its columns fails.
        QVERIFY(m_file->exec(QStringLiteral("CREATE TABLE wide (\"乙\" TEXT, \"甲\" INTEGER, \"丙\" REAL)")));
        QVERIFY(m_file->exec(QStringLiteral("INSERT INTO wide VALUES ('x', 5, 1.5)")));
        openWindow(QStringLiteral("wide"));

        QCOMPARE(model()->columnCount(), 3);
        QStringList titles;
        for (int column = 0; column < 3; ++column)
            titles.append(model()->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(titles, (QStringList{QStringLiteral("乙"), QStringLiteral("甲"), QStringLiteral("丙")}));
        QCOMPARE(model()->data(model()->index(0, 0)).toString(), QStringLiteral("x"));
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), QStringLiteral("5"));
    }

    void anEmptyTableShowsAnEmptyGrid()
    {
        openWindow(emptyTable);
        QCOMPARE(model()->rowCount(), 0);
        // The columns come from the table's definition, so they are there without a single row.
        QCOMPARE(model()->columnCount(), 3);
        QVERIFY(!m_window->navigator->button(TNavigateBtn::nbDelete)->isEnabled());
    }

    void theIndicatorMarksTheCurrentRowAndItsState()
    {
        openWindow();
        table()->moveTo(1);
        QCOMPARE(indicatorAt(1), TDBGrid::Indicator::Browse);
        QCOMPARE(indicatorAt(0), TDBGrid::Indicator::None);
        table()->Edit();
        QCOMPARE(indicatorAt(1), TDBGrid::Indicator::Edit);
        // Back to browsing first, so that the insert starts from an unchanged row.
        table()->Cancel();
        table()->Insert();
        QCOMPARE(indicatorAt(1), TDBGrid::Indicator::Insert);
        // The new row takes index 1 and pushes the old row 1 down to 2. The mark must stay with
        // the current row and not travel with the old one.
        QCOMPARE(indicatorAt(2), TDBGrid::Indicator::None);
        QCOMPARE(grid()->currentIndex().row(), 1);
    }

    // The mark must reach the screen, not only the model.
    void theIndicatorIsDrawnOnTheCurrentRowOnly()
    {
        openWindow();
        table()->moveTo(1);
        // The steps build on each other: the first leaves the row in browse state, the second
        // starts an edit, the third cancels it and inserts. Their order matters.
        for (const auto &enter : {std::function<void()>([] {}), std::function<void()>([this] { table()->Edit(); }),
                                  std::function<void()>([this] { table()->Cancel(); table()->Insert(); })}) {
            enter();
            // grab() renders the header as it would be painted, so a mark that the model reports
            // but nobody paints is caught.
            const QImage header = grid()->verticalHeader()->grab().toImage();
            QList<int> marked;
            // Up to three dark pixels are tolerated as noise; from four on, a row counts as
            // marked. Going by rowCount() takes in the fourth row that exists during the insert.
            for (int row = 0; row < model()->rowCount(); ++row)
                if (darkPixels(header, grid()->verticalHeader()->sectionViewportPosition(row), grid()->verticalHeader()->sectionSize(row)) > 3)
                    marked.append(row);
            QCOMPARE(marked, QList<int>{1});
        }
    }

    void theGridFollowsTheDataSetsRow()
    {
        openWindow();
        table()->Last();
        QCOMPARE(grid()->currentIndex().row(), 2);
        table()->Prior();
        table()->Insert();
        // The inserted row is part of the model at once, before it is posted.
        QCOMPARE(model()->rowCount(), 4);
        QCOMPARE(grid()->currentIndex().row(), 1);
        table()->Cancel();
        QCOMPARE(model()->rowCount(), 3);
        // Prior() had left row 1 current, and after the cancel both sides must be back on it, not
        // on the row that the insert had pushed down.
        QCOMPARE(table()->currentRow(), 1);
        QCOMPARE(grid()->currentIndex().row(), 1);
    }

    void leavingAChangedRowPostsIt()
    {
        openWindow();
        // Writing through the model puts the data set into edit state without an editor being
        // open.
        QVERIFY(model()->setData(model()->index(0, 1), QStringLiteral("fig"), Qt::EditRole));
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        // Nothing calls Post() here; the change of row alone has to store the edit.
        grid()->setCurrentIndex(model()->index(2, 1));

        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(table()->currentRow(), 2);
        QCOMPARE(storedName(1), QStringLiteral("fig"));
        QVERIFY(m_boxes->boxes.isEmpty());
    }

    void aRowThatCannotBePostedKeepsTheCursor()
    {
        openWindow();
        // The field takes the empty name, so setData() succeeds. The refusal comes only when
        // leaving the row tries to store it.
        QVERIFY(model()->setData(model()->index(0, 1), QString(), Qt::EditRole));
        grid()->setCurrentIndex(model()->index(2, 1));

        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        QCOMPARE(table()->currentRow(), 0);
        // The grid had been told to go to row 2 and must be back on the row that the data set
        // kept.
        QCOMPARE(grid()->currentIndex().row(), 0);
        QCOMPARE(storedName(1), QStringLiteral("apple"));
    }

    // The row the clerk tried to reach is neither selected nor current.
    void aRefusedStoreKeepsSelectionIndicatorAndFocusOnTheRow_data()
    {
        // Each row carries the move itself as a function taking the test object, since table and
        // grid exist only once the test body has opened its window.
        QTest::addColumn<std::function<void(GridTest *)>>("move");
        QTest::newRow("Down") << std::function<void(GridTest *)>([](GridTest *) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); });
        QTest::newRow("click") << std::function<void(GridTest *)>([](GridTest *test) { test->clickCell(2, 2); });
    }

    void aRefusedStoreKeepsSelectionIndicatorAndFocusOnTheRow()
    {
        QFETCH(std::function<void(GridTest *)>, move);
        openWindow();
        grid()->setCurrentIndex(model()->index(1, 1));
        // F2 opens the editor, Ctrl+A and Backspace empty it, and Return hands the empty name to
        // the field. The row is then changed but not stored, with no text pending in an editor.
        QTest::keyClick(grid(), Qt::Key_F2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(table()->State(), TDataSetState::dsEdit);

        move(this);

        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        QCOMPARE(table()->currentRow(), 1);
        QCOMPARE(grid()->currentIndex().row(), 1);
        // Exactly one selected cell: a selection left on the target row, or spread over both rows,
        // fails here.
        QCOMPARE(grid()->selectionModel()->selectedIndexes(), QModelIndexList{grid()->currentIndex()});
        QCOMPARE(indicatorAt(1), TDBGrid::Indicator::Edit);
        QCOMPARE(indicatorAt(2), TDBGrid::Indicator::None);
        // The grid itself has the focus, so the next key works on the kept row.
        QCOMPARE(QApplication::focusWidget(), grid());
        QCOMPARE(storedName(2), QStringLiteral("pear"));
    }

    void textTheFieldRefusesShowsTheErrorBox()
    {
        openWindow();
        // Unlike an empty name, text that is no number is refused by the field at once: setData()
        // returns false and the box comes without any post.
        QVERIFY(!model()->setData(model()->index(0, 2), QStringLiteral("many"), Qt::EditRole));
        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        // The refused text leaves the field's old value of 10 in place.
        QCOMPARE(table()->Fields()[2]->AsInteger(), 10);
    }

    void typingIntoACellStartsEdit()
    {
        openWindow();
        grid()->setCurrentIndex(model()->index(0, 1));
        // A plain letter sent to the grid, with no editor opened beforehand.
        QTest::keyClick(grid(), Qt::Key_K);

        QVERIFY(grid()->findChild<QLineEdit *>());
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        QVERIFY(m_window->navigator->button(TNavigateBtn::nbPost)->isEnabled());
    }

    // Text still in the editor belongs to the row: the navigator's post, or
    // its move to another row, stores it first.
    void textStillBeingTypedIsPostedByTheNavigator_data()
    {
        QTest::addColumn<TNavigateBtn>("button");
        QTest::addColumn<int>("rowAfter");
        // Posting stays on row 0, while "next" has to store row 0 and then go on to row 1.
        QTest::newRow("post") << TNavigateBtn::nbPost << 0;
        QTest::newRow("next") << TNavigateBtn::nbNext << 1;
    }

    void textStillBeingTypedIsPostedByTheNavigator()
    {
        QFETCH(TNavigateBtn, button);
        QFETCH(int, rowAfter);
        openWindow();
        QLineEdit *editor = typeIntoCell(1, QStringLiteral("grape"));
        QVERIFY(editor);
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        // click() does not move the focus to the button, so the editor sees no loss of focus that
        // would commit its text. The navigator has to fetch the text by itself.
        m_window->navigator->button(button)->click();

        QCOMPARE(table()->currentRow(), rowAfter);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(storedName(1), QStringLiteral("grape"));
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), QStringLiteral("grape"));
        QVERIFY(!grid()->isPersistentEditorOpen(model()->index(0, 1)));
        // A closed editor is deleted later from the event loop, so its absence has to be waited
        // for.
        QTRY_VERIFY(!grid()->findChild<QLineEdit *>());
        QVERIFY(m_boxes->boxes.isEmpty());
    }

    void aBoxTakingTheFocusLeavesTheEditorOpen()
    {
        openWindow();
        // The QPointer turns null if the editor is deleted, which makes the check after the focus
        // change meaningful. "lots" is no valid quantity, so any attempt to commit it would raise
        // a box.
        QPointer<QLineEdit> editor = typeIntoCell(2, QStringLiteral("lots"));
        QVERIFY(editor);
        // An ordinary window plays the part of a message box taking the activation away.
        QWidget box;
        box.show();
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        // Lets work queued by the change of focus run, so that a late closing of the editor would
        // show below.
        QCoreApplication::processEvents();

        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("lots"));
        QVERIFY(m_boxes->boxes.isEmpty());
    }

    // Every way of leaving a row whose cell holds refused text is refused:
    // the text stays for correction and nothing reaches the file.
    void everyMoveAwayFromRefusedTextIsRefused_data()
    {
        QTest::addColumn<std::function<void(GridTest *)>>("move");
        // Keys go to the focus widget, which is the open editor at that point, as they would from
        // the keyboard.
        const auto key = [](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            return std::function<void(GridTest *)>([pressed, modifiers](GridTest *) { QTest::keyClick(QApplication::focusWidget(), pressed, modifiers); });
        };
        const auto button = [](TNavigateBtn kind) {
            return std::function<void(GridTest *)>([kind](GridTest *test) { test->m_window->navigator->button(kind)->click(); });
        };
        QTest::newRow("Return in the editor") << key(Qt::Key_Return);
        QTest::newRow("Down") << key(Qt::Key_Down);
        QTest::newRow("Up") << key(Qt::Key_Up);
        QTest::newRow("Page Down") << key(Qt::Key_PageDown);
        QTest::newRow("Page Up") << key(Qt::Key_PageUp);
        QTest::newRow("Ctrl+Home") << key(Qt::Key_Home, Qt::ControlModifier);
        QTest::newRow("Ctrl+End") << key(Qt::Key_End, Qt::ControlModifier);
        QTest::newRow("click on another row") << std::function<void(GridTest *)>([](GridTest *test) { test->clickCell(2, 1); });
        QTest::newRow("click on another cell of the row") << std::function<void(GridTest *)>([](GridTest *test) { test->clickCell(1, 0); });
        QTest::newRow("the current cell set to another row") << std::function<void(GridTest *)>([](GridTest *test) {
            test->grid()->setCurrentIndex(test->model()->index(2, 2));
        });
        QTest::newRow("navigator first") << button(TNavigateBtn::nbFirst);
        QTest::newRow("navigator prior") << button(TNavigateBtn::nbPrior);
        QTest::newRow("navigator next") << button(TNavigateBtn::nbNext);
        QTest::newRow("navigator last") << button(TNavigateBtn::nbLast);
        // Disabled while editing; its action refuses as well.
        QTest::newRow("refresh") << std::function<void(GridTest *)>([](GridTest *test) {
            // Calls the action directly, because click() does nothing on a disabled button.
            TApplication::guarded([test] { test->m_window->navigator->BtnClick(TNavigateBtn::nbRefresh); });
        });
        QTest::newRow("navigator post") << button(TNavigateBtn::nbPost);
    }

    void everyMoveAwayFromRefusedTextIsRefused()
    {
        QFETCH(std::function<void(GridTest *)>, move);
        openWindow();
        int handlers = 0;
        // Both handlers share one counter that must end at 0 for the refused move: the pending
        // text has to be checked before the post begins.
        table()->BeforePost = [&](TDataSet *) { ++handlers; };
        table()->AfterPost = [&](TDataSet *) { ++handlers; };
        grid()->setCurrentIndex(model()->index(1, 1));
        const QString before = dumpItems();
        // Typing opens the editor on the name. Tab commits "fig" to the field and moves the editor
        // on to the quantity, where "abc" stays uncommitted. The row now holds one accepted change
        // and one text that will be refused.
        typeKeys(QStringLiteral("fig"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        typeKeys(QStringLiteral("abc"));
        QCOMPARE(grid()->currentIndex(), model()->index(1, 2));

        move(this);

        QCOMPARE(m_boxes->count(BoxKind::Error), 1);
        // Together with the line above: one error and no box of another kind, so the text is not
        // refused twice on its way.
        QCOMPARE(m_boxes->boxes.size(), 1);
        QLineEdit *editor = openEditor();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("abc"));
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        QCOMPARE(table()->currentRow(), 1);
        // The earlier accepted change survives the refusal in the row, though the file still has
        // the old name.
        QCOMPARE(table()->Fields()[1]->AsString(), QStringLiteral("fig"));
        QCOMPARE(grid()->currentIndex(), model()->index(1, 2));
        QCOMPARE(grid()->selectionModel()->selectedIndexes(), QModelIndexList{grid()->currentIndex()});
        QCOMPARE(indicatorAt(1), TDBGrid::Indicator::Edit);
        // The focus is in the editor, not merely on the grid, so the text can be corrected
        // straight away.
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(handlers, 0);
        QCOMPARE(dumpItems(), before);

        // Corrected, the same row is stored.
        editor->selectAll();
        // Return commits the 12 to the field, and the post then stores it together with the "fig"
        // typed before the refusal.
        QTest::keyClicks(editor, QStringLiteral("12"));
        QTest::keyClick(editor, Qt::Key_Return);
        m_window->navigator->button(TNavigateBtn::nbPost)->click();
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(storedName(2), QStringLiteral("fig"));
        QCOMPARE(m_file->scalar(QStringLiteral("SELECT qty FROM \"品項\" WHERE id = 2")).toInt(), 12);
    }

    void cancelDiscardsTextBeingTyped()
    {
        openWindow();
        QVERIFY(typeIntoCell(1, QStringLiteral("melon")));
        // The text must be dropped and not committed first, as the post and next buttons do.
        m_window->navigator->button(TNavigateBtn::nbCancel)->click();

        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QTRY_VERIFY(!grid()->findChild<QLineEdit *>());
        QCOMPARE(model()->data(model()->index(0, 1)).toString(), QStringLiteral("apple"));
        QCOMPARE(storedName(1), QStringLiteral("apple"));
    }

    void escapeClosesTheEditorThenCancelsTheRow()
    {
        openWindow();
        // Changes the quantity from 10 to 11 first, so the row has a change of its own that the
        // first Escape must leave alone.
        QVERIFY(model()->setData(model()->index(0, 2), QStringLiteral("11"), Qt::EditRole));
        QLineEdit *editor = typeIntoCell(1, QStringLiteral("melon"));
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!grid()->findChild<QLineEdit *>());
        // The first Escape costs only the typed text: the name is "apple" again and the row is
        // still being edited.
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        QCOMPARE(table()->Fields()[1]->AsString(), QStringLiteral("apple"));

        // Sent to the grid now that no editor is open; this one cancels the row and brings back
        // the quantity of 10.
        QTest::keyClick(grid(), Qt::Key_Escape);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(table()->Fields()[2]->AsInteger(), 10);
    }

    void insertKeyInsertsAtTheCurrentRow()
    {
        openWindow();
        grid()->setCurrentIndex(model()->index(1, 0));
        QTest::keyClick(grid(), Qt::Key_Insert);

        QCOMPARE(table()->State(), TDataSetState::dsInsert);
        QCOMPARE(table()->currentRow(), 1);
        QCOMPARE(model()->rowCount(), 4);
        // The new row sits above the old current one, so "pear" has moved from row 1 to row 2.
        QCOMPARE(model()->data(model()->index(2, 1)).toString(), QStringLiteral("pear"));
    }

    // The navigator's delete button and Ctrl+Delete in the grid: one
    // question, then the current row goes, or nothing happens.
    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("confirmed");
        // Gives four rows, such as "Ctrl+Delete, refused".
        for (const bool byKey : {false, true}) {
            for (const bool confirmed : {true, false})
                QTest::addRow("%s, %s", byKey ? "Ctrl+Delete" : "navigator button", confirmed ? "confirmed" : "refused") << byKey << confirmed;
        }
    }

    void deleteAsksFirst()
    {
        QFETCH(bool, byKey);
        QFETCH(bool, confirmed);
        openWindow();
        grid()->setCurrentIndex(model()->index(1, 0));
        // The answer has to be queued before the action, since the question is put while the key
        // or click is still being handled.
        m_boxes->confirmations = {confirmed};
        if (byKey)
            QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
        else
            m_window->navigator->button(TNavigateBtn::nbDelete)->click();

        const int rows = confirmed ? 2 : 3;
        QCOMPARE(m_boxes->boxes.size(), 1);
        QCOMPARE(m_boxes->boxes[0].kind, BoxKind::Confirmation);
        QCOMPARE(m_boxes->boxes[0].text, QStringLiteral("刪除這筆記錄？"));
        QCOMPARE(storedRows(), rows);
        // An empty name stands for a row that is gone, so it must be empty exactly when the
        // deletion was confirmed.
        QCOMPARE(storedName(2).isEmpty(), confirmed);
        QCOMPARE(model()->rowCount(), rows);
        // Row 1 is current either way: after a deletion "plum" moves up from row 2 into its place,
        // otherwise "pear" is still there.
        QCOMPARE(table()->currentRow(), 1);
        QCOMPARE(grid()->currentIndex().row(), 1);
        QCOMPARE(model()->data(model()->index(1, 1)).toString(), confirmed ? QStringLiteral("plum") : QStringLiteral("pear"));
    }

    void controlDeleteInAnOpenEditorDeletesTheRow_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << true;
        QTest::newRow("refused") << false;
    }

    void controlDeleteInAnOpenEditorDeletesTheRow()
    {
        QFETCH(bool, confirmed);
        openWindow();
        int beforeDelete = 0;
        int afterDelete = 0;
        table()->BeforeDelete = [&](TDataSet *) { ++beforeDelete; };
        table()->AfterDelete = [&](TDataSet *) { ++afterDelete; };
        grid()->setCurrentIndex(model()->index(1, 1));
        typeKeys(QStringLiteral("fig"));
        QLineEdit *editor = openEditor();
        QVERIFY(editor);
        // In a line edit Ctrl+Delete erases the word after the cursor. With the cursor at the
        // start that would be all of "fig", so finding the text intact after a refusal shows that
        // the editor did not act on the key as well.
        QTest::keyClick(editor, Qt::Key_Home);
        m_boxes->confirmations = {confirmed};
        QTest::keyClick(editor, Qt::Key_Delete, Qt::ControlModifier);

        QCOMPARE(m_boxes->count(BoxKind::Confirmation), 1);
        QCOMPARE(m_boxes->boxes.size(), 1);
        // One call when confirmed, none when refused.
        QCOMPARE(beforeDelete, int(confirmed));
        QCOMPARE(afterDelete, int(confirmed));
        QCOMPARE(storedRows(), confirmed ? 2 : 3);
        // Looks for the old name too: with a refusal the row must still be "pear", so a silent
        // post of "fig" before the question would be noticed.
        QCOMPARE(m_file->scalar(QStringLiteral("SELECT count(*) FROM \"品項\" WHERE id = 2 AND name = 'pear'")).toInt(), confirmed ? 0 : 1);
        if (confirmed) {
            QCOMPARE(table()->State(), TDataSetState::dsBrowse);
            QVERIFY(!openEditor());
            QCOMPARE(model()->data(model()->index(1, 1)).toString(), QStringLiteral("plum"));
        } else {
            // The very same editor, not a new one opened in its place.
            QCOMPARE(openEditor(), editor);
            QCOMPARE(editor->text(), QStringLiteral("fig"));
            QCOMPARE(table()->State(), TDataSetState::dsEdit);
        }
    }

    // As the navigator's delete button, disabled there.
    void controlDeleteOnAnEmptyTableDoesNothing()
    {
        openWindow(emptyTable);
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(m_boxes->boxes.isEmpty());
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
    }

    void downOnTheLastRowAppendsOnce()
    {
        openWindow();
        grid()->setCurrentIndex(model()->index(2, 0));
        QTest::keyClick(grid(), Qt::Key_Down);
        QCOMPARE(table()->State(), TDataSetState::dsInsert);
        QCOMPARE(table()->currentRow(), 3);
        QCOMPARE(grid()->currentIndex().row(), 3);

        // The appended row is now the last one and still untouched, so a second Down must not add
        // a fifth.
        QTest::keyClick(grid(), Qt::Key_Down);
        QCOMPARE(model()->rowCount(), 4);

        // Leaving the untouched new row upwards cancels it instead of posting it: three rows
        // again, and the last stored one is current.
        QTest::keyClick(grid(), Qt::Key_Up);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(model()->rowCount(), 3);
        QCOMPARE(table()->currentRow(), 2);
        QCOMPARE(grid()->currentIndex().row(), 2);
    }

    // Room for the widest text a column's definition allows, in the grid's font.
    void columnsFitWhatTheirDefinitionsAllow_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("widest");
        QTest::newRow("32-bit integer") << QStringLiteral("整") << QStringLiteral("-2147483648");
        QTest::newRow("64-bit integer") << QStringLiteral("大") << QStringLiteral("-9223372036854775808");
        QTest::newRow("money") << QStringLiteral("錢") << QStringLiteral("-12345678.90");
        QTest::newRow("date") << QStringLiteral("日") << QStringLiteral("2000/12/28");
        // Expected no wider than a date, although the column can also hold a time of day.
        QTest::newRow("date-time") << QStringLiteral("時") << QStringLiteral("2000/12/28");
        QTest::newRow("five characters") << QStringLiteral("碼") << QStringLiteral("臺北市信義");
        // Here the title is the wider text and sets the width.
        QTest::newRow("title wider than values") << QStringLiteral("送貨方式的代碼") << QStringLiteral("0");
    }

    void columnsFitWhatTheirDefinitionsAllow()
    {
        QFETCH(QString, column);
        QFETCH(QString, widest);
        // A default-constructed QLocale is a copy of the current default, kept to be put back.
        const QLocale was;
        // Set before the window is built, so that the widths of the date columns are worked out in
        // this locale. It is put back before the first check, as a failing check returns at once
        // and would leave it changed for later tests.
        QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
        openWidthsWindow(QStringLiteral("filled"));
        QLocale::setDefault(was);

        const int index = table()->FieldByName(column)->Index();
        const QFontMetrics metrics(grid()->font());
        const int width = grid()->columnWidth(index);
        // The text needs 6 pixels beside it, and so does the title in the next check.
        QVERIFY2(metrics.horizontalAdvance(widest) + 6 <= width, qPrintable(QString::number(width)));
        QVERIFY2(metrics.horizontalAdvance(column) + 6 <= width, qPrintable(QString::number(width)));
        // Not much more than that: a one-digit column is no longer 131 pixels.
        const int needed = qMax(metrics.horizontalAdvance(widest), metrics.horizontalAdvance(column));
        // The upper limit is three digits and 12 pixels over the wider of the two texts. With
        // digits 7 pixels wide and 77 needed, a width from 83 to 110 passes.
        QVERIFY2(width <= needed + 3 * metrics.horizontalAdvance(u'0') + 12, qPrintable(QString::number(width)));
    }

    // A long text column is capped; the rows never size a column.
    void widthsComeFromDefinitionsNotFromTheRows()
    {
        openWidthsWindow(QStringLiteral("empty"));
        QList<int> ofEmpty;
        for (int column = 0; column < model()->columnCount(); ++column)
            ofEmpty.append(grid()->columnWidth(column));
        // Replaces the window by one on the other table of the same file, so only the rows differ
        // between the two lists.
        openWidthsWindow(QStringLiteral("filled"));
        QList<int> ofFilled;
        for (int column = 0; column < model()->columnCount(); ++column)
            ofFilled.append(grid()->columnWidth(column));

        QCOMPARE(ofFilled, ofEmpty);
        // table() is the filled one by now, whose value in this column has 60 characters. The
        // width still stays within 16 full-width characters, although the definition allows 200.
        const int longText = table()->FieldByName(QStringLiteral("長"))->Index();
        QVERIFY(grid()->columnWidth(longText) <= 16 * QFontMetrics(grid()->font()).horizontalAdvance(u'字'));
    }

    void aCellTooNarrowShowsTheWholeTextInItsTooltip_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("tooltip");  // empty: none
        QTest::newRow("long text") << QStringLiteral("長") << QString(60, u'長');
        QTest::newRow("text that fits") << QStringLiteral("碼") << QString();
    }

    void aCellTooNarrowShowsTheWholeTextInItsTooltip()
    {
        QFETCH(QString, column);
        QFETCH(QString, tooltip);
        openWidthsWindow(QStringLiteral("filled"));
        m_window->form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window->form));
        const QModelIndex cell = model()->index(0, table()->FieldByName(column)->Index());
        // The column may lie outside the visible part; scrolling first puts the cell's centre
        // inside the viewport.
        grid()->scrollTo(cell);
        const QPoint at = grid()->visualRect(cell).center();
        // Sent directly to the viewport, so the test needs neither a resting mouse nor the tooltip
        // delay.
        QHelpEvent help(QEvent::ToolTip, at, grid()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid()->viewport(), &help);

        // A tooltip that is not visible counts as no text, which is what the row for fitting text
        // expects.
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tooltip);
        // Tooltips belong to the whole application, so one left open would be seen by the next
        // data row.
        QToolTip::hideText();
        // The editor starts from the whole text too.
        QCOMPARE(model()->data(cell, Qt::EditRole).toString(), table()->FieldByName(column)->AsString());
    }

    // Typing still takes the stored forms; only the shown text follows the locale.
    void datesShowInTheLocalesShortForm_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("edited");
        QTest::newRow("date, zh_TW") << "zh_TW" << "日" << "2024/1/2" << "2024-01-02";
        // A time of midnight is left out of the shown text but kept in the edited one.
        QTest::newRow("midnight, zh_TW") << "zh_TW" << "時" << "2024/1/2" << "2024-01-02 00:00:00";
        QTest::newRow("afternoon, zh_TW") << "zh_TW" << "午" << "2024/1/2 13:14:15" << "2024-01-02 13:14:15";
        // The fraction shows only when there is one: compare the row above, which ends at the
        // seconds.
        QTest::newRow("milliseconds, zh_TW") << "zh_TW" << "毫" << "2024/1/2 13:14:15.005" << "2024-01-02 13:14:15.005";
        QTest::newRow("midnight, en_US") << "en_US" << "時" << "1/2/24" << "2024-01-02 00:00:00";
    }

    void datesShowInTheLocalesShortForm()
    {
        QFETCH(QString, locale);
        QFETCH(QString, column);
        QFETCH(QString, shown);
        QFETCH(QString, edited);
        const QLocale was;
        QLocale::setDefault(QLocale(locale));
        openWidthsWindow(QStringLiteral("filled"));
        const QModelIndex cell = model()->index(0, table()->FieldByName(column)->Index());
        // The shown text is read while the tested locale is the default, and compared only after
        // the old one is back, because a failing QCOMPARE returns at once.
        const QString display = model()->data(cell, Qt::DisplayRole).toString();
        QLocale::setDefault(was);

        QCOMPARE(display, shown);
        // Read under the restored locale on purpose of no consequence: the edited form is the
        // stored one and does not follow the locale.
        QCOMPARE(model()->data(cell, Qt::EditRole).toString(), edited);
    }

    // A table larger than a screenful: the grid shows what has come with a
    // busy cursor over it, the scroll range grows, and Ctrl+End waits for
    // the last row and lands on it, in the last column, as always.
    void rowsStreamIntoTheGrid_data()
    {
        QTest::addColumn<bool>("jumpToTheEnd");
        QTest::newRow("left to stream") << false;
        QTest::newRow("Ctrl+End while streaming") << true;
    }
    void rowsStreamIntoTheGrid()
    {
        QFETCH(bool, jumpToTheEnd);
        // Adds ids 4 to 3000 to the three rows already there, which makes 3000 rows with id equal
        // to row number plus one.
        QVERIFY(m_file->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                            " INSERT INTO \"品項\" SELECT i, 'item ' || i, i FROM n")));
        // Not shown yet, so that no event loop has read the rest.
        m_window = std::make_unique<DataWindow>(*m_file, itemsTable);
        QVERIFY(table()->reading());
        // Only part of the table has arrived when the window is built; the rest comes through the
        // event loop.
        QVERIFY(model()->rowCount() < 3000);
        QCOMPARE(grid()->viewport()->cursor().shape(), Qt::BusyCursor);
        if (jumpToTheEnd) {
            // The key is handled synchronously, so reading must be finished by the time it
            // returns, without any help from the event loop here.
            QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
            QVERIFY(!table()->reading());
            QCOMPARE(table()->currentRow(), 2999);
            QCOMPARE(grid()->currentIndex(), model()->index(2999, model()->columnCount() - 1));
        }
        // QTRY_COMPARE runs the event loop while it waits, which is what brings in the remaining
        // rows when no jump was made.
        QTRY_COMPARE(model()->rowCount(), 3000);
        QVERIFY(!table()->reading());
        QCOMPARE(grid()->viewport()->cursor().shape(), Qt::ArrowCursor);
        // Row 2999 holds id 3000, so the last row has its own content and not just a place in the
        // count.
        QCOMPARE(model()->data(model()->index(2999, 1)).toString(), QStringLiteral("item 3000"));
        QCOMPARE(m_boxes->boxes.size(), 0);
    }

    void theTitlesUseTheWindowsFont()
    {
        openWindow();
        const QFont titles = grid()->horizontalHeader()->font();
        // QFontInfo tells which font is really used, where QFont gives only the one asked for.
        QCOMPARE(QFontInfo(titles).pixelSize(), 11);
        QCOMPARE(QFontInfo(titles).family(), QFontInfo(m_window->form->font()).family());
        // Fixed sections keep the user from dragging the rows to another height.
        QCOMPARE(grid()->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included below,
// after the definition.
ORDERDESK_UI_TEST_MAIN(GridTest)
#include "tst_grid.moc"
