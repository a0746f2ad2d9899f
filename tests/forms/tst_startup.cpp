/*
 * Starts the program on a fixture database and checks what it presents before any edit: the shared
 * connection, names for screen readers, sizes and fonts. It also covers creating a window without
 * what it needs, and the order in which things are destroyed at the end. Each test makes its own
 * fixture, since some of them never start the program or remove the database first.
 */
#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "DBControls.h"
#include "Exceptions.h"
#include "OrderFixture.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QAccessible>
#include <QFile>
#include <QHeaderView>
#include <QtTest>
#include <memory>

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after tests that never started the program and after one that has already stopped it,
    // so stopProgram has to tolerate both.
    void cleanup() { WindowDriver::stopProgram(); }

    void bothWindowsShareTheOrdersWindowsConnection()
    {
        OrderFixture fixture;
        QVERIFY(fixture.valid());
        WindowDriver::startProgram();

        QCOMPARE(Application->MainForm(), Form1);
        QVERIFY(Form1->ADOConnection1->Connected());
        // The same connection object, not merely an equal one, so both windows see each other's
        // changes.
        QCOMPARE(Form2->ADOTable1->Connection(), Form1->ADOConnection1);
        QCOMPARE(Form2->ADOQuery1->Connection(), Form1->ADOConnection1);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 3);
        QCOMPARE(Form2->ADOTable1->RecordCount(), 5);
        QVERIFY(Form2->ADOTable1->Active());
        QVERIFY(!Form2->isVisible());
    }

    // A screen reader finds each window and its grid by name, the grid as a
    // table with the fields as its column titles.
    void screenReadersFindTheWindowsAndTheirTables()
    {
        OrderFixture fixture;
        WindowDriver::startProgram();
        // Filled only after the start, because Form1 and Form2 point to the windows only from then
        // on.
        const struct
        {
            TForm *window;
            TDBGrid *grid;
            QString windowName;
            QString gridName;
        } expected[] = {
            {Form1, Form1->DBGrid1, QStringLiteral("訂貨主檔"), QStringLiteral("訂貨主檔的訂單")},
            {Form2, Form2->DBGrid1, QStringLiteral("訂貨明細"), QStringLiteral("所有訂單的訂貨明細")},
        };
        for (const auto &each : expected) {
            // Qt's accessibility cache owns the returned interfaces, so they are not deleted here.
            QAccessibleInterface *window = QAccessible::queryAccessibleInterface(each.window);
            QCOMPARE(window->role(), QAccessible::Window);
            QCOMPARE(window->text(QAccessible::Name), each.windowName);
            QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(each.grid);
            QCOMPARE(grid->role(), QAccessible::Table);
            QCOMPARE(grid->text(QAccessible::Name), each.gridName);
            QAccessibleTableInterface *table = grid->tableInterface();
            // Null for an object that offers no table, so it is checked before the counts are
            // read.
            QVERIFY(table);
            QCOMPARE(table->columnCount(), each.grid->model()->columnCount());
            QCOMPARE(table->rowCount(), each.grid->model()->rowCount());
            QCOMPARE(table->columnDescription(0), QStringLiteral("訂單號碼"));
        }
    }

    // The windows' stored settings as the clerk meets them: the outer size,
    // centred on the desktop, an 11-pixel font in the window and the grid's titles.
    void eachWindowHasItsStoredSizePlaceAndFont_data()
    {
        QTest::addColumn<bool>("orders");
        QTest::addColumn<QSize>("outerSize");
        QTest::newRow("orders window") << true << QSize(696, 480);
        QTest::newRow("details window") << false << QSize(433, 394);
    }

    void eachWindowHasItsStoredSizePlaceAndFont()
    {
        QFETCH(bool, orders);
        QFETCH(QSize, outerSize);
        OrderFixture fixture;
        WindowDriver::startProgram();
        // The two windows are of different classes, and the conditional operator needs one common
        // type.
        TForm *window = orders ? static_cast<TForm *>(Form1) : static_cast<TForm *>(Form2);
        const TDBGrid *grid = orders ? Form1->DBGrid1 : Form2->DBGrid1;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The frame counts towards the size and may be added only some time after the window is
        // exposed, so the size is polled.
        QTRY_COMPARE(window->frameGeometry().size(), outerSize);
        const QPoint desktopCentre = window->screen()->availableVirtualGeometry().center();
        // Allows two pixels because centres are rounded to whole pixels: a width of 696 has no
        // middle pixel.
        QVERIFY2((window->frameGeometry().center() - desktopCentre).manhattanLength() <= 2, "centred on the desktop");
        // QFontInfo reports the font actually in use, which can differ from the one requested.
        QCOMPARE(QFontInfo(window->font()).pixelSize(), 11);
        QCOMPARE(QFontInfo(grid->horizontalHeader()->font()).pixelSize(), 11);
        window->hide();
    }

    // Inside its 433-pixel outer width, with room for a window frame and a scroll bar.
    void theDetailsWindowShowsAllItsColumns()
    {
        OrderFixture fixture;
        WindowDriver::startProgram();
        const TDBGrid *grid = Form2->DBGrid1;
        // Adds up everything that takes width beside the columns: the row header, both edges of
        // the grid's frame and a vertical scroll bar, whether or not one is showing.
        int used = grid->verticalHeader()->width() + 2 * grid->frameWidth()
            + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
        for (int column = 0; column < grid->model()->columnCount(); ++column)
            used += grid->columnWidth(column);
        // Without this, a missing column would make the width test easier to pass.
        QCOMPARE(grid->model()->columnCount(), 5);
        // Four pixels for each side of the window frame, which leaves 433 - 8 = 425 for the grid.
        const int frame = 2 * 4;
        QVERIFY2(used <= Form2->outerSize().width() - frame, qPrintable(QString::number(used)));
    }

    void theDetailsWindowNeedsTheOrdersWindow()
    {
        OrderFixture fixture;
        // Form1 has not been created here, so there is no connection for Form2 to share. The
        // failed creation must leave the global pointer null.
        QVERIFY_THROWS_EXCEPTION(EError, Application->CreateForm(Form2));
        QCOMPARE(Form2, nullptr);
    }

    void anAbsentDatabaseFailsTheOrdersWindow()
    {
        OrderFixture fixture;
        QVERIFY(QFile::remove(fixture.path()));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, Application->CreateForm(Form1));
        QCOMPARE(Form1, nullptr);
        // SQLite can create a missing file when it opens one; the failed start must not leave an
        // empty database behind.
        QVERIFY(!QFile::exists(fixture.path()));
        QVERIFY(Application->forms().isEmpty());
    }

    void windowsGoInReverseOrderAndDataSetsBeforeTheirConnection()
    {
        OrderFixture fixture;
        WindowDriver::startProgram();
        // Shared by the lambdas, so the list lives as long as any connection that writes to it.
        auto order = std::make_shared<QStringList>();
        const auto watch = [order](QObject *object, const QString &name) {
            // The name is captured as text, so nothing is read from an object that is already
            // being destroyed.
            QObject::connect(object, &QObject::destroyed, [order, name] { order->append(name); });
        };
        watch(Form1, QStringLiteral("Form1"));
        watch(Form2, QStringLiteral("Form2"));
        watch(Form1->ADOConnection1, QStringLiteral("ADOConnection1"));
        watch(Form1->ADOTable1, QStringLiteral("ADOTable1"));
        watch(Form1->ADOQuery1, QStringLiteral("ADOQuery1"));

        // Called here and not left to cleanup, so that the recorded order can still be compared.
        WindowDriver::stopProgram();

        // Qt emits destroyed before it deletes an object's children. Form1 coming last therefore
        // means its data sets and connection were gone before that stage, with the connection
        // after the data sets that use it.
        QCOMPARE(*order, (QStringList{QStringLiteral("Form2"), QStringLiteral("ADOQuery1"), QStringLiteral("ADOTable1"),
                                      QStringLiteral("ADOConnection1"), QStringLiteral("Form1")}));
    }
};

ORDERDESK_UI_TEST_MAIN(StartupTest)
#include "tst_startup.moc"
