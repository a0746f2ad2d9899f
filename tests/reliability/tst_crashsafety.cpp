/*
 * Runs two loops that each start a child process, let it work for a random few milliseconds, kill
 * it, and read from its output which stores or deletes it had reported. The SQLite file is then
 * compared with those reports over a new connection. File and reports carry over from round to
 * round, so a change reported early is looked for again after every later kill. The tallies are
 * judged only after the last round, once the outcome has been recorded.
 */
#include "ReliabilitySupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <set>

// A writer storing rows through the data components is killed at random
// moments, again and again. After every kill the file must pass the engine's
// integrity check, hold every store the writer had seen return, and no row
// may be half-written: each carries a checksum of its own values.
//
// The same with the program's windows deleting orders with many details:
// after every kill each order is there with all its details, or neither is.

namespace {

constexpr int kills = 50;
constexpr int deleteKills = 40;
// A process killed while it waits for the disk ends only once the disk has
// answered, which on a busy machine takes seconds.
constexpr int killedProcessWait = 60000;

// Order n has this many detail rows, a few hundred.
int detailsOf(qint64 order)
{
    // Follows from the number alone, so checkOrders knows the right count even for an order that
    // is gone: order 1 has 250, order 6 has 500, order 7 has 200.
    return 200 + int(order % 7) * 50;
}

// The faulty orders are kept as sets because every round checks all orders again, and a plain
// counter would count the same one each time.
struct DeleteTally
{
    int reportedDeletes = 0;
    std::set<qint64> reportedMissing;  // told deleted, yet the order or a detail is still there
    std::set<qint64> orphanedOrders;   // order gone, some details left
    std::set<qint64> partialOrders;    // order there, some details gone
    int failedChecks = 0;
    int errorBoxes = 0;
};

// Must build the same string as crash_writer.cpp does, or sound rows would count as half-written.
QString checksumOf(qint64 key, qint64 version, const QString &payload)
{
    const QString values = QStringLiteral("%1|%2|%3").arg(key).arg(version).arg(payload);
    return QString::fromLatin1(QCryptographicHash::hash(values.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Sums over all rounds. A lost row is counted again at each later check, so the fault counters
// tell zero from nonzero rather than how many rows are affected.
struct Tally
{
    int returnedStores = 0;
    int missing = 0;
    int halfWritten = 0;
    int failedChecks = 0;
};

}  // namespace

class CrashSafetyTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    std::map<qint64, qint64> m_returned;  // key → the last version seen stored

    // Reads what the killed writer had printed as stored.
    void takeReturnedStores(const QByteArray &output, Tally &tally)
    {
        // The empty piece after the last newline matches neither form and is skipped.
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            // An insert line carries no version, because the writer starts each row at 1.
            if (words.size() == 2 && words[0] == "I")
                m_returned[words[1].toLongLong()] = 1;
            else if (words.size() == 3 && words[0] == "U")
                m_returned[words[1].toLongLong()] = words[2].toLongLong();
            else
                continue;
            ++tally.returnedStores;
        }
    }

    // A fresh connection rolls back what a killed writer left half-done.
    void check(Tally &tally, qint64 &nextKey)
    {
        SqliteFile file(m_path);
        if (file.integrityCheck() != QLatin1String("ok"))
            ++tally.failedChecks;
        std::map<qint64, qint64> stored;
        for (const QStringList &row : file.rows(QStringLiteral("SELECT id, version FROM rows")))
            stored[row[0].toLongLong()] = row[1].toLongLong();
        // A newer version than reported is accepted, since the kill can fall between the store and
        // its printed line. With "U 5 3" reported, version 4 in the file passes and version 2
        // counts as missing.
        for (const auto &[key, version] : m_returned) {
            const auto found = stored.find(key);
            if (found == stored.end() || found->second < version)
                ++tally.missing;
        }
        // Covers rows never reported too: a store cut off by the kill may be there or not, but not
        // in part.
        for (const QStringList &row : file.rows(QStringLiteral("SELECT id, version, payload, checksum FROM rows"))) {
            if (checksumOf(row[0].toLongLong(), row[1].toLongLong(), row[2]) != row[3])
                ++tally.halfWritten;
        }
        // Taken from the file, not from the reports, so the next writer does not reuse a key that
        // was stored but never printed. An empty table gives 1.
        nextKey = file.integer(QStringLiteral("SELECT coalesce(max(id), 0) + 1 FROM rows"));
    }

    static void checkOrders(const QString &path, const std::map<qint64, bool> &reported, qint64 lastOrder, DeleteTally &tally)
    {
        SqliteFile file(path);
        if (file.integrityCheck() != QLatin1String("ok"))
            ++tally.failedChecks;
        // The grouping returns only orders that still have details; one not in the map has none.
        std::map<qint64, int> details;
        for (const QStringList &row : file.rows(QStringLiteral("SELECT \"訂單號碼\", count(*) FROM \"訂貨明細\" GROUP BY 1")))
            details[row[0].toLongLong()] = row[1].toInt();
        std::map<qint64, bool> present;
        for (const QStringList &row : file.rows(QStringLiteral("SELECT \"訂單號碼\" FROM \"訂貨主檔\"")))
            present[row[0].toLongLong()] = true;
        // Goes by number, since a deleted order is no longer in its table. Of order 1 with its 250
        // details, 249 beside the order make it partial, and a single one without the order makes
        // it orphaned. An order gone completely but never reported is no fault.
        for (qint64 order = 1; order <= lastOrder; ++order) {
            const int left = details.count(order) ? details[order] : 0;
            if (present.count(order) && left != detailsOf(order))
                tally.partialOrders.insert(order);
            if (!present.count(order) && left != 0)
                tally.orphanedOrders.insert(order);
            if (reported.count(order) && (present.count(order) || left != 0))
                tally.reportedMissing.insert(order);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        Outcomes::begin(QStringLiteral("crashsafety"));
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("crash.db"));
        SqliteFile::create(m_path);
        SqliteFile(m_path).exec(QStringLiteral(
            "CREATE TABLE rows (id INTEGER PRIMARY KEY, version INTEGER NOT NULL, payload TEXT, checksum TEXT NOT NULL)"));
    }

    void killedWritersLoseNothingTheyHadStored()
    {
        // The fixed seed repeats the waiting times from run to run, though not the exact point
        // where a kill lands.
        QRandomGenerator random(20241218);
        Tally tally;
        qint64 nextKey = 1;
        for (int round = 0; round < kills; ++round) {
            QProcess writer;
            // The round number is the writer's seed, so each round mixes inserts and updates
            // differently.
            writer.start(QStringLiteral(CRASH_WRITER), {m_path, QString::number(nextKey), QString::number(round)});
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
            // Waits 10 to 119 ms. A short wait may end before the first store, so the check for
            // stores is made on the total.
            QTest::qWait(int(random.bounded(10, 120)));
            writer.kill();
            QVERIFY(writer.waitForFinished(killedProcessWait));
            // A normal exit means the writer stopped on an error of its own before the kill, and
            // its message is shown.
            QVERIFY2(writer.exitStatus() == QProcess::CrashExit, writer.readAllStandardError().constData());
            // Must come before check(), which compares the file with the reports including this
            // round's.
            takeReturnedStores(writer.readAllStandardOutput(), tally);
            check(tally, nextKey);
        }
        Outcomes::record(QStringLiteral("Crash safety"), QStringLiteral("%1 SIGKILLs at random moments while storing").arg(kills),
                         QStringLiteral("%1 stores had returned; integrity check failed %2 times; %3 returned stores missing;"
                                        " %4 rows half-written")
                             .arg(tally.returnedStores).arg(tally.failedChecks).arg(tally.missing).arg(tally.halfWritten));
        QVERIFY2(tally.returnedStores > 0, "the writer never stored a row before it was killed");
        QCOMPARE(tally.failedChecks, 0);
        QCOMPARE(tally.missing, 0);
        QCOMPARE(tally.halfWritten, 0);
    }

    void killedDeletesTakeAnOrderWithAllItsDetailsOrNothing()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Set before programDatabasePath() is called, so that the path is looked up in the
        // temporary folder; the child gets the same value through its environment.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString path = programDatabasePath();
        SqliteFile::create(path);
        qint64 nextOrder = 1;
        {
            // The block closes this connection before the first program opens the file.
            SqliteFile file(path);
            createOrderTables(file);
            addOrders(file, nextOrder, 400, detailsOf);
            nextOrder += 400;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QRandomGenerator random(20241219);
        DeleteTally tally;
        std::map<qint64, bool> reported;
        QString firstError;
        for (int round = 0; round < deleteKills; ++round) {
            QProcess program;
            program.setProcessEnvironment(environment);
            program.start(QStringLiteral(DELETE_WRITER), {});
            QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
            // The first output is the "R" printed once the windows are up, so the kill falls among
            // the deletes and not in the start-up.
            QVERIFY2(program.waitForReadyRead(10000), "the windows did not come up");
            QTest::qWait(int(random.bounded(5, 150)));
            program.kill();
            // The result is not checked, because it is also false for a process that has already
            // ended. The state below tells whether it is gone.
            program.waitForFinished(killedProcessWait);
            QVERIFY2(program.state() == QProcess::NotRunning, "the program outlived its kill");
            for (const QByteArray &line : program.readAllStandardOutput().split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() == 3 && words[0] == "D") {
                    reported[words[1].toLongLong()] = true;
                    ++tally.reportedDeletes;
                } else if (words[0] == "E") {
                    ++tally.errorBoxes;
                    if (firstError.isEmpty())
                        firstError = QString::fromUtf8(line);
                }
            }
            checkOrders(path, reported, nextOrder - 1, tally);
            SqliteFile file(path);
            // Keeps enough orders for the next round. Numbers go on upwards, 401 to 600 after the
            // first 400, so an order reported as deleted never comes back under its old number.
            if (file.integer(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\"")) < 200) {
                addOrders(file, nextOrder, 200, detailsOf);
                nextOrder += 200;
            }
        }
        Outcomes::record(QStringLiteral("Crash safety"),
                         QStringLiteral("%1 SIGKILLs at random moments while the orders window deletes orders of 200 to 500 details").arg(deleteKills),
                         QStringLiteral("%1 deletes had been reported; integrity check failed %2 times; %3 orders gone with details left;"
                                        " %4 orders there with details missing; %5 reported deletes not in the file; %6 error boxes")
                             .arg(tally.reportedDeletes).arg(tally.failedChecks).arg(tally.orphanedOrders.size())
                             .arg(tally.partialOrders.size()).arg(tally.reportedMissing.size()).arg(tally.errorBoxes));
        // Without any delete the checks below would pass having shown nothing.
        QVERIFY2(tally.reportedDeletes > 0, "the program never deleted an order before it was killed");
        QVERIFY2(tally.errorBoxes == 0, qPrintable(firstError));
        QCOMPARE(tally.failedChecks, 0);
        QCOMPARE(tally.orphanedOrders.size(), size_t(0));
        QCOMPARE(tally.partialOrders.size(), size_t(0));
        QCOMPARE(tally.reportedMissing.size(), size_t(0));
    }
};

// The windows run in the child process, so the test itself needs no GUI application.
QTEST_GUILESS_MAIN(CrashSafetyTest)
#include "tst_crashsafety.moc"
