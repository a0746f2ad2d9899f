/*
 * Plays two clerks against one database, on an SQLite file and, in the cases that take an engine,
 * on PostgreSQL. Simple conflicts use two table components with a connection each; the others open
 * the real windows and let a second session write at a chosen moment. That moment is reached by
 * wrapping the window's before-post handler, so the second write falls between the window's check
 * and its store. Everything runs in one thread, which makes the order of events exact. Each case
 * records its outcome and then checks what the database holds.
 */
#include "ADODataSets.h"
#include "Application.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "OrderFixture.h"
#include "ReliabilitySupport.h"
#include "ServerOrders.h"
#include "TestDatabase.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"
#include "WriteStep.h"

#include <QElapsedTimer>
#include <QtTest>
#include <optional>
#include <sqlite3.h>

// Two clerks on one file: each sees the other's stored rows after a refresh,
// neither overwrites what the other stored, and no detail row is ever stored
// for an order the other clerk deleted.

using namespace WindowDriver;

namespace {

// What the two clerks do to the table: three values concern row 1, the last a new row with key 9
// inserted by both.
enum class Race { ChangeSameColumn, ChangeOtherColumns, DeletedByFirst, SameNewKey };

const QString area = QStringLiteral("Two people, one file");

QString areaOn(const QString &engine)
{
    return engine == QLatin1String("postgresql") ? QStringLiteral("Two people, one PostgreSQL server") : area;
}

// The case's name without the engine it runs on.
QString caseName()
{
    // Cuts at the first ": ", so "sqlite: both change one cell" gives "both change one cell"; a
    // later ": " would stay in the name.
    return QString::fromUtf8(QTest::currentDataTag()).section(QStringLiteral(": "), 1);
}

// The sample orders of the data components' tests, on either engine.
std::unique_ptr<TestDatabase> sampleOrders(const QString &engine)
{
    auto db = TestDatabase::create(engine);
    // The types are understood by both engines. customer is the one column besides the key that
    // must be filled in, so an insert of id and customer is enough.
    db->exec(QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(10) NOT NULL,"
                            " amount NUMERIC(19,4), ordered DATE, note TEXT DEFAULT 'new')"));
    db->exec(QStringLiteral("INSERT INTO orders VALUES (1, 'alpha', 10.5, '2024-01-02', 'n1'), (2, 'beta', 20, '2024-02-03', 'n2'),"
                            " (3, 'gamma', NULL, NULL, NULL)"));
    return db;
}

// The other copy of the program removing an order, as its after-delete does.
const QString deleteOrder10250 = QStringLiteral("DELETE FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10250");
const QString deleteDetails10250 = QStringLiteral("DELETE FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10250");
// Counts details whose order is gone. Whichever clerk wins a race, this has to be 0 afterwards.
const QString orphans = QStringLiteral(
    "SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" NOT IN (SELECT \"訂單號碼\" FROM \"訂貨主檔\")");

// An empty result means the call went through. Only EError is turned into text; other exceptions
// pass on and fail the test.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const EError &error) {
        return error.message();
    }
    return {};
}

// Two clerks with the sample orders open, each over a connection of its own.
struct TwoClerks
{
    explicit TwoClerks(const QString &engine)
        : db(sampleOrders(engine)), firstConnection(db->connect()), secondConnection(db->connect()),
          first(db->openTable(firstConnection.get(), QStringLiteral("orders"))),
          second(db->openTable(secondConnection.get(), QStringLiteral("orders")))
    {
    }
    // The order of these members matters: the connections are made from db and the tables from the
    // connections. Destruction runs the other way round, so each table goes before its connection
    // and the database goes last.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TADOConnection> firstConnection;
    std::unique_ptr<TADOConnection> secondConnection;
    std::unique_ptr<TADOTable> first;
    std::unique_ptr<TADOTable> second;
};

// The other copy of the program, each statement a store of its own: on the
// file with a short busy timeout, on the server in a serializable session.
class OtherCopy
{
public:
    OtherCopy(const OrderFixture &orders, const TestDatabase *server) : m_server(server)
    {
        // Without a server the file is opened directly. Exactly one of the two ways is in use for
        // the object's whole life, and the other functions choose by it.
        if (!server)
            m_file = std::make_unique<SqliteFile>(orders.path(), 200);
    }
    // In one transaction; false where the database refused it (then none
    // of it stays), the reason in `refusal`.
    bool tryExec(const QStringList &statements, QString *refusal = nullptr)
    {
        // The whole list is handed over as one unit. The server's own error text is not available
        // here, so a fixed phrase stands in for the reason.
        if (m_server) {
            const bool done = m_server->execAsOtherSession(statements);
            if (!done && refusal)
                *refusal = QStringLiteral("the server refused it");
            return done;
        }
        // IMMEDIATE takes the write lock at the start, so a busy file is noticed here, before a
        // statement has run. Nothing has been begun then and no rollback is needed.
        if (m_file->tryExec(QStringLiteral("BEGIN IMMEDIATE"), refusal) != SQLITE_OK)
            return false;
        for (const QString &statement : statements)
            m_file->exec(statement);
        m_file->exec(QStringLiteral("COMMIT"));
        return true;
    }
    // Each call is a store of its own, without a surrounding transaction. The tests use it where
    // nothing is expected to stand in the way.
    void exec(const QString &statement)
    {
        if (m_file)
            m_file->exec(statement);
        else
            m_server->exec(statement);
    }

private:
    // Not owned; the test's server has to outlive this object. Null means that the file is used.
    const TestDatabase *m_server;
    std::unique_ptr<SqliteFile> m_file;
};

}  // namespace

class TwoUsersTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFixture> m_orders;
    // Null while a test runs on the SQLite file. count and OtherCopy take this as the sign which
    // database to use.
    std::unique_ptr<TestDatabase> m_server;
    std::unique_ptr<BoxRecorder> m_boxes;

    void openWindows(const QString &engine = QStringLiteral("sqlite"))
    {
        m_orders = std::make_unique<OrderFixture>();
        QVERIFY(m_orders->valid());
        // The server has to be ready before the forms are created, since they open their tables
        // then. The order fixture is made for both engines.
        if (engine == QLatin1String("postgresql"))
            m_server = ordersOnServer();
        m_boxes = std::make_unique<BoxRecorder>();
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
    }
    int count(const QString &statement) const
    {
        // Asks the database the windows work on, not the windows, so it sees what was really
        // stored.
        return m_server ? m_server->scalar(statement).toInt() : m_orders->count(statement);
    }
    // The engine column of a case's data, a row per engine for each name.
    static void addRowsOnEveryEngine(const QList<std::pair<const char *, bool>> &cases)
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("flag");
        for (const QString &engine : TestDatabase::engines()) {
            // The engine goes in front of the name, separated by ": ", which is the separator
            // caseName cuts at.
            for (const auto &[name, flag] : cases)
                QTest::newRow(qPrintable(engine + QStringLiteral(": ") + QLatin1String(name))) << engine << flag;
        }
    }
    // Returns true if the engine cannot be used. qSkip only marks the test as skipped and comes
    // back here, so the caller has to return by itself.
    static bool skipUnavailable(const QString &engine)
    {
        const QString reason = TestDatabase::unavailable(engine);
        if (!reason.isEmpty())
            QTest::qSkip(qPrintable(reason), __FILE__, __LINE__);
        return !reason.isEmpty();
    }

    // A detail of order 10250 typed into the details window and posted; `meanwhile`
    // runs right after the window's check, before the row is written.
    void postDetailOf10250(const std::function<void()> &meanwhile)
    {
        // The window's own handler is kept in a copy and called first, which places `meanwhile`
        // after the check. If the check throws, `meanwhile` doesn't run and the exception goes on
        // as it would without the wrapper.
        const TDataSetNotifyEvent check = Form2->ADOTable1->BeforePost;
        Form2->ADOTable1->BeforePost = [check, meanwhile](TDataSet *dataSet) {
            check(dataSet);
            meanwhile();
        };
        QVERIFY(postNewDetail(QStringLiteral("10250"), QStringLiteral("33"), QStringLiteral("7")));
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("twousers")); }

    void cleanup()
    {
        // The windows are destroyed while their database and the box recorder still exist; the
        // server and the order fixture follow last.
        Application->DestroyForms();
        Form1 = nullptr;
        Form2 = nullptr;
        m_boxes.reset();
        m_server.reset();
        m_orders.reset();
    }

    void neitherOverwritesWhatTheOtherStored_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<Race>("race");
        QTest::addColumn<bool>("secondRefused");
        for (const QString &engine : TestDatabase::engines()) {
            // Returns the row with its engine already filled in, so the lines below add only the
            // race and whether the second clerk must be refused.
            const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(engine + QStringLiteral(": ") + QLatin1String(name))) << engine; };
            row("both change one cell") << Race::ChangeSameColumn << true;
            // The one race where both stores succeed: the changes touch different columns and can
            // be kept side by side.
            row("both change a row, different cells") << Race::ChangeOtherColumns << false;
            row("first deletes the row the second changes") << Race::DeletedByFirst << true;
            row("both insert the same key") << Race::SameNewKey << true;
        }
    }

    void neitherOverwritesWhatTheOtherStored()
    {
        QFETCH(QString, engine);
        QFETCH(Race, race);
        QFETCH(bool, secondRefused);
        if (skipUnavailable(engine))
            return;
        const TwoClerks clerks(engine);
        const auto &db = clerks.db;
        TADOTable *first = clerks.first.get();
        TADOTable *second = clerks.second.get();
        // Sets a field from text, the way a clerk's typing reaches it.
        const auto type = [](TDataSet *dataSet, const char *field, const char *text) {
            dataSet->FieldByName(QString::fromUtf8(field))->setAsString(QString::fromUtf8(text));
        };
        if (race == Race::SameNewKey) {
            // Both rows are begun before either is stored, so neither clerk can know that key 9 is
            // being taken.
            first->Append();
            second->Append();
            type(first, "id", "9");
            type(first, "customer", "first");
            type(second, "id", "9");
            type(second, "customer", "second");
        } else {
            // The second clerk starts editing before the first stores, so this edit is based on
            // the old values of row 1.
            second->Edit();
            type(second, race == Race::ChangeOtherColumns ? "note" : "customer", "second's");
            if (race == Race::DeletedByFirst) {
                first->Delete();
            } else {
                first->Edit();
                type(first, "customer", "first's");
            }
        }
        // Delete has taken effect at once and leaves the table browsing, so only an edit or an
        // insert is still to be posted.
        if (first->State() != TDataSetState::dsBrowse)
            first->Post();
        const QString message = messageOf([&] { second->Post(); });
        // Joins customer and note, so one text shows who won: after a refused change of the same
        // cell it is "first's/n1". A deleted row gives no result at all, hence the empty text
        // handled below.
        const QString stored = db->scalar(race == Race::SameNewKey
                                              ? QStringLiteral("SELECT customer || '/' || coalesce(note, '') FROM orders WHERE id = 9")
                                              : QStringLiteral("SELECT coalesce(customer || '/' || note, 'deleted') FROM orders WHERE id = 1"))
                                   .toString();
        const QString held = stored.isEmpty() ? QStringLiteral("no such row") : stored;
        // A refusal must not cost the clerk the typed text: the row has to be still open and still
        // marked as changed.
        const bool keptEdit = second->State() != TDataSetState::dsBrowse && second->Modified();
        Outcomes::record(areaOn(engine), caseName(),
                         (message.isEmpty() ? QStringLiteral("second stored") : QStringLiteral("second refused: ") + Outcomes::brief(message))
                             + QStringLiteral("; the database holds (customer/note): ") + held);
        QCOMPARE(message.isEmpty(), !secondRefused);
        // The customer comes first in the text, so a start with "second" would mean that the first
        // clerk's value was overwritten.
        QVERIFY2(!stored.startsWith(QStringLiteral("second")), qPrintable(stored));
        if (secondRefused)
            QVERIFY(keptEdit);
        // Checks that both changes are there, since a store that wrote back the whole old row
        // would have undone the first clerk's customer.
        if (race == Race::ChangeOtherColumns)
            QCOMPARE(stored, QStringLiteral("first's/second's"));
    }

    void refreshShowsTheOthersStores_data()
    {
        QTest::addColumn<QString>("engine");
        for (const QString &engine : TestDatabase::engines())
            QTest::newRow(qPrintable(engine + QStringLiteral(": refresh after the other stored a change and a new row"))) << engine;
    }

    void refreshShowsTheOthersStores()
    {
        QFETCH(QString, engine);
        if (skipUnavailable(engine))
            return;
        const TwoClerks clerks(engine);
        TADOTable *first = clerks.first.get();
        TADOTable *second = clerks.second.get();
        // The first clerk changes row 1 and adds row 4, so the refresh has to bring both a changed
        // value and a new row.
        first->Edit();
        first->FieldByName(QStringLiteral("customer"))->setAsString(QStringLiteral("by first"));
        first->Post();
        first->Append();
        first->FieldByName(QStringLiteral("id"))->setAsString(QStringLiteral("4"));
        first->FieldByName(QStringLiteral("customer"))->setAsString(QStringLiteral("new row"));
        first->Post();
        // Field 1 is customer, the second column. It is read before the refresh to show that the
        // second clerk still has "alpha" until asking again.
        const QString before = second->Fields()[1]->AsString();
        second->Refresh();
        // The refresh reads in the background; the rows may be looked at only after it has
        // finished.
        QTRY_VERIFY(!second->reading());
        second->First();
        const QString after = second->Fields()[1]->AsString();
        Outcomes::record(areaOn(engine), caseName(),
                         QStringLiteral("before refresh: %1 rows, \"%2\"; after: %3 rows, \"%4\"")
                             .arg(3).arg(before).arg(second->RecordCount()).arg(after));
        QCOMPARE(before, QStringLiteral("alpha"));
        QCOMPARE(after, QStringLiteral("by first"));
        QCOMPARE(second->RecordCount(), 4);
    }

    // A handler that asks the user something and then lets the post go on:
    // others may write while it waits, and the row is stored afterwards.
    void aStoreWhoseHandlerAskedTheUserLetsOthersWriteMeanwhile()
    {
        DbFixture fixture;
        const QString path = fixture.createSample();
        auto connection = fixture.connect(path);
        auto table = fixture.openTable(connection.get(), QStringLiteral("orders"));
        // A short busy timeout keeps the test quick if the lock should still be held.
        SqliteFile other(path, 200);
        // Not an SQLite result code, so the check below also fails if the handler was never
        // called.
        int otherWrite = -1;
        table->BeforePost = [&](TDataSet *) {
            // Marks the time in which the user is being asked, up to the end of the handler. The
            // other connection's write falls inside it, which is the point of the test.
            const UserWait wait;
            // Changes row 2 while row 1 is being posted. The two don't conflict, so only a lock
            // could stop either of them.
            otherWrite = other.tryExec(QStringLiteral("UPDATE orders SET note = 'other' WHERE id = 2"));
        };
        table->Edit();
        table->FieldByName(QStringLiteral("customer"))->setAsString(QStringLiteral("asked"));
        const QString message = messageOf([&] { table->Post(); });
        const QString stored = fixture.scalar(path, QStringLiteral("SELECT customer FROM orders WHERE id = 1")).toString();
        Outcomes::record(area, QStringLiteral("a before-post handler that asked the user, then let the post go on"),
                         QStringLiteral("the other wrote while the user was asked: %1; the post: %2")
                             .arg(otherWrite == SQLITE_OK ? QStringLiteral("yes") : QString::fromUtf8(sqlite3_errstr(otherWrite)),
                                  message.isEmpty() ? QStringLiteral("stored") : QStringLiteral("refused: ") + Outcomes::brief(message)));
        QCOMPARE(otherWrite, SQLITE_OK);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(stored, QStringLiteral("asked"));
        QCOMPARE(table->State(), TDataSetState::dsBrowse);
    }

    void noDetailIsStoredForAnOrderDeletedMeanwhile_data()
    {
        addRowsOnEveryEngine({{"order deleted by the other before the check", true},
                              {"order deleted by the other between the check and the store", false}});
    }

    void noDetailIsStoredForAnOrderDeletedMeanwhile()
    {
        QFETCH(QString, engine);
        QFETCH(bool, flag);
        if (skipUnavailable(engine))
            return;
        const bool deletedBeforeTheCheck = flag;
        openWindows(engine);
        // Made after openWindows, because only then are the file and, on PostgreSQL, the server
        // there to be used.
        OtherCopy other(*m_orders, m_server.get());
        QString otherDelete;
        if (deletedBeforeTheCheck) {
            // Each statement stands alone here: the window has not begun its store, so nothing
            // holds a lock.
            other.exec(deleteOrder10250);
            other.exec(deleteDetails10250);
        }
        // The other copy deletes an order with its details in one transaction.
        postDetailOf10250([&] {
            // On a refusal otherDelete takes the reason. It stays empty if the delete went through
            // at once, and also if it was not tried because the order was gone before.
            if (!deletedBeforeTheCheck)
                other.tryExec({deleteOrder10250, deleteDetails10250}, &otherDelete);
        });
        const bool storedDetail = Form2->ADOTable1->State() == TDataSetState::dsBrowse && m_boxes->boxes.isEmpty();
        // A refused delete is repeated after the store, as the other clerk would do it. It takes
        // the newly stored detail along with the order, so no orphan is left either way.
        if (!deletedBeforeTheCheck && !otherDelete.isEmpty()) {
            other.exec(deleteOrder10250);
            other.exec(deleteDetails10250);
        }
        const int orphanRows = count(orphans);
        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        const QString outcome = deletedBeforeTheCheck
            ? QStringLiteral("detail refused: %1").arg(m_boxes->boxes.isEmpty() ? QStringLiteral("no box") : m_boxes->boxes.first().text)
            : QStringLiteral("detail %1; the other's delete %2")
                  .arg(storedDetail ? QStringLiteral("stored")
                                    : QStringLiteral("refused") + (errors.isEmpty() ? QString() : QStringLiteral(": ") + Outcomes::brief(errors[0].text)),
                       otherDelete.isEmpty() ? QStringLiteral("went through at once") : QStringLiteral("waited (\"%1\") and went through after the store, removing the new detail with the order").arg(otherDelete));
        Outcomes::record(areaOn(engine), caseName(), outcome + QStringLiteral("; detail rows without an order: %1").arg(orphanRows));
        QCOMPARE(orphanRows, 0);
        // Deleted before the check, the order is missed by the check itself, which answers with a
        // message and not with an error. For the other case either clerk may win, so only the
        // orphan count is fixed.
        if (deletedBeforeTheCheck) {
            QCOMPARE(m_boxes->ofKind(BoxKind::Message).size(), 1);
            QVERIFY(errors.isEmpty());
        }
    }

    void noOrderIsRenumberedAwayFromTheOtherCopysNewDetail_data()
    {
        addRowsOnEveryEngine({{"the other copy stored a detail of the order before the renumbering", true},
                              {"the other copy stores a detail of the order while the renumbering is stored", false}});
    }

    // The other copy stores a detail as its check and store do: only while
    // the order exists. One of the two goes through: on the file the other
    // waits for the renumbering, on the server the renumbering is refused.
    void noOrderIsRenumberedAwayFromTheOtherCopysNewDetail()
    {
        QFETCH(QString, engine);
        QFETCH(bool, flag);
        if (skipUnavailable(engine))
            return;
        const bool detailBeforeTheStore = flag;
        openWindows(engine);
        OtherCopy other(*m_orders, m_server.get());
        // The check and the store are one statement. If order 10250 is gone, the SELECT gives no
        // row, and the statement succeeds without inserting anything.
        const QString otherDetail = QStringLiteral(
            "INSERT INTO \"訂貨明細\" (\"訂單號碼\", \"產品編號\", \"數量\") SELECT 10250, 33, 7 "
            "WHERE EXISTS (SELECT 1 FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10250)");
        if (detailBeforeTheStore)
            other.exec(otherDetail);
        bool wentInAtOnce = false;
        const TDataSetNotifyEvent saveNumber = Form1->ADOTable1->BeforePost;
        // The window's handler runs first and the other copy's insert after it, so the insert
        // comes when the renumbering has been checked but not yet written.
        Form1->ADOTable1->BeforePost = [&](TDataSet *dataSet) {
            saveNumber(dataSet);
            if (!detailBeforeTheStore)
                wentInAtOnce = other.tryExec({otherDetail});
        };
        // Takes away what the window does after a finished store, so the test ends with the store
        // itself.
        Form1->ADOTable1->AfterPost = nullptr;
        QVERIFY(goToOrder(Form1->ADOTable1, 10250));
        QVERIFY(typeIntoCell(Form1->DBGrid1, QStringLiteral("訂單號碼"), QStringLiteral("10260")));
        press(Form1->DBNavigator1, TNavigateBtn::nbPost);
        // The insert that was turned away is tried again after the store. If order 10250 has
        // become 10260 by then, it adds nothing.
        if (!detailBeforeTheStore && !wentInAtOnce)
            other.exec(otherDetail);
        const bool renumbered = count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10260")) == 1;
        // Product 33 identifies the other copy's detail, which relies on the sample details not
        // containing that product.
        const bool otherDetailStored = count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"產品編號\" = 33")) == 1;
        const int orphanRows = count(orphans);
        const QList<BoxRecord> errors = m_boxes->ofKind(BoxKind::Error);
        const QString outcome = QStringLiteral("%1; the other's detail %2; detail rows without an order: %3")
                                    .arg(renumbered ? QStringLiteral("renumbered")
                                                    : QStringLiteral("renumbering refused: ") + (errors.isEmpty() ? QStringLiteral("no box") : Outcomes::brief(errors[0].text)),
                                         detailBeforeTheStore ? QStringLiteral("was there first")
                                                              : wentInAtOnce ? QStringLiteral("went in at once")
                                                                             : QStringLiteral("waited for the store, then found no order 10250"),
                                         QString::number(orphanRows));
        Outcomes::record(areaOn(engine), caseName(), outcome);
        QCOMPARE(orphanRows, 0);
        // Exactly one of the two may succeed. Both together would leave a detail of 10250 without
        // its order, and neither would mean that a clerk lost work for no reason.
        QVERIFY(renumbered != otherDetailStored);
        if (!renumbered) {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(Form1->ADOTable1->State(), TDataSetState::dsEdit);
        }
        // With the detail stored first, the check above has already forced a refusal with exactly
        // one error, so errors[0] exists. Its text must name the one detail in the way.
        if (detailBeforeTheStore)
            QVERIFY2(errors[0].text.contains(QStringLiteral("1 筆")), qPrintable(errors[0].text));
        else if (!m_server)
            QVERIFY(!wentInAtOnce);
    }

    // While one copy stores a detail, the other copy's store waits for the
    // busy timeout and then fails clearly, keeping its row; it never hangs.
    void aCopyWaitingOnTheLockGetsTheBusyErrorAndKeepsItsRow()
    {
        openWindows();
        TADOConnection otherConnection(nullptr, QStringLiteral("ADOConnection1"));
        // The same connection string as the windows use, so this table stands for a second copy of
        // the program on the same file.
        otherConnection.setConnectionString(OrderDatabase::connectionString);
        TADOTable otherOrders(nullptr, QStringLiteral("ADOTable1"));
        otherOrders.setConnection(&otherConnection);
        otherOrders.setTableName(OrderDatabase::ordersTable);
        otherOrders.Open();
        otherOrders.Edit();
        // Field 4 is the fifth column of the orders, 收貨人.
        otherOrders.Fields()[4]->setAsString(QStringLiteral("另一位店員"));
        QString message;
        qint64 waited = 0;
        // The other post runs inside this copy's store and on the same thread, so the lock cannot
        // be released while it waits. Only the busy timeout can end the wait, and the clock
        // measures how long that took.
        postDetailOf10250([&] {
            QElapsedTimer clock;
            clock.start();
            message = messageOf([&] { otherOrders.Post(); });
            waited = clock.elapsed();
        });
        const bool keptEdit = otherOrders.State() == TDataSetState::dsEdit && otherOrders.Fields()[4]->AsString() == QStringLiteral("另一位店員");
        // This copy's store is finished by now, so the same row must go in without being typed
        // again.
        const QString retry = messageOf([&] { otherOrders.Post(); });
        Outcomes::record(area, QStringLiteral("the other copy stores while this one writes a detail"),
                         QStringLiteral("the other waited %1 s, then: %2; its row kept: %3; stored on retry: %4")
                             .arg(QString::number(waited / 1000.0, 'f', 1), message.isEmpty() ? QStringLiteral("stored") : Outcomes::brief(message),
                                  keptEdit ? QStringLiteral("yes") : QStringLiteral("no"), retry.isEmpty() ? QStringLiteral("yes") : retry));
        // The word looked for says that the database is locked, which sets this refusal apart from
        // other errors.
        QVERIFY2(message.contains(QStringLiteral("鎖定")), qPrintable(message));
        QVERIFY(keptEdit);
        QVERIFY2(retry.isEmpty(), qPrintable(retry));
        QCOMPARE(Form2->ADOTable1->State(), TDataSetState::dsBrowse);
    }

    // The refusal's box is shown inside the store's step, which lets the
    // lock go before the box waits for the user.
    void whileTheRefusalBoxIsOpenTheOtherCopyReadsAndWrites()
    {
        openWindows();
        SqliteFile other(m_orders->path(), 200);
        int readable = -1;
        int writable = -1;
        // Runs while the box is open, so both statements meet the database exactly as another
        // clerk would then. It adds the box to the recorder itself, which the counts below depend
        // on.
        MessageBoxes::setAnswerer([&](const BoxRecord &box) {
            m_boxes->boxes.append(box);
            readable = other.tryExec(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\""));
            writable = other.tryExec(QStringLiteral("UPDATE \"訂貨主檔\" SET \"收貨人\" = '另一位' WHERE \"訂單號碼\" = 10248"));
            return true;
        });
        // There is no order 99999, so the window's check refuses the detail and shows its box.
        QVERIFY(postNewDetail(QStringLiteral("99999")));
        // Tried again after the box is closed, to show that the refused store has left no lock
        // behind.
        const int writableAfter = other.tryExec(QStringLiteral("UPDATE \"訂貨主檔\" SET \"收貨人\" = '另一位' WHERE \"訂單號碼\" = 10248"));
        const auto said = [](int code) { return code == SQLITE_OK ? QStringLiteral("yes") : QString::fromUtf8(sqlite3_errstr(code)); };
        Outcomes::record(area, QStringLiteral("the other copy while the refusal box of a detail is open"),
                         QStringLiteral("reads: %1; writes: %2; writes once the box is closed: %3")
                             .arg(said(readable), said(writable), said(writableAfter)));
        QCOMPARE(m_boxes->ofKind(BoxKind::Message).size(), 1);
        QVERIFY(m_boxes->ofKind(BoxKind::Error).isEmpty());
        QCOMPARE(readable, SQLITE_OK);
        QCOMPARE(writable, SQLITE_OK);
        QCOMPARE(writableAfter, SQLITE_OK);
    }

    // While this copy's windows still read their rows, another copy stores
    // and `sqlite3` (no busy timeout) writes. With the write-ahead log of a
    // local disk both go through at once and the windows' rows stay those
    // of their snapshot; with the rollback journal (a network file system)
    // the reading copy keeps them out, as it always did there.
    void othersWriteWhileRowsStreamIn_data()
    {
        QTest::addColumn<bool>("writeAheadLog");
        QTest::newRow("write-ahead log (a local disk)") << true;
        QTest::newRow("rollback journal (a network file system)") << false;
    }
    void othersWriteWhileRowsStreamIn()
    {
        QFETCH(bool, writeAheadLog);
        // Holds the setting for the whole test if it is made at all. It has to be there before the
        // fixture and the windows open the database, as they would choose the journal without it.
        std::optional<RollbackJournalOnly> journal;
        if (!writeAheadLog)
            journal.emplace();
        m_orders = std::make_unique<OrderFixture>();
        QVERIFY(m_orders->valid());
        // Adds 3000 details to order 9 + 10240 = 10249, products 101 to 3100, so that reading them
        // takes long enough for the writes below to fall into it.
        m_orders->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                      " INSERT INTO \"訂貨明細\" SELECT 10249, 100 + i, 1, 1, 0 FROM n"));
        // Counted before anyone else writes, so this is the number of rows the windows' snapshot
        // holds.
        const int details = m_orders->count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\""));
        m_boxes = std::make_unique<BoxRecorder>();
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        // The case only means something if the rows are still coming in at this point.
        QVERIFY(Form2->ADOTable1->reading());

        TADOConnection otherConnection(nullptr, QStringLiteral("ADOConnection1"));
        otherConnection.setConnectionString(OrderDatabase::connectionString);
        TADOTable otherOrders(nullptr, QStringLiteral("ADOTable1"));
        otherOrders.setConnection(&otherConnection);
        otherOrders.setTableName(OrderDatabase::ordersTable);
        otherOrders.Open();
        otherOrders.Edit();
        otherOrders.Fields()[4]->setAsString(QStringLiteral("另一位店員"));
        QElapsedTimer clock;
        clock.start();
        // Stores while the details window is still reading. The result is kept and judged at the
        // end, since the two journal modes expect opposite outcomes.
        const QString copyMessage = messageOf([&] { otherOrders.Post(); });
        const qint64 copyWaited = clock.elapsed();
        // With the rollback journal the post is refused and the row stays in edit, so the edit is
        // dropped here before the next write is tried.
        otherOrders.Cancel();
        // Opened without a busy timeout, so a lock makes it fail at once instead of waiting.
        SqliteFile sqliteTool(m_orders->path());
        QString sqliteMessage;
        clock.start();
        // Product 101 is the first of the added rows, so the delete has a row to remove. The
        // windows must show it all the same, because it belongs to their snapshot.
        const int sqliteResult = sqliteTool.tryExec(QStringLiteral("DELETE FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10249 AND \"產品編號\" = 101"), &sqliteMessage);
        const qint64 sqliteWaited = clock.elapsed();
        // Noted before the wait below, to prove that both writes happened while rows were still
        // coming in.
        const bool stillReading = Form2->ADOTable1->reading();
        QTRY_VERIFY_WITH_TIMEOUT(!Form2->ADOTable1->reading(), 20000);
        const int shown = Form2->ADOTable1->RecordCount();

        Outcomes::record(area, QStringLiteral("another copy and sqlite3 write while this copy's rows stream in, %1").arg(QString::fromUtf8(QTest::currentDataTag())),
                         QStringLiteral("the other copy's store after %1 s: %2; sqlite3 after %3 s: %4; rows still streaming meanwhile: %5; details shown: %6 of the snapshot's %7")
                             .arg(QString::number(copyWaited / 1000.0, 'f', 2), copyMessage.isEmpty() ? QStringLiteral("stored") : Outcomes::brief(copyMessage),
                                  QString::number(sqliteWaited / 1000.0, 'f', 2),
                                  sqliteResult == SQLITE_OK ? QStringLiteral("written") : Outcomes::brief(sqliteMessage),
                                  stillReading ? QStringLiteral("yes") : QStringLiteral("no"))
                             .arg(shown)
                             .arg(details));
        if (writeAheadLog) {
            QVERIFY2(copyMessage.isEmpty(), qPrintable(copyMessage));
            QCOMPARE(sqliteResult, SQLITE_OK);
            QVERIFY(stillReading);
            // One detail has been deleted meanwhile, yet the number shown equals the count taken
            // before: the reading kept to its snapshot.
            QCOMPARE(shown, details);
        } else {
            // Here the reader's shared lock keeps both writers out: the other copy reports the
            // locked database, and the sqlite3 statement returns an error code.
            QVERIFY2(copyMessage.contains(QStringLiteral("鎖定")), qPrintable(copyMessage));
            QVERIFY(sqliteResult != SQLITE_OK);
        }
    }
};

ORDERDESK_UI_TEST_MAIN(TwoUsersTest)
#include "tst_twousers.moc"
