#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <optional>

#include <sqlite3.h>

// Tables larger than the first screenful, so that their rows are still
// streaming when the test acts.
namespace {

constexpr int orderCount = 1500;
constexpr int detailsPerOrder = 4;

enum class Journal { Rollback, WriteAhead };
enum class Action { Post, Delete, QueryOpen, QueryExec };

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

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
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

    std::optional<RollbackJournalOnly> m_rollbackOnly;

    // With Rollback the program keeps the file's journal, as on a network
    // file system; otherwise it takes the write-ahead log, as on a local disk.
    void openBoth(Journal journal = Journal::WriteAhead)
    {
        if (journal == Journal::Rollback)
            m_rollbackOnly.emplace();
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create(streamingSample(journal));
        m_connection = m_fixture->connect(m_path);
        m_orders = m_fixture->openTable(m_connection.get(), QStringLiteral("orders"));
        m_details = m_fixture->openTable(m_connection.get(), QStringLiteral("details"));
    }

    static void addJournals()
    {
        QTest::addColumn<Journal>("journal");
        QTest::newRow("rollback journal") << Journal::Rollback;
        QTest::newRow("write-ahead log") << Journal::WriteAhead;
    }

private Q_SLOTS:
    void cleanup()
    {
        m_details.reset();
        m_orders.reset();
        m_connection.reset();
        m_fixture.reset();
        m_rollbackOnly.reset();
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

    // On the last row read while rows still come there is a next row: Eof
    // says no end, and Next goes on into the rows still to come.
    void theLastRowReadIsNotTheEndWhileRowsStillCome()
    {
        openBoth();
        m_orders->moveTo(m_orders->rowCount() - 1);
        const int lastRead = m_orders->currentRow();
        QVERIFY(m_orders->reading());
        QVERIFY(!m_orders->Eof());
        m_orders->Next();
        QCOMPARE(m_orders->currentRow(), lastRead + 1);
        m_orders->Last();
        QCOMPARE(m_orders->currentRow(), orderCount - 1);
        QVERIFY(m_orders->Eof());
    }

    // Another program's write during the stream: with the rollback journal
    // it waits for the snapshot's end (without a busy timeout it fails);
    // with the write-ahead log it goes through at once and neither table
    // shows it. Either way a refresh does.
    void bothTablesComeFromOneSnapshot_data() { addJournals(); }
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

    // A store, a delete and the windows' queries go to the writing
    // connection: with the log they read none of the rest of either table,
    // the streams go on in their snapshot and bring every row of it, the
    // clerk's own change applied. With the rollback journal, whose readers
    // keep the writer out, every stream is read to its end first.
    void writesDuringTheStream_data()
    {
        QTest::addColumn<Journal>("journal");
        QTest::addColumn<Action>("action");
        for (const auto &[journal, name] : {std::pair{Journal::WriteAhead, "log"}, std::pair{Journal::Rollback, "journal"}}) {
            for (const auto &[action, what] : {std::pair{Action::Post, "post"}, std::pair{Action::Delete, "delete"},
                                               std::pair{Action::QueryOpen, "query open"}, std::pair{Action::QueryExec, "query exec"}})
                QTest::addRow("%s, %s", name, what) << journal << action;
        }
    }
    void writesDuringTheStream()
    {
        QFETCH(Journal, journal);
        QFETCH(Action, action);
        openBoth(journal);
        QVERIFY(m_orders->reading() && m_details->reading());
        const int ordersRead = m_orders->rowCount();
        const int detailsRead = m_details->rowCount();
        TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
        query.setConnection(m_connection.get());
        switch (action) {
        case Action::Post:
            m_orders->moveTo(5);
            m_orders->Edit();
            m_orders->Fields()[1]->setAsString(QStringLiteral("posted"));
            m_orders->Next();
            QCOMPARE(m_orders->currentRow(), 6);
            QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT note FROM orders WHERE id = 6")).toString(), QStringLiteral("posted"));
            break;
        case Action::Delete:
            m_orders->Delete();
            QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT count(*) FROM orders")).toInt(), orderCount - 1);
            break;
        case Action::QueryOpen:
            query.SQL()->Add(QStringLiteral("SELECT * FROM orders WHERE id = :id"));
            query.ParamByName(QStringLiteral("id"))->setValue(orderCount);
            query.Open();
            QCOMPARE(query.RecordCount(), 1);
            break;
        case Action::QueryExec:
            query.SQL()->Add(QStringLiteral("DELETE FROM details WHERE orderId = :id"));
            query.ParamByName(QStringLiteral("id"))->setValue(orderCount);
            QCOMPARE(query.ExecSQL(), detailsPerOrder);
            break;
        }
        const bool waited = journal == Journal::Rollback && action != Action::QueryOpen;
        QCOMPARE(allRead(*m_orders, *m_details), waited);
        if (!waited) {
            QCOMPARE(m_orders->rowCount(), ordersRead - (action == Action::Delete ? 1 : 0));
            QCOMPARE(m_details->rowCount(), detailsRead);
        }
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_orders->rowCount(), orderCount - (action == Action::Delete ? 1 : 0));
        QCOMPARE(m_details->rowCount(), orderCount * detailsPerOrder);
        if (action == Action::Post)
            QCOMPARE(m_orders->cellText(5, 1), QStringLiteral("posted"));
        QCOMPARE(m_details->cellValue(orderCount * detailsPerOrder - 1, 0).toInt(), orderCount);
    }

    // What needs every row of one table reads that table to its end, and
    // leaves the other's stream alone.
    void whatNeedsEveryRowReadsOnlyItsTable_data()
    {
        QTest::addColumn<bool>("append");
        QTest::newRow("last") << false;
        QTest::newRow("append") << true;
    }
    void whatNeedsEveryRowReadsOnlyItsTable()
    {
        QFETCH(bool, append);
        openBoth();
        if (append)
            m_orders->Append();
        else
            m_orders->Last();
        QVERIFY(!m_orders->reading());
        QVERIFY(m_details->reading());
        QCOMPARE(m_orders->currentRow(), append ? orderCount : orderCount - 1);
        QCOMPARE(m_orders->rowCount(), append ? orderCount + 1 : orderCount);
    }

    // A refresh during the stream drops it and reads in a new snapshot,
    // however often it is pressed; the other table's stream goes on in the
    // old one and shows nothing of what came since.
    void aRefreshDuringTheStreamEndsTheOldOne()
    {
        openBoth();
        QCOMPARE(writeAsAnotherProgram(m_path, QStringLiteral("INSERT INTO details VALUES (99999, 0, 0)")), SQLITE_OK);
        QSignalSpy ended(m_details.get(), &TDataSet::readingEnded);
        for (int press = 0; press < 5; ++press) {
            m_details->moveTo(100);
            m_details->Refresh();
            QCOMPARE(m_details->currentRow(), 100);
            QVERIFY(m_details->reading());
        }
        QCOMPARE(ended.size(), 5);
        QVERIFY(m_orders->reading());
        QCOMPARE(writeAsAnotherProgram(m_path, QStringLiteral("INSERT INTO orders VALUES (99999, 'late')")), SQLITE_OK);
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_details->rowCount(), orderCount * detailsPerOrder + 1);
        QCOMPARE(m_orders->rowCount(), orderCount);
    }

    // The reader's thread fills the details while the clerk stores a row,
    // inserts one and refreshes: the stream brings every row of its
    // snapshot in order, beside the clerk's own; a refresh while the thread
    // is inside a batch drops the stream and reads in a new snapshot.
    void storesAndRefreshesWhileTheThreadFills()
    {
        constexpr int details = 200000;
        // Far more than the first screenful and the batches the thread reads
        // ahead of the event loop, so that the stream cannot end unseen.
        constexpr int someBatchesIn = 20000;
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create({
            QStringLiteral("PRAGMA journal_mode = WAL"),
            QStringLiteral("CREATE TABLE details (orderId INTEGER, line INTEGER, qty INTEGER, PRIMARY KEY (orderId, line))"),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                           " INSERT INTO details SELECT i / 4 + 1, i % 4, i FROM n").arg(details - 1),
        });
        m_connection = m_fixture->connect(m_path);
        m_details = m_fixture->openTable(m_connection.get(), QStringLiteral("details"));
        const auto waitForSomeBatches = [this] {
            const int before = m_details->rowCount();
            while (m_details->rowCount() < before + someBatchesIn && m_details->reading())
                QTest::qWait(1);
        };

        waitForSomeBatches();
        QVERIFY(m_details->reading());
        m_details->moveTo(5);
        m_details->Edit();
        m_details->Fields()[2]->setAsString(QStringLiteral("-1"));
        m_details->Post();
        m_details->moveTo(10);
        m_details->Insert();
        m_details->Fields()[0]->setAsString(QStringLiteral("999999"));
        m_details->Fields()[1]->setAsString(QStringLiteral("0"));
        m_details->Fields()[2]->setAsString(QStringLiteral("-2"));
        m_details->Post();
        QVERIFY(m_details->reading());
        QTRY_VERIFY(!m_details->reading());
        QCOMPARE(m_details->rowCount(), details + 1);
        QCOMPARE(m_details->cellValue(5, 2).toInt(), -1);
        QCOMPARE(m_details->cellValue(10, 2).toInt(), -2);
        for (int row = 11; row <= details; row += 997)
            QCOMPARE(m_details->cellValue(row, 2).toInt(), row - 1);
        QCOMPARE(m_details->cellValue(details, 2).toInt(), details - 1);

        for (int press = 0; press < 3; ++press) {
            m_details->Refresh();
            waitForSomeBatches();
            QVERIFY(m_details->reading());
        }
        QTRY_VERIFY(!m_details->reading());
        QCOMPARE(m_details->rowCount(), details + 1);
        QCOMPARE(m_details->cellValue(5, 2).toInt(), -1);
        QCOMPARE(m_details->cellValue(details, 2).toInt(), -2);
        QCOMPARE(m_details->cellValue(details - 1, 2).toInt(), details - 1);
    }

    // A table opened after a write of this connection reads in a snapshot
    // that shows it, though other streams still read in an older one.
    void aTableOpenedAfterAWriteShowsIt()
    {
        openBoth();
        TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
        query.setConnection(m_connection.get());
        query.SQL()->Add(QStringLiteral("DELETE FROM details WHERE orderId = 1"));
        QCOMPARE(query.ExecSQL(), detailsPerOrder);
        m_details->Close();
        m_details->Open();
        QVERIFY(m_orders->reading() && m_details->reading());
        QCOMPARE(m_details->cellValue(0, 0).toInt(), 2);
        QTRY_VERIFY(allRead(*m_orders, *m_details));
        QCOMPARE(m_details->rowCount(), (orderCount - 1) * detailsPerOrder);
    }

    // Closing drops the rows still to come and, with the rollback journal,
    // lets the file go at once.
    void closeDuringTheStream()
    {
        openBoth(Journal::Rollback);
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

    // The log only for a file and folder the program may write on a local
    // disk: a read-only file is read in its journal, and nothing goes
    // beside it.
    void theLogOnlyWhereItIsSafe()
    {
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create(streamingSample(Journal::Rollback));
        QVERIFY(SqliteEngine::writeAheadLogSafeFor(m_path));
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(!SqliteEngine::writeAheadLogSafeFor(m_path));
        m_connection = m_fixture->connect(m_path);
        m_orders = m_fixture->openTable(m_connection.get(), QStringLiteral("orders"));
        QVERIFY(m_orders->reading());
        QVERIFY(m_connection->engine().readersBlockWriters());
        m_orders->Last();
        QCOMPARE(m_orders->rowCount(), orderCount);
        QCOMPARE(filesIn(QFileInfo(m_path).path()), QStringList{QStringLiteral("test.db")});
    }

    // The log lives beside the file while a copy has it open; the last copy
    // to close takes it back, and the file alone is the database again, in
    // the rollback journal.
    void theFileIsOneFileAgainOnceTheLastCopyCloses()
    {
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create(streamingSample(Journal::Rollback));
        const QString folder = QFileInfo(m_path).path();
        const QStringList oneFile{QStringLiteral("test.db")};
        auto first = m_fixture->connect(m_path);
        auto written = m_fixture->openTable(first.get(), QStringLiteral("orders"));
        written->Edit();
        written->Fields()[1]->setAsString(QStringLiteral("in the log"));
        written->Post();
        QVERIFY(filesIn(folder).contains(QStringLiteral("test.db-wal")));
        // Every commit synced, as under the journal.
        QSqlQuery synchronous(first->engine().database());
        QVERIFY(synchronous.exec(QStringLiteral("PRAGMA synchronous")) && synchronous.next());
        QCOMPARE(synchronous.value(0).toInt(), 2);
        synchronous.finish();
        auto second = m_fixture->connect(m_path);
        auto table = m_fixture->openTable(second.get(), QStringLiteral("orders"));
        table->Last();
        written.reset();
        first.reset();
        QVERIFY(filesIn(folder) != oneFile);
        QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT count(*) FROM orders")).toInt(), orderCount);
        table.reset();
        second.reset();
        QCOMPARE(filesIn(folder), oneFile);
        QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
        QCOMPARE(DbFixture::scalar(m_path, QStringLiteral("SELECT note FROM orders WHERE id = 1")).toString(), QStringLiteral("in the log"));
    }
};

QTEST_GUILESS_MAIN(TestStream)
#include "tst_stream.moc"
