/*
 * Drives a DataWindow's grid on a small SQLite table with model indexes, key events and a
 * navigator click, then reads stored values back with SQL instead of trusting what the grid shows.
 * The table file, the box recorder and the window are built anew before each test and dropped
 * after it, so no edit reaches the next one. Tests that edit open a cell through openEditorOn;
 * those whose edit should be stored finish with commitAndPost. What was seen is recorded before
 * the final checks, because a failed QtTest check returns from the test at once.
 */
#include "ADODataSets.h"
#include "DBControls.h"
#include "Form.h"
#include "ReliabilitySupport.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QtTest>

// Values the grid must edit and show faithfully, however long or strange:
// no text cut without a word, no binary value replaced by a word, no cell
// that freezes the window.

namespace {

const QString area = QStringLiteral("Long and binary values in the grid");

// notes: id, memo TEXT without a size, code TEXT(40), data BLOB; the third
// row's code is bytes, which SQLite keeps in a TEXT column too.
QStringList noteTables()
{
    // SQLite's printf repeats a character as often as the precision says, so row 1 gets 100,003
    // m's and row 2 ten million w's without long literals in the statements.
    return {
        QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, memo TEXT, code TEXT(40), data BLOB)"),
        QStringLiteral("INSERT INTO notes VALUES (1, printf('%.100003c', 'm'), 'c1', x'00ff10'),"
                       " (2, printf('%.10000000c', 'w'), 'c2', NULL), (3, 'm3', x'6333', NULL)"),
    };
}

// The values serve as model column numbers, so their order must stay that of the columns in CREATE
// TABLE.
enum class Column { Id, Memo, Code, Data };

}  // namespace

class GridInputTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TableFile> m_file;
    std::unique_ptr<DataWindow> m_window;
    std::unique_ptr<BoxRecorder> m_boxes;

    TDBGrid *grid() const { return m_window->grid; }
    // Rows count from 0 while ids start at 1: row 0 is the record with id 1, row 2 the one whose
    // code is bytes.
    QModelIndex cell(int row, Column column) const { return grid()->model()->index(row, int(column)); }

    // Returns the first visible line edit below the grid, or null when the cell opened none, so
    // callers check the result before typing. Hidden line edits are passed over.
    QLineEdit *openEditorOn(int row, Column column)
    {
        grid()->setCurrentIndex(cell(row, column));
        grid()->edit(cell(row, column));
        for (QLineEdit *editor : grid()->findChildren<QLineEdit *>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // The editor's text handed to the row, then the row posted.
    void commitAndPost(QLineEdit *editor)
    {
        QTest::keyClick(editor, Qt::Key_Return);
        m_window->navigator->button(TNavigateBtn::nbPost)->click();
    }

    // SQLite's length() counts characters in a text, not bytes, so 100,000 three-byte characters
    // give 100000. The column name goes into the statement as it is and must be a plain
    // identifier.
    qint64 storedLength(int id, const char *column)
    {
        return m_file->scalar(QStringLiteral("SELECT length(%1) FROM notes WHERE id = %2").arg(QLatin1String(column)).arg(id)).toLongLong();
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("gridinput")); }

    void init()
    {
        m_file = std::make_unique<TableFile>(noteTables());
        QVERIFY2(m_file->valid(), qPrintable(m_file->error()));
        m_boxes = std::make_unique<BoxRecorder>();
        m_window = std::make_unique<DataWindow>(*m_file, QStringLiteral("notes"));
        m_window->form->show();
    }

    void cleanup()
    {
        // The window goes first, while the table file it was built on still exists.
        m_window.reset();
        m_boxes.reset();
        m_file.reset();
    }

    void aLongTextIsEditedAndStoredWhole_data()
    {
        QTest::addColumn<bool>("paste");
        QTest::newRow("100,000 characters pasted into a cell") << true;
        QTest::newRow("a 100,003-character cell opened, one Backspace") << false;
    }

    void aLongTextIsEditedAndStoredWhole()
    {
        QFETCH(bool, paste);
        QLineEdit *editor = openEditorOn(0, Column::Memo);
        QVERIFY(editor);
        // Taken before the edit changes the text. A QLineEdit holds 32,767 characters unless its
        // limit is raised, so a cut on opening would show here.
        const qsizetype opened = editor->text().size();
        if (paste) {
            editor->selectAll();
            editor->insert(QString(100000, u'貼'));
        } else {
            // Moves the cursor to the end and drops any selection; with the whole text selected,
            // Backspace would empty the cell instead of taking one character.
            editor->end(false);
            QTest::keyClick(editor, Qt::Key_Backspace);
        }
        commitAndPost(editor);
        const qint64 expected = paste ? 100000 : 100002;
        const qint64 stored = storedLength(1, "memo");
        Outcomes::record(area, QString::fromUtf8(QTest::currentDataTag()),
                         QStringLiteral("editor opened with %1 characters; %2 characters stored; error boxes: %3")
                             .arg(opened).arg(stored).arg(m_boxes->count(BoxKind::Error)));
        QCOMPARE(opened, qsizetype(100003));
        QCOMPARE(stored, expected);
        QCOMPARE(m_boxes->count(BoxKind::Error), 0);
    }

    void aTextLongerThanTheColumnIsRefusedNotCut()
    {
        QLineEdit *editor = openEditorOn(0, Column::Code);
        QVERIFY(editor);
        editor->selectAll();
        // One character more than TEXT(40) allows. Return alone must bring the refusal, as nothing
        // is posted in this test.
        QTest::keyClicks(editor, QString(41, u'x'));
        QTest::keyClick(editor, Qt::Key_Return);
        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        const QString stored = m_file->scalar(QStringLiteral("SELECT code FROM notes WHERE id = 1")).toString();
        const bool keptTyped = editor->text() == QString(41, u'x');
        Outcomes::record(area, QStringLiteral("41 characters typed into a TEXT(40) cell"),
                         QStringLiteral("%1; stored: %2; the typed text kept in the editor: %3")
                             .arg(errors.isEmpty() ? QStringLiteral("no error box") : QStringLiteral("error box: ") + Outcomes::brief(errors.first().text),
                                  stored, keptTyped ? QStringLiteral("yes") : QStringLiteral("no")));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().text.contains(QStringLiteral("code")), qPrintable(errors.first().text));
        QCOMPARE(stored, QStringLiteral("c1"));
        QVERIFY(keptTyped);
    }

    void aCellOfMegabytesPaintsABoundedPrefix()
    {
        const QString shown = grid()->model()->data(cell(1, Column::Memo), Qt::DisplayRole).toString();
        QElapsedTimer clock;
        clock.start();
        // Grabbing renders the viewport before it returns, so the elapsed time covers a real
        // paint.
        grid()->viewport()->grab();
        const qint64 painted = clock.elapsed();
        Outcomes::record(area, QStringLiteral("a cell of 10,000,000 characters painted"),
                         QStringLiteral("the cell shows %1 characters, elided; a whole paint of the grid took %2 ms")
                             .arg(shown.size()).arg(painted));
        // At most 1,000 characters of the value and the ellipsis, U+2026. The edit role must still
        // give all ten million, or an edit would store the shortened text.
        QVERIFY(shown.size() <= 1001);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QCOMPARE(grid()->model()->data(cell(1, Column::Memo), Qt::EditRole).toString().size(), qsizetype(10000000));
    }

    void bytesInATextColumnAreReadOnly()
    {
        // Asked for each cell, not for the column: rows 2 and 1 share the code column and must
        // answer differently.
        const auto editable = [this](int row) { return bool(grid()->model()->flags(cell(row, Column::Code)) & Qt::ItemIsEditable); };
        Outcomes::record(area, QStringLiteral("bytes stored in a TEXT column beside text"),
                         QStringLiteral("the bytes' cell editable: %1; a text cell of the column editable: %2")
                             .arg(editable(2) ? QStringLiteral("yes") : QStringLiteral("no"), editable(1) ? QStringLiteral("yes") : QStringLiteral("no")));
        QVERIFY(!editable(2));
        QVERIFY(editable(1));
    }

    void aBinaryCellIsReadOnly()
    {
        const bool editable = grid()->model()->flags(cell(0, Column::Data)) & Qt::ItemIsEditable;
        grid()->setFocus();
        grid()->setCurrentIndex(cell(0, Column::Data));
        QTest::keyClick(grid(), Qt::Key_K);
        // Looked up before openEditorOn below, which opens a line edit of its own.
        const bool editorOpened = grid()->findChild<QLineEdit *>() && grid()->findChild<QLineEdit *>()->isVisible();
        QLineEdit *other = openEditorOn(0, Column::Code);
        QVERIFY(other);
        other->selectAll();
        QTest::keyClicks(other, QStringLiteral("c9"));
        commitAndPost(other);
        // Posting another field of the row must leave the BLOB as it was. Its zero byte and its
        // ff, which is not valid UTF-8, would hardly survive a trip through text. SQLite's hex()
        // writes capitals, hence 00FF10 for x'00ff10'.
        const QByteArray blob = m_file->scalar(QStringLiteral("SELECT hex(data) FROM notes WHERE id = 1")).toByteArray();
        const QString code = m_file->scalar(QStringLiteral("SELECT code FROM notes WHERE id = 1")).toString();
        Outcomes::record(area, QStringLiteral("a key pressed on a BLOB cell, then another cell of the row stored"),
                         QStringLiteral("cell editable: %1; editor opened: %2; the BLOB afterwards: %3; the other cell: %4")
                             .arg(editable ? QStringLiteral("yes") : QStringLiteral("no"), editorOpened ? QStringLiteral("yes") : QStringLiteral("no"),
                                  QString::fromLatin1(blob), code));
        QVERIFY(!editable);
        QVERIFY(!editorOpened);
        QCOMPARE(blob, QByteArray("00FF10"));
        QCOMPARE(code, QStringLiteral("c9"));
    }
};

ORDERDESK_UI_TEST_MAIN(GridInputTest)
#include "tst_gridinput.moc"
