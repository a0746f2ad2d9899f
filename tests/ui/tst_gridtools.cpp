#include "ADODataSets.h"
#include "Connection.h"
#include "DBControls.h"
#include "DataSource.h"
#include "Form.h"
#include "TestDatabase.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QtTest>
#include <functional>

// The clerk's keys, copying, finding and exporting, through the real grid
// on every engine.
class GridToolsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<DataWindow> m_window;
    std::unique_ptr<BoxRecorder> m_boxes;

    TADOTable *table() const { return m_window->table; }
    TDBGrid *grid() const { return m_window->grid; }
    QAbstractItemModel *model() const { return m_window->grid->model(); }
    QString storedName(int id) const
    {
        return m_db->scalar(QStringLiteral("SELECT name FROM items WHERE id = %1").arg(id)).toString();
    }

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
        grid()->setCurrentIndex(model()->index(table()->currentRow(), column));
        QTest::keyClick(grid(), Qt::Key_F2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    void clickCell(int row, int column, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint centre = grid()->visualRect(model()->index(row, column)).center();
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers, centre);
    }

    void clickRowHeader(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QHeaderView *header = grid()->verticalHeader();
        const QPoint middle(header->width() / 2, header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, middle);
    }

private Q_SLOTS:
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        m_db = TestDatabase::forCurrentCase();
        if (!m_db)
            return;
        m_db->exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INTEGER, made DATE)"));
        m_db->exec(QStringLiteral("INSERT INTO items VALUES (1, 'Apple', 10, '2024-01-02'), (2, 'pear\ttea', 20, NULL),"
                                  " (3, 'plum \"red\"', NULL, '2024-03-04')"));
        m_boxes = std::make_unique<BoxRecorder>();
    }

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
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::newRow("Shift+keypad Enter") << int(Qt::Key_Enter) << (Qt::ShiftModifier | Qt::KeypadModifier);
    }

    void storeKeysPostTheRowWithTheTypedText()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        openWindow();
        QTest::keyClick(grid(), Qt::Key(key), modifiers);
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
        QCOMPARE(table()->currentRow(), 0);

        typeIntoCell(1, QStringLiteral("kiwi"));
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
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
        QVERIFY(m_db->execAsOtherSession({QStringLiteral("UPDATE items SET name = 'Banana' WHERE id = 1")}));
        typeIntoCell(1, QStringLiteral("kiwi"));
        QVERIFY(!m_window->navigator->button(TNavigateBtn::nbRefresh)->isEnabled());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        QCOMPARE(table()->State(), TDataSetState::dsEdit);
        QCOMPARE(qobject_cast<QLineEdit *>(QApplication::focusWidget())->text(), QStringLiteral("kiwi"));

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
        QTest::addColumn<std::function<void(GridToolsTest *)>>("select");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("htmlCells");
        QTest::newRow("one cell") << std::function<void(GridToolsTest *)>([](GridToolsTest *test) { test->clickCell(0, 1); })
                                  << QStringLiteral("Apple\r\n") << QStringList{QStringLiteral("<td>Apple</td>")};
        QTest::newRow("cells by Shift+click")
            << std::function<void(GridToolsTest *)>([](GridToolsTest *test) {
                   test->clickCell(1, 1);
                   test->clickCell(2, 2, Qt::ShiftModifier);
               })
            << QStringLiteral("\"pear\ttea\"\t20\r\n\"plum \"\"red\"\"\"\t\r\n")
            << QStringList{QStringLiteral("<td>pear\ttea</td><td>20</td>"), QStringLiteral("<td>plum &quot;red&quot;</td><td></td>")};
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
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);

        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QCOMPARE(copied->text(), text);
        for (const QString &cells : htmlCells)
            QVERIFY2(copied->html().contains(cells), qPrintable(copied->html()));
        QCOMPARE(table()->State(), TDataSetState::dsBrowse);
    }
};

ORDERDESK_UI_TEST_MAIN(GridToolsTest)
#include "tst_gridtools.moc"
