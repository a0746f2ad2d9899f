/*
 * Runs the whole program against a PostgreSQL database it can read but not write, and checks that
 * it opens, refuses changes quietly and still refreshes. Each data row first builds its server
 * side, then writes the program's configuration file, and only then starts the program, which
 * finds its database through that file. The row also supplies a function that stores an order from
 * outside, because the desk under test cannot. After that both kinds of desk go through the same
 * checks: navigator buttons, typing into a cell, and refresh.
 */
#include "ADODataSets.h"
#include "Application.h"
#include "Dialogs.h"
#include "OrderFixture.h"
#include "ReliabilitySupport.h"
#include "ServerOrders.h"
#include "UiTestSupport.h"
#include "UiTexts.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

// Desks whose database lets them only read: a role that may only read, a
// standby. Both windows open as ever, but nothing can be changed in them.
using namespace WindowDriver;

namespace {

const QString area = QStringLiteral("Read-only desks on a PostgreSQL server");

enum class Desk { ReadingRole, Standby };

// Has to run before startProgram. The path is the user's generic configuration folder, and sync
// puts the value on disk at once instead of when Qt next gets round to it.
void deployConnectionString(const QString &connectionString)
{
    QSettings configuration(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                + QStringLiteral("/orderdesk/orderdesk.conf"),
                            QSettings::IniFormat);
    configuration.setValue(QStringLiteral("Database/ConnectionString"), connectionString);
    configuration.sync();
}

// The ten buttons, first to refresh, as 1 for enabled and 0 for not.
QString maskOf(const TDBNavigator *navigator)
{
    QString mask;
    // Relies on the buttons being numbered from 0 without gaps up to nbRefresh, so that the
    // character at position n stands for button n.
    for (int button = 0; button <= int(TNavigateBtn::nbRefresh); ++button)
        mask += navigator->button(TNavigateBtn(button))->isEnabled() ? u'1' : u'0';
    return mask;
}

}  // namespace

Q_DECLARE_METATYPE(Desk)

class ReadOnlyDesksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("readonlydesks")); }
    void cleanup() { stopProgram(); }

    void aDeskThatMayOnlyReadOpensReadOnly_data()
    {
        QTest::addColumn<Desk>("desk");
        QTest::newRow("a role that may only read") << Desk::ReadingRole;
        QTest::newRow("a standby, the string preferring one") << Desk::Standby;
    }

    // Insert, delete, edit and post are off in both navigators; typing into
    // a cell says once, in the window, why nothing happens; refresh reads
    // what others stored meanwhile.
    void aDeskThatMayOnlyReadOpensReadOnly()
    {
        QFETCH(Desk, desk);
        // Both desks need PostgreSQL, so without it the row is skipped with the reason given.
        if (const QString reason = TestDatabase::unavailable(QStringLiteral("postgresql")); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        OrderFixture fixture;
        QVERIFY(fixture.valid());
        const std::unique_ptr<TestDatabase> server = ordersOnServer();
        std::unique_ptr<OwnServer> primary;
        std::unique_ptr<Standby> standby;
        QString role;
        // Declared after server and role, so it runs before they are destroyed and can still use
        // both. It also runs when a check fails and returns early.
        const auto dropRole = qScopeGuard([&] {
            // The role stays empty for the standby, where there is nothing to drop. DROP OWNED
            // comes first because PostgreSQL refuses to drop a role that still holds privileges.
            if (!role.isEmpty())
                server->exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
        });
        // Another clerk's store, as the desk's own database sees it.
        std::function<void()> storeElsewhere;
        std::function<int()> ordersSeen;
        if (desk == Desk::ReadingRole) {
            const QString schema = server->scalar(QStringLiteral("SELECT current_schema()")).toString();
            // Roles belong to the whole server, not to one schema, so the schema's name is built
            // in to keep roles for different schemas apart.
            role = QStringLiteral("reader_") + schema;
            // Only SELECT is granted on the two tables, so an INSERT, UPDATE or DELETE by this
            // role would be refused by the server itself.
            server->exec(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT USAGE ON SCHEMA %2 TO %1;"
                                        " GRANT SELECT ON \"訂貨主檔\", \"訂貨明細\" TO %1").arg(role, schema));
            deployConnectionString(server->connectionString() + QStringLiteral(" user=") + role);
            // Goes through the server object's own session, since the reading role could not store
            // the row.
            storeElsewhere = [&] { server->exec(QStringLiteral("INSERT INTO \"訂貨主檔\" (\"訂單號碼\") VALUES (10251)")); };
        } else {
            primary = std::make_unique<OwnServer>();
            // The tables are created on the primary because a standby accepts no writes; it gets
            // them by replication.
            execOnServer(primary->address(), QStringLiteral("CREATE TABLE \"訂貨主檔\" (\"訂單號碼\" INTEGER PRIMARY KEY, \"客戶編號\" VARCHAR(5));"
                                                            " CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER NOT NULL, \"產品編號\" INTEGER NOT NULL,"
                                                            " PRIMARY KEY (\"訂單號碼\", \"產品編號\"));"
                                                            " INSERT INTO \"訂貨主檔\" VALUES (10248, 'VINET'), (10249, 'TOMSP'), (10250, 'HANAR');"
                                                            " INSERT INTO \"訂貨明細\" VALUES (10248, 11), (10249, 14)"));
            standby = std::make_unique<Standby>(*primary);
            // The primary is named first on purpose: tried in order it would be taken, and only
            // prefer-standby makes libpq go on to the second host.
            deployConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=host=%1,%2 port=5432,5432 dbname=orderdesk user=orderdesk"
                                                  " target_session_attrs=prefer-standby")
                                       .arg(primary->folder(), standby->folder()));
            storeElsewhere = [&] {
                execOnServer(primary->address(), QStringLiteral("INSERT INTO \"訂貨主檔\" (\"訂單號碼\") VALUES (10251)"));
                // A standby applies changes a little later than the primary commits them. Without
                // this wait for 3 + 1 = 4 orders the refresh could still read the old three.
                QTRY_COMPARE(scalarOnServer(standby->address(), QStringLiteral("SELECT count(*) FROM \"訂貨主檔\"")).toInt(), 4);
            };
        }
        // Set up before the program starts, so that a box shown while the windows open is caught
        // as well.
        BoxRecorder boxes;
        startProgram();
        QTRY_VERIFY(!Form1->ADOTable1->reading() && !Form2->ADOTable1->reading());
        QCOMPARE(Form1->ADOTable1->RecordCount(), 3);

        // First, prior, next, last, insert, delete, edit, post, cancel, refresh, on the first row.
        QCOMPARE(maskOf(Form1->DBNavigator1), QStringLiteral("0011000001"));
        QCOMPARE(maskOf(Form2->DBNavigator1), QStringLiteral("0011000001"));

        QVERIFY(showAndActivate(Form1));
        QVERIFY(focusCell(Form1->DBGrid1, QStringLiteral("客戶編號")));
        typeKeys(QStringLiteral("X"));
        const QList<QLabel *> notices = Form1->DBGrid1->findChildren<QLabel *>(QStringLiteral("readOnlyNotice"));
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first()->isVisible());
        QCOMPARE(notices.first()->text(), UiTexts::databaseReadOnly);
        // More letters and the Insert key must neither add a second notice nor start an edit,
        // which the count, the state and the three rows below confirm.
        typeKeys(QStringLiteral("YZ"));
        typeKey(Qt::Key_Insert);
        QCOMPARE(Form1->DBGrid1->findChildren<QLabel *>(QStringLiteral("readOnlyNotice")).size(), 1);
        QCOMPARE(Form1->ADOTable1->State(), TDataSetState::dsBrowse);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 3);
        // The text is chosen with a test for an empty list, because the message may be evaluated
        // even when the check holds and first() needs an element.
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.isEmpty() ? QString() : boxes.boxes.first().text));

        storeElsewhere();
        press(Form1->DBNavigator1, TNavigateBtn::nbRefresh);
        // The refresh reads in the background, so the count is only final once reading() is false.
        QTRY_VERIFY(!Form1->ADOTable1->reading());
        QCOMPARE(Form1->ADOTable1->RecordCount(), 4);
        QVERIFY(boxes.boxes.isEmpty());
        // The wording is fixed and claims success, so it may be recorded only here, after every
        // check has passed.
        Outcomes::record(area, QString::fromUtf8(QTest::currentDataTag()),
                         QStringLiteral("opened read-only: insert, delete, edit and post off in both windows; typing said once, in the window, %1;"
                                        " no box; refresh read another clerk's new order")
                             .arg(UiTexts::databaseReadOnly));
    }
};

ORDERDESK_UI_TEST_MAIN(ReadOnlyDesksTest)
#include "tst_readonlydesks.moc"
