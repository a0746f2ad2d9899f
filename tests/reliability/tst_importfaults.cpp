// The Jet import meets a bad source or a bad destination: each leaves no
// file, or only the complete one, says what went wrong, and exits non-zero.
#include "ImportRun.h"
#include "ReliabilitySupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The first six values spoil the source, the last three the destination. sourceFor turns each into
// the bytes to import, and faultsLeaveNoFile prepares the destination for the last three.
enum class Fault { NotJet, SqliteSource, Truncated, DamagedCatalog, DamagedRows, Password, ExistingDestination, ReadOnlyFolder, DiskFull };

// An unreadable fixture comes back as an empty array. Where a case passes it on unchanged,
// writeSource then has nothing to write and reports failure, so the test stops before the tool is
// run.
QByteArray fixtureBytes(const QString &name)
{
    QFile file(jetFixture(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Overwrites in place: count bytes go out and count bytes come in, so the size and the offset of
// every later page stay the same as long as the range lies inside the file.
void fill(QByteArray &bytes, qsizetype from, qsizetype count, char value)
{
    bytes.replace(from, count, QByteArray(count, value));
}

// The ACE fixture's table "data" keeps its 80 rows on page 86.
constexpr qsizetype acePage = 4096;
// Page n starts at n * 4096, counting from 0, so this is byte 352256.
constexpr qsizetype dataPageOfTheEmoji = 86 * acePage;

QByteArray sourceFor(Fault fault)
{
    QByteArray bytes;
    switch (fault) {
    case Fault::NotJet:
        return QByteArray("order number,customer\n10248,VINET\n").repeated(200);
    case Fault::SqliteSource:
        // The explicit length 16 keeps the NUL that ends the 15 letters; without it the array
        // would stop before that byte. With 4080 zero bytes it makes 4096, one whole page.
        return QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0');
    case Fault::Truncated:
        bytes = fixtureBytes(QStringLiteral("testEmoticonsV2010.accdb"));
        // The first half is intact, so the file still passes as a Jet file and the failure comes
        // later, when a page beyond the new end is asked for.
        bytes.truncate(bytes.size() / 2);
        return bytes;
    case Fault::DamagedCatalog:
        bytes = fixtureBytes(QStringLiteral("testEmoticonsV2010.accdb"));
        // Covers bytes 8206 to 8391. The first 14 bytes of page 2 stay, so the page keeps its
        // header while the offsets behind it lead nowhere.
        fill(bytes, 2 * acePage + 14, 186, char(0xff));  // the row offsets of the list of tables
        return bytes;
    case Fault::DamagedRows:
        bytes = fixtureBytes(QStringLiteral("testEmoticonsV2010.accdb"));
        // Covers bytes 353256 to the end of page 86, 3096 bytes in all. The page's first 1000
        // bytes are kept, and the expected message still counts all 80 rows as unreadable.
        fill(bytes, dataPageOfTheEmoji + 1000, acePage - 1000, char(0xfe));
        return bytes;
    case Fault::Password:
        // Any change of the masked password bytes reads as a password.
        bytes = fixtureBytes(QStringLiteral("testV2003.mdb"));
        // XOR with a value other than zero changes the byte whatever it held, so the case doesn't
        // depend on what the fixture has there.
        bytes[0x42] = char(bytes[0x42] ^ 0x31);
        return bytes;
    case Fault::ExistingDestination:
    case Fault::ReadOnlyFolder:
    case Fault::DiskFull:
        // The source is intact for these three, so a refusal can only come from the destination.
        return fixtureBytes(QStringLiteral("testV2003.mdb"));
    }
    return {};
}

// The tool's own line, after whatever libmdb printed on the way.
QString toolMessage(const ImportRun &run)
{
    // The first line with the tool's prefix wins, so library warnings printed earlier don't end up
    // in the recorded outcome.
    for (const QString &line : run.errors.split(u'\n')) {
        if (line.startsWith(QStringLiteral("orderdesk-import: ")))
            return line;
    }
    // With no such line everything printed is returned, so the record still shows what happened.
    return run.errors;
}

bool setImmutable(const QString &path, bool on)
{
    // The exit code is 0 only on success; a chattr that is missing or crashes gives a negative
    // value and so counts as refused too.
    return QProcess::execute(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path}) == 0;
}

QStringList filesIn(const QString &folder)
{
    // Hidden and special files are listed as well, so a temporary file left under a dotted name
    // doesn't go unnoticed. Subfolders are not listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// Lets QTest carry a Fault in a data column and hand it back through QFETCH. The macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class ImportFaultsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_mounted;
    // Empty unless the current row has set the flag, as m_mounted is empty unless the row has
    // mounted something; cleanup undoes only what is noted here.
    QString m_immutable;

    QString writeSource(Fault fault)
    {
        const QString path = m_dir->filePath(QStringLiteral("source.mdb"));
        QFile file(path);
        // Writing nothing counts as failure too, which catches an empty result of sourceFor. The
        // file is closed when the function returns, so the tool finds all the bytes on disk.
        if (!file.open(QIODevice::WriteOnly) || file.write(sourceFor(fault)) <= 0)
            return {};
        return path;
    }

    QString smallDisk()
    {
        const QString folder = m_dir->filePath(QStringLiteral("small-disk"));
        QDir().mkpath(folder);
        // Smaller than the 20 KiB the import of the Jet 4 fixture writes.
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("size=12k"), QStringLiteral("tmpfs"), folder})
            != 0)
            return {};
        // Noted only once the mount has succeeded, so cleanup never unmounts a folder that was not
        // mounted.
        m_mounted = folder;
        return folder;
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("importfaults")); }
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup()
    {
        // Runs after failed and skipped rows as well. The flag and the mount have to go before
        // m_dir is reset, since neither an immutable folder nor a mount point can be deleted with
        // the temporary folder.
        if (!m_immutable.isEmpty())
            setImmutable(m_immutable, false);
        m_immutable.clear();
        if (!m_mounted.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_mounted});
        m_mounted.clear();
        m_dir.reset();
    }

    void faultsLeaveNoFile_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("not a Jet file") << Fault::NotJet << "not a Jet or ACE database file";
        QTest::newRow("an SQLite file as the source") << Fault::SqliteSource << "not a Jet or ACE database file";
        QTest::newRow("source cut in half") << Fault::Truncated << "list of tables cannot be read: libmdb says: offset";
        QTest::newRow("damaged list of tables") << Fault::DamagedCatalog << "list of tables cannot be read";
        // libmdb's warning for each of the page's rows, said once with its count.
        QTest::newRow("damaged rows: libmdb cannot read them") << Fault::DamagedRows
                                                             << "table \"data\": its rows cannot be read: libmdb says: "
                                                                "warning: Invalid page buffer detected in mdb_crack_row. (80 times)";
        QTest::newRow("password-protected source") << Fault::Password << "protected by a database password";
        QTest::newRow("destination already there") << Fault::ExistingDestination << "already exists; it is left as it is";
        QTest::newRow("read-only destination folder") << Fault::ReadOnlyFolder << "cannot create a temporary file";
        QTest::newRow("disk full (a small file system)") << Fault::DiskFull << "database or disk is full";
    }
    void faultsLeaveNoFile()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, phrase);
        const QString source = writeSource(fault);
        QVERIFY(!source.isEmpty());
        QString folder = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray existing("what the clerk had here");
        if (fault == Fault::ExistingDestination) {
            QFile file(folder + QStringLiteral("/orders.db"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(existing) == existing.size());
        } else if (fault == Fault::ReadOnlyFolder) {
            // Takes away the right to write but keeps listing and entering, which filesIn needs
            // afterwards. Root ignores permission bits, hence the immutable flag below.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            if (runningAsRoot()) {
                if (!setImmutable(folder, true))
                    QSKIP("chattr +i is refused here; nothing else keeps root from writing the folder");
                m_immutable = folder;
            }
        } else if (fault == Fault::DiskFull) {
            // From here on the mounted folder replaces "out", both as the destination and as the
            // folder searched for leftovers.
            folder = smallDisk();
            if (folder.isEmpty())
                QSKIP("no small file system can be mounted here (needs root)");
        }
        const QString destination = folder + QStringLiteral("/orders.db");
        const ImportRun run = runImport({source, QStringLiteral("--out"), destination});

        const QStringList left = filesIn(folder);
        // For an existing destination the one file allowed is orders.db itself, so a temporary
        // file beside it fails the row. In the other cases a single file of whatever name does.
        const bool untouched = fault == Fault::ExistingDestination
                                   ? left == QStringList(QStringLiteral("orders.db"))
                                   : left.isEmpty();
        QByteArray now;
        if (fault == Fault::ExistingDestination) {
            QFile file(destination);
            QVERIFY(file.open(QIODevice::ReadOnly));
            now = file.readAll();
        }
        // Recorded before the checks, because a failing check returns at once and the outcome
        // would be missing from the record.
        Outcomes::record(QStringLiteral("Import faults"), QString::fromUtf8(QTest::currentDataTag()),
                         (run.succeeded() ? QStringLiteral("imported") : QStringLiteral("refused: ") + Outcomes::brief(toolMessage(run)))
                             + (untouched ? QString() : QStringLiteral("; left: ") + left.join(QStringLiteral(", "))));
        QVERIFY2(!run.succeeded(), qPrintable(run.all()));
        QVERIFY2(run.errors.contains(phrase), qPrintable(run.errors));
        QVERIFY2(untouched, qPrintable(left.join(u' ')));
        // The name alone would not show an overwritten file, so the clerk's bytes are compared as
        // well.
        if (fault == Fault::ExistingDestination)
            QCOMPARE(now, existing);
    }

    // Killed at random moments, the import leaves nothing or its whole file.
    void killedMidImport()
    {
        const QString folder = m_dir->filePath(QStringLiteral("kills"));
        QVERIFY(QDir().mkpath(folder));
        const QString destination = folder + QStringLiteral("/orders.db");
        constexpr int kills = 40;
        int complete = 0, none = 0, bad = 0;
        QString badState;
        for (int round = 0; round < kills; ++round) {
            // Clears the file of an earlier round, so that whatever is found below comes from this
            // round's import.
            QFile::remove(destination);
            QProcess process;
            process.start(importTool(), {jetFixture(QStringLiteral("testV2003.mdb")), QStringLiteral("--out"), destination});
            QVERIFY(process.waitForStarted());
            // A delay of 0 to 29999 microseconds, so the kills are spread over the first 30 ms
            // after the start.
            QThread::usleep(QRandomGenerator::global()->bounded(30000));
            process.kill();
            process.waitForFinished();
            // The child that removes a killed import's temporary file needs a moment.
            QElapsedTimer clock;
            clock.start();
            // One file is allowed if the destination exists, none otherwise. With orders.db and a
            // temporary file there are 2 > 1 and the loop waits; what is still there after 2
            // seconds is counted as bad.
            while (filesIn(folder).size() > (QFile::exists(destination) ? 1 : 0) && clock.elapsed() < 2000)
                QThread::msleep(10);
            const QStringList left = filesIn(folder);
            if (left.isEmpty()) {
                ++none;
            } else if (left == QStringList(QStringLiteral("orders.db"))) {
                SqliteFile file(destination);
                // Integrity alone would pass a sound database with tables or rows missing, so the
                // fixture's 2 rows in Table1 and its 4 tables are counted too.
                const bool whole = file.integrityCheck() == QStringLiteral("ok")
                                   && file.integer(QStringLiteral("SELECT count(*) FROM Table1")) == 2
                                   && file.integer(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'")) == 4;
                whole ? ++complete : ++bad;
                if (!whole)
                    badState = QStringLiteral("an incomplete orders.db");
            } else {
                ++bad;
                badState = left.join(QStringLiteral(", "));
            }
        }
        Outcomes::record(QStringLiteral("Import faults"), QStringLiteral("%1 SIGKILLs at random moments of an import").arg(kills),
                         QStringLiteral("no file %1 times, the whole file %2 times, anything else %3 times").arg(none).arg(complete).arg(bad));
        QVERIFY2(bad == 0, qPrintable(badState));
        // If every import had finished before its kill, bad == 0 would prove nothing. No minimum
        // is set for complete files, since that depends on the machine's speed.
        QVERIFY2(none > 0, "no kill came before the file was in place");
    }
};

QTEST_GUILESS_MAIN(ImportFaultsTest)
#include "tst_importfaults.moc"
