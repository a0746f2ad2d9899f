#include "ReliabilitySupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <map>

// A writer storing rows through the data components is killed at random
// moments, again and again. After every kill the file must pass the engine's
// integrity check, hold every store the writer had seen return, and no row
// may be half-written: each carries a checksum of its own values.

namespace {

constexpr int kills = 50;

QString checksumOf(qint64 key, qint64 version, const QString &payload)
{
    const QString values = QStringLiteral("%1|%2|%3").arg(key).arg(version).arg(payload);
    return QString::fromLatin1(QCryptographicHash::hash(values.toUtf8(), QCryptographicHash::Sha256).toHex());
}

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
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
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
        for (const auto &[key, version] : m_returned) {
            const auto found = stored.find(key);
            if (found == stored.end() || found->second < version)
                ++tally.missing;
        }
        for (const QStringList &row : file.rows(QStringLiteral("SELECT id, version, payload, checksum FROM rows"))) {
            if (checksumOf(row[0].toLongLong(), row[1].toLongLong(), row[2]) != row[3])
                ++tally.halfWritten;
        }
        nextKey = file.integer(QStringLiteral("SELECT coalesce(max(id), 0) + 1 FROM rows"));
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
        QRandomGenerator random(20241218);
        Tally tally;
        qint64 nextKey = 1;
        for (int round = 0; round < kills; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(CRASH_WRITER), {m_path, QString::number(nextKey), QString::number(round)});
            QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
            QTest::qWait(int(random.bounded(10, 120)));
            writer.kill();
            QVERIFY(writer.waitForFinished(5000));
            QVERIFY2(writer.exitStatus() == QProcess::CrashExit, writer.readAllStandardError().constData());
            takeReturnedStores(writer.readAllStandardOutput(), tally);
            check(tally, nextKey);
        }
        const bool clean = tally.failedChecks == 0 && tally.missing == 0 && tally.halfWritten == 0;
        Outcomes::record(QStringLiteral("Crash safety"), QStringLiteral("%1 SIGKILLs at random moments while storing").arg(kills),
                         QStringLiteral("%1 stores had returned; integrity check failed %2 times; %3 returned stores missing;"
                                        " %4 rows half-written")
                             .arg(tally.returnedStores).arg(tally.failedChecks).arg(tally.missing).arg(tally.halfWritten),
                         clean && tally.returnedStores > 0);
        QVERIFY2(tally.returnedStores > 0, "the writer never stored a row before it was killed");
        QCOMPARE(tally.failedChecks, 0);
        QCOMPARE(tally.missing, 0);
        QCOMPARE(tally.halfWritten, 0);
    }
};

QTEST_GUILESS_MAIN(CrashSafetyTest)
#include "tst_crashsafety.moc"
