#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

// Tables larger than the first screenful, so that their rows are still
// streaming when the test acts.
namespace {

constexpr int orderCount = 1500;
constexpr int detailsPerOrder = 4;

enum class Journal { Rollback, WriteAhead };
enum class Action { Post, Delete, Last, Append, Refresh, QueryOpen, QueryExec };

QStringList streamingSample(Journal journal)
{
    return {
        journal == Journal::WriteAhead ? QStringLiteral("PRAGMA journal_mode = WAL") : QStringLiteral("PRAGMA journal_mode = DELETE"),
        QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT)"),
        QStringLiteral("CREATE TABLE details (orderId INTEGER, line INTEGER, qty INTEGER, PRIMARY KEY (orderId, line))"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                       " INSERT INTO orders SELECT i, 'note ' || i FROM n").arg(orderCount),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                       " INSERT INTO details SELECT i / %2 + 1, i % %2, i FROM n").arg(orderCount * detailsPerOrder - 1).arg(detailsPerOrder),
    };
}

// Another program's write, waiting for no lock.
int writeAsAnotherProgram(const QString &path, const QString &statement)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    const int result = sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return result;
}

bool allRead(const TDataSet &a, const TDataSet &b)
{
    return !a.reading() && !b.reading();
}

}  // namespace

class TestStream : public QObject
{
    Q_OBJECT

    std::unique_ptr<DbFixture> m_fixture;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_orders;
    std::unique_ptr<TADOTable> m_details;

    void openBoth(Journal journal = Journal::Rollback)
    {
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create(streamingSample(journal));
        m_connection = m_fixture->connect(m_path);
        m_orders = m_fixture->openTable(m_connection.get(), QStringLiteral("orders"));
        m_details = m_fixture->openTable(m_connection.get(), QStringLiteral("details"));
    }

private Q_SLOTS:
    void cleanup()
    {
        m_details.reset();
        m_orders.reset();
        m_connection.reset();
        m_fixture.reset();
    }

    // The window can show at once: a screenful is there, the rest comes on
    // the event loop, and the scroll range grows with it.
    void rowsComeAfterTheFirstScreenful()
    {
        openBoth();
        QVERIFY(m_orders->reading());
        QVERIFY(m_orders->rowCount() > 0 && m_orders->rowCount() < orderCount);
        QVERIFY(!m_orders->Eof());
        QSignalSpy appended(m_orders.get(), &TDataSet::rowsAppended);
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QVERIFY(!appended.isEmpty());
        QCOMPARE(appended.last().at(1).toInt(), orderCount - 1);
        QCOMPARE(m_orders->rowCount(), orderCount);
        QCOMPARE(m_details->rowCount(), orderCount * detailsPerOrder);
        QVERIFY(!m_connection->inSnapshot());
        QCOMPARE(m_details->cellValue(orderCount * detailsPerOrder - 1, 2).toInt(), orderCount * detailsPerOrder - 1);
    }

    // With the rollback journal another program's commit waits for the
    // snapshot's end; with write-ahead logging it goes through at once and
    // neither table shows it. Either way a refresh does.
    void bothTablesComeFromOneSnapshot_data()
    {
        QTest::addColumn<Journal>("journal");
        QTest::newRow("rollback journal") << Journal::Rollback;
        QTest::newRow("write-ahead log") << Journal::WriteAhead;
    }
    void bothTablesComeFromOneSnapshot()
    {
        QFETCH(Journal, journal);
        openBoth(journal);
        QVERIFY(m_orders->reading() && m_details->reading());
        const QString write = QStringLiteral("BEGIN; INSERT INTO orders VALUES (99999, 'late');"
                                             " INSERT INTO details VALUES (99999, 0, 0); COMMIT");
        const int whileReading = writeAsAnotherProgram(m_path, write);
        QCOMPARE(whileReading == SQLITE_OK, journal == Journal::WriteAhead);
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        if (journal == Journal::Rollback)
            QCOMPARE(writeAsAnotherProgram(m_path, write), SQLITE_OK);
        QCOMPARE(m_orders->rowCount(), orderCount);
        QCOMPARE(m_details->rowCount(), orderCount * detailsPerOrder);
        m_orders->Refresh();
        m_details->Refresh();
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_orders->rowCount(), orderCount + 1);
        QCOMPARE(m_details->rowCount(), orderCount * detailsPerOrder + 1);
    }

    // Each finishes the stream first, then does what it always did; those
    // that run a statement end the snapshot, so the file is free again.
    void whatNeedsEveryRowFinishesTheStreamFirst_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("endsSnapshot");
        QTest::newRow("post") << Action::Post << true;
        QTest::newRow("delete") << Action::Delete << true;
        QTest::newRow("last") << Action::Last << false;
        QTest::newRow("append") << Action::Append << false;
        QTest::newRow("refresh") << Action::Refresh << true;
        QTest::newRow("query open") << Action::QueryOpen << true;
        QTest::newRow("query exec") << Action::QueryExec << true;
    }
    void whatNeedsEveryRowFinishesTheStreamFirst()
    {
        QFETCH(Action, action);
        QFETCH(bool, endsSnapshot);
        openBoth();
        QVERIFY(m_orders->reading() && m_details->reading());
        TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
        query.setConnection(m_connection.get());
        switch (action) {
        case Action::Post:
            m_orders->Edit();
            m_orders->Fields()[1]->setAsString(QStringLiteral("posted"));
            m_orders->Post();
            QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT note FROM orders WHERE id = 1")).toString(), QStringLiteral("posted"));
            break;
        case Action::Delete:
            m_orders->Delete();
            QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT count(*) FROM orders")).toInt(), orderCount - 1);
            QCOMPARE(m_orders->rowCount(), orderCount - 1);
            break;
        case Action::Last:
            m_orders->Last();
            QCOMPARE(m_orders->currentRow(), orderCount - 1);
            QVERIFY(m_orders->Eof());
            break;
        case Action::Append:
            m_orders->Append();
            QCOMPARE(m_orders->currentRow(), orderCount);
            QCOMPARE(m_orders->rowCount(), orderCount + 1);
            break;
        case Action::Refresh:
            m_orders->moveTo(100);
            m_orders->Refresh();
            QCOMPARE(m_orders->currentRow(), 100);
            break;
        case Action::QueryOpen:
            query.SQL()->Add(QStringLiteral("SELECT * FROM orders WHERE id = :id"));
            query.ParamByName(QStringLiteral("id"))->setValue(7);
            query.Open();
            QVERIFY(!query.IsEmpty());
            break;
        case Action::QueryExec:
            query.SQL()->Add(QStringLiteral("DELETE FROM details WHERE orderId = :id"));
            query.ParamByName(QStringLiteral("id"))->setValue(7);
            QCOMPARE(query.ExecSQL(), detailsPerOrder);
            break;
        }
        if (action != Action::Refresh)
            QVERIFY(!m_orders->reading());
        if (endsSnapshot) {
            QVERIFY(!m_details->reading());
            QCOMPARE(m_details->rowCount(), orderCount * detailsPerOrder);
            QVERIFY(!m_connection->inSnapshot() || m_orders->reading());
        }
        const int expectedOrders = action == Action::Delete ? orderCount - 1 : action == Action::Append ? orderCount + 1 : orderCount;
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_orders->rowCount(), expectedOrders);
    }

    // A row edited while rows stream in is the row stored, with its value,
    // and the rows still to come all arrive first.
    void postDuringTheStream()
    {
        openBoth();
        m_orders->moveTo(5);
        m_orders->Edit();
        m_orders->Fields()[1]->setAsString(QStringLiteral("typed while reading"));
        QCoreApplication::processEvents();
        QVERIFY(m_details->reading());
        m_orders->Next();
        QCOMPARE(m_orders->State(), TDataSetState::dsBrowse);
        QCOMPARE(m_orders->currentRow(), 6);
        QVERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_orders->rowCount(), orderCount);
        QCOMPARE(m_orders->cellText(5, 1), QStringLiteral("typed while reading"));
        QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT note FROM orders WHERE id = 6")).toString(),
                 QStringLiteral("typed while reading"));
    }

    // Closing drops the rows still to come and lets the file go at once.
    void closeDuringTheStream()
    {
        openBoth();
        m_details->Close();
        QVERIFY(!m_details->reading());
        QVERIFY(m_connection->inSnapshot());
        m_orders->Close();
        QVERIFY(!m_connection->inSnapshot());
        QCOMPARE(writeAsAnotherProgram(m_path, QStringLiteral("DELETE FROM orders WHERE id = 1")), SQLITE_OK);
        m_details->Open();
        QVERIFY(m_details->reading());
        m_connection.reset();
        QVERIFY(!m_details->Active());
        QCOMPARE(writeAsAnotherProgram(m_path, QStringLiteral("DELETE FROM orders WHERE id = 2")), SQLITE_OK);
    }
};

QTEST_GUILESS_MAIN(TestStream)
#include "tst_stream.moc"
