/*
 * Opens both windows on an SQLite file whose key column has been given another type or another
 * name, and checks what the clerk gets to see. Each case reshapes the file first, takes a dump of
 * it as the reference, and then creates the windows. A single user action is chosen to run into
 * the fault. Afterwards there must be exactly one error box, no details window, the expected row
 * state and a file equal to the dump.
 */
#include "ADODataSets.h"
#include "Application.h"
#include "OrderFixture.h"
#include "UiTestSupport.h"
#include "ReliabilitySupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QtTest>

// A database whose tables do not carry the order number the way the windows
// rely on: the windows still open, and each handler that meets the fault
// ends in an error box while the file keeps what it held.

using namespace WindowDriver;

namespace {

enum class SchemaFault { OrdersKeyText, OrdersKeyFractions, OrdersKeyRenamed, DetailsKeyRenamed };

// The orders table again, its first column declared and filled as `column`.
QStringList ordersWithFirstColumn(const QString &declared, const QString &value)
{
    // SQLite cannot change a column's type in place, so the table is built anew under another
    // name, filled from the old one and renamed. The old table must be dropped before the rename,
    // as its name is taken until then.
    return {
        QStringLiteral("CREATE TABLE replaced (\"訂單號碼\" %1 PRIMARY KEY, \"客戶編號\" TEXT(5), \"訂單日期\" DATETIME,"
                       " \"運費\" CURRENCY, \"收貨人\" TEXT(40))").arg(declared),
        QStringLiteral("INSERT INTO replaced SELECT %1, \"客戶編號\", \"訂單日期\", \"運費\", \"收貨人\" FROM \"訂貨主檔\"").arg(value),
        QStringLiteral("DROP TABLE \"訂貨主檔\""),
        QStringLiteral("ALTER TABLE replaced RENAME TO \"訂貨主檔\""),
    };
}

QStringList statementsFor(SchemaFault fault)
{
    switch (fault) {
    case SchemaFault::OrdersKeyText:
        // Order 10250 becomes 'A-10250', which cannot be read as a number. Different numbers give
        // different texts, so the primary key still holds.
        return ordersWithFirstColumn(QStringLiteral("TEXT"), QStringLiteral("'A-' || \"訂單號碼\""));
    case SchemaFault::OrdersKeyFractions:
        // Order 10250 becomes 10250.5, a number but not a whole one.
        return ordersWithFirstColumn(QStringLiteral("REAL"), QStringLiteral("\"訂單號碼\" + 0.5"));
    case SchemaFault::OrdersKeyRenamed:
        // Only the name changes; the values and the position of the column stay, so what fails is
        // code that asks for the column by name.
        return {QStringLiteral("ALTER TABLE \"訂貨主檔\" RENAME COLUMN \"訂單號碼\" TO \"編號\"")};
    case SchemaFault::DetailsKeyRenamed:
        return {QStringLiteral("ALTER TABLE \"訂貨明細\" RENAME COLUMN \"訂單號碼\" TO \"單號\"")};
    }
    return {};
}

QString stateName(TDataSetState state)
{
    switch (state) {
    case TDataSetState::dsBrowse: return QStringLiteral("browsing");
    case TDataSetState::dsEdit: return QStringLiteral("being edited");
    case TDataSetState::dsInsert: return QStringLiteral("being inserted");
    // Every state other than the three above is reported under this name, not just a closed
    // dataset.
    default: return QStringLiteral("inactive");
    }
}

}  // namespace

class SchemaTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFixture> m_fixture;
    // Collects the message boxes, so a test can count them by kind afterwards.
    std::unique_ptr<BoxRecorder> m_boxes;

    // What the clerk does that reaches the fault; returns the dataset that must keep its state.
    TDataSet *actOn(SchemaFault fault, int &modalShown)
    {
        // The detail is stored in an intact table; the fault lies in the orders table, where the
        // order number would be looked up.
        if (fault == SchemaFault::OrdersKeyRenamed) {
            postNewDetail(QStringLiteral("10250"), QStringLiteral("33"));
            return Form2->ADOTable1;
        }
        // The order itself could be deleted, but its details cannot be found by the missing
        // column, so the whole delete has to be taken back.
        if (fault == SchemaFault::DetailsKeyRenamed) {
            press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
            return Form1->ADOTable1;
        }
        // Has to exist before the post, so that a details window opened by it is counted and
        // closed instead of blocking the test.
        ModalCloser closer(Form2);
        typeIntoCell(Form1->DBGrid1, QStringLiteral("收貨人"), QStringLiteral("新的收貨人"));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);
        // The details window would be shown by the post itself or by what it
        // queued, which has run once an event queued after it has; -1 where
        // that event never came.
        bool queuedAfterRan = false;
        QMetaObject::invokeMethod(qApp, [&queuedAfterRan] { queuedAfterRan = true; }, Qt::QueuedConnection);
        // The value -1 differs from 0 as well, so a queue that never ran fails the test instead of
        // passing as "not shown".
        modalShown = QTest::qWaitFor([&queuedAfterRan] { return queuedAfterRan; }) ? closer.shown : -1;
        return Form1->ADOTable1;
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("schema")); }

    void cleanup()
    {
        // The windows go first, while the recorder and the database file they work with still
        // exist. The global pointers are then cleared so that none is left to a destroyed form.
        Application->DestroyForms();
        Form1 = nullptr;
        Form2 = nullptr;
        m_boxes.reset();
        m_fixture.reset();
    }

    void anUnexpectedOrderNumberColumnEndsInAnErrorBox_data()
    {
        QTest::addColumn<SchemaFault>("fault");
        QTest::addColumn<TDataSetState>("stateAfter");
        QTest::newRow("orders' first column holds text: storing an order") << SchemaFault::OrdersKeyText << TDataSetState::dsEdit;
        // A refused store leaves the row in the state it was typed in, edit here and insert for
        // the new detail. The refused delete ends in browse, as no row was being typed.
        QTest::newRow("orders' first column holds fractions: storing an order") << SchemaFault::OrdersKeyFractions << TDataSetState::dsEdit;
        QTest::newRow("orders without the order number column: storing a detail") << SchemaFault::OrdersKeyRenamed << TDataSetState::dsInsert;
        QTest::newRow("details without the order number column: deleting an order") << SchemaFault::DetailsKeyRenamed << TDataSetState::dsBrowse;
    }

    void anUnexpectedOrderNumberColumnEndsInAnErrorBox()
    {
        QFETCH(SchemaFault, fault);
        QFETCH(TDataSetState, stateAfter);
        m_fixture = std::make_unique<OrderFixture>();
        QVERIFY(m_fixture->valid());
        // Runs before the forms are created, so the windows meet the changed table from the moment
        // they open.
        for (const QString &statement : statementsFor(fault))
            m_fixture->exec(statement);
        // Taken after the table was changed, so the comparison covers only what the windows do.
        const QString before = m_fixture->dump();
        const int orders = m_fixture->count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\""));
        m_boxes = std::make_unique<BoxRecorder>();
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);

        int modalShown = 0;
        TDataSet *dataSet = actOn(fault, modalShown);
        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        // For the delete an unchanged file is not enough: the grid must show the order again too,
        // so the dataset's row count is compared with the count taken at the start.
        const bool fileAsExpected = m_fixture->dump() == before
            && (fault != SchemaFault::DetailsKeyRenamed || dataSet->RecordCount() == orders);
        const QString boxes = errors.isEmpty() ? QStringLiteral("no error box")
                                               : QStringLiteral("%1 error box(es), the first: %2").arg(errors.size()).arg(Outcomes::brief(errors.first().text));
        Outcomes::record(QStringLiteral("Faults in the tables' columns (the windows)"), QString::fromUtf8(QTest::currentDataTag()),
                         QStringLiteral("%1; other boxes: %2; details window shown: %3 times; the row's state afterwards: %4; %5")
                             .arg(boxes)
                             .arg(m_boxes->boxes.size() - errors.size())
                             .arg(modalShown)
                             .arg(stateName(dataSet->State()),
                                  fault == SchemaFault::DetailsKeyRenamed
                                      ? (fileAsExpected ? QStringLiteral("the delete undone, the order back in the grid") : QStringLiteral("the delete NOT undone"))
                                      : (fileAsExpected ? QStringLiteral("the file unchanged") : QStringLiteral("the file CHANGED"))));
        QCOMPARE(errors.size(), 1);
        QVERIFY(m_boxes->ofKind(BoxKind::Message).isEmpty());
        // Stays 0 in the two renaming cases, where actOn returns without touching it.
        QCOMPARE(modalShown, 0);
        QCOMPARE(dataSet->State(), stateAfter);
        QVERIFY(fileAsExpected);
    }
};

ORDERDESK_UI_TEST_MAIN(SchemaTest)
#include "tst_schema.moc"
