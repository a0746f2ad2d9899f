#include "ADODataSets.h"
#include "Connection.h"
#include "Engine.h"
#include "Exceptions.h"
#include "RowBuffer.h"
#include "TestDatabase.h"

#include <QtTest>
#include <limits>

// The snapshot the grids show, on a reader of its own, against the writes
// of this connection and of another session; every case on every engine.
namespace {

constexpr int orderCount = 1500;
constexpr int detailsPerOrder = 4;
constexpr int detailCount = orderCount * detailsPerOrder;

enum class Write { Post, Delete, CheckQuery };

bool allRead(const TDataSet &a, const TDataSet &b)
{
    return !a.reading() && !b.reading();
}

}  // namespace

class TestSnapshot : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_orders;
    std::unique_ptr<TADOTable> m_details;

    void openOrders()
    {
        m_connection = m_db->connect();
        m_orders = m_db->openTable(m_connection.get(), QStringLiteral("orders"));
    }
    void openDetails() { m_details = m_db->openTable(m_connection.get(), QStringLiteral("details")); }

    int count(const QString &table) const { return m_db->scalar(QStringLiteral("SELECT count(*) FROM ") + table).toInt(); }

private Q_SLOTS:
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        if (!(m_db = TestDatabase::forCurrentCase()))
            return;
        m_db->exec(QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, note VARCHAR(40))"));
        m_db->exec(QStringLiteral("CREATE TABLE details (orderId INTEGER, line INTEGER, qty INTEGER, PRIMARY KEY (orderId, line))"));
        m_db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                  " INSERT INTO orders SELECT i, 'note ' || i FROM n").arg(orderCount));
        m_db->exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                  " INSERT INTO details SELECT i / %2 + 1, i % %2, i FROM n").arg(detailCount - 1).arg(detailsPerOrder));
    }
    void cleanup()
    {
        cleanupSessions();
        m_db.reset();
    }

    // Another clerk commits between the first reads of the two tables: the
    // second table still shows the database as the first did, and a
    // refresh shows the commit.
    void bothTablesShowOneStateThoughAnotherClerkCommitsBetweenTheirFirstReads()
    {
        openOrders();
        QVERIFY(m_orders->reading());
        QVERIFY(m_db->execAsOtherSession({QStringLiteral("INSERT INTO orders VALUES (99999, 'late')"),
                                          QStringLiteral("INSERT INTO details VALUES (99999, 0, 0)"),
                                          QStringLiteral("DELETE FROM details WHERE orderId = 1")}));
        openDetails();
        QVERIFY(m_details->reading());
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_orders->rowCount(), orderCount);
        QCOMPARE(m_details->rowCount(), detailCount);
        QCOMPARE(m_details->cellValue(0, 0).toInt(), 1);
        m_details->Refresh();
        QTRY_VERIFY(!m_details->reading());
        QCOMPARE(m_details->rowCount(), detailCount - detailsPerOrder + 1);
    }

    // A store, a delete and the check query of the details window during
    // the streams: each is done without reading the rest of either table,
    // and the streams bring the snapshot's rows, the clerk's change applied.
    void writesDuringTheStreamWaitForNoRow_data()
    {
        QTest::addColumn<Write>("write");
        QTest::newRow("post") << Write::Post;
        QTest::newRow("delete") << Write::Delete;
        QTest::newRow("check query") << Write::CheckQuery;
    }
    void writesDuringTheStreamWaitForNoRow()
    {
        QFETCH(Write, write);
        openOrders();
        openDetails();
        QVERIFY(m_orders->reading() && m_details->reading());
        const int detailsRead = m_details->rowCount();
        // Changes to rows the streams have yet to bring: the snapshot's rows come all the same.
        QVERIFY(m_db->execAsOtherSession({QStringLiteral("UPDATE details SET qty = -1 WHERE orderId = %1").arg(orderCount)}));
        TADOQuery check(nullptr, QStringLiteral("ADOQuery1"));
        check.setConnection(m_connection.get());
        switch (write) {
        case Write::Post:
            m_details->moveTo(2);
            m_details->Edit();
            m_details->Fields()[2]->setAsString(QStringLiteral("77"));
            m_details->Post();
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT qty FROM details WHERE orderId = 1 AND line = 2")).toInt(), 77);
            break;
        case Write::Delete:
            m_details->Delete();
            QCOMPARE(count(QStringLiteral("details")), detailCount - 1);
            break;
        case Write::CheckQuery:
            check.SQL()->Add(QStringLiteral("SELECT [id] FROM [orders] WHERE [id] = :id"));
            check.ParamByName(QStringLiteral("id"))->setValue(orderCount);
            check.Open();
            QCOMPARE(check.RecordCount(), 1);
            break;
        }
        QVERIFY(m_orders->reading() && m_details->reading());
        const int removed = write == Write::Delete ? 1 : 0;
        QCOMPARE(m_details->rowCount(), detailsRead - removed);
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_orders->rowCount(), orderCount);
        QCOMPARE(m_details->rowCount(), detailCount - removed);
        QCOMPARE(m_details->cellValue(detailCount - removed - 1, 2).toInt(), detailCount - 1);
        if (write == Write::Post)
            QCOMPARE(m_details->cellValue(2, 2).toInt(), 77);
    }

    // A slice whose deadline has passed still appends rows, and stops at
    // the next look at the clock: every 64 rows on the file, after each
    // round trip of a few thousand on the server.
    void aSliceAskedToStopAtOnceReturnsSoon()
    {
        openOrders();
        m_orders.reset();
        Engine &engine = m_connection->engine();
        const TableSchema schema = engine.describeTable(QStringLiteral("details"));
        RowBuffer rows;
        const std::unique_ptr<RowStream> stream = engine.streamTable(schema, rows);
        QVERIFY(!stream->readSlice(std::numeric_limits<int>::max(), QDeadlineTimer(0)));
        const int bound = TestDatabase::onServer() ? 4096 : 64;
        QVERIFY2(rows.rowCount() >= 1 && rows.rowCount() <= bound, qPrintable(QString::number(rows.rowCount())));
    }

    // The stream, a store and a delete find rows through the key's index:
    // the server's counters of the table's scans, written when a session
    // ends, say which plans ran.
    void theServersKeyLookupsUseTheKeysIndex()
    {
        if (!TestDatabase::onServer())
            QSKIP("the file's engine keeps no count of the plans it ran");
        const QString scans = QStringLiteral("SELECT seq_scan || ' ' || coalesce(idx_scan, 0) FROM pg_stat_user_tables WHERE relname = 'details'");
        const auto settled = [&] {
            QString seen = m_db->scalar(scans).toString();
            for (int stable = 0; stable < 5;) {
                QTest::qWait(100);
                const QString now = m_db->scalar(scans).toString();
                stable = now == seen ? stable + 1 : 0;
                seen = now;
            }
            const QStringList parts = seen.split(u' ');
            return std::pair{parts.value(0).toLongLong(), parts.value(1).toLongLong()};
        };
        const auto before = settled();
        openOrders();
        openDetails();
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        m_details->moveTo(3000);
        m_details->Edit();
        m_details->Fields()[2]->setAsString(QStringLiteral("5"));
        m_details->Post();
        m_details->Delete();
        cleanupSessions();
        const auto after = settled();
        QCOMPARE(after.first, before.first);
        QVERIFY2(after.second >= before.second + 3, qPrintable(QStringLiteral("%1 -> %2").arg(before.second).arg(after.second)));
    }

private:
    void cleanupSessions()
    {
        m_details.reset();
        m_orders.reset();
        m_connection.reset();
    }
};

QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
