/*
 * Puts SQLite files into damaged, locked, read-only, full, removed and replaced states and checks
 * what the dataset classes report and what they keep. Two tests are driven by an enum: a helper
 * switches on the fault to set it up, and for a store it also returns the function that undoes it.
 * Two further tests cover a damaged page met during background reading and a file swapped under an
 * open table. The members record the lock holder, immutable path and mount still in force, so that
 * cleanup() can lift them after each data row, even when a check returned early. Results go to the
 * outcome record ahead of the final checks.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"
#include "ReliabilitySupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cstdio>

// Faults of the file and of the system under it. Each ends in an error that
// says what happened; a store that fails leaves the row in its edit state
// with what the user typed, and goes through once the fault is gone.

namespace {

// States the file is in before the table is first opened; prepareOpenFault() brings each of them
// about.
enum class OpenFault { Absent, NotADatabase, Truncated, PagesOverwritten, HeaderOverwritten, TableMissing, LockedByAnother };
// States brought about around an edit not yet stored. All but FolderImmutableFromStart are applied
// by applyStoreFault(), after the connection is open and the row is typed.
enum class StoreFault { Locked, ReadAtCommit, FileMadeImmutable, FileRemoved, FolderMadeImmutable, FolderImmutableFromStart, PageLimit, DiskFull };

const QString sampleTable = QStringLiteral("orders");

// Enough rows that the table spans many pages.
QStringList largeSample()
{
    // The recursive query counts from 1 to 2000, and SQLite's printf with %.200c repeats the x 200
    // times. That makes over 400 KB of notes, about a hundred pages of 4096 bytes.
    QStringList statements{
        QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, note TEXT)"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                       " INSERT INTO orders SELECT i, 'customer ' || i, printf('%.200c', 'x') FROM n"),
    };
    return statements;
}

void overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    // ReadWrite keeps the rest of the file, where WriteOnly alone would truncate it, and creates
    // the file if there is none. A failing QVERIFY returns only from this function, so callers
    // have to ask QTest::currentTestFailed().
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

// chattr +i stops even root from writing; where the file system has no such
// flag the cases that need it are skipped.
bool setImmutable(const QString &path, bool on)
{
    // A chattr that cannot be started gives a negative result, not 0, so it counts as a refusal
    // too.
    return QProcess::execute(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path}) == 0;
}

// The text serves as the data row's name, and through currentDataTag() it becomes the case name in
// the outcome record.
QString faultName(StoreFault fault)
{
    switch (fault) {
    case StoreFault::Locked:
        return QStringLiteral("locked by another program beyond the busy timeout");
    case StoreFault::ReadAtCommit:
        return QStringLiteral("read by another program beyond the busy timeout, at the commit");
    case StoreFault::FileMadeImmutable:
        return QStringLiteral("file made read-only while running");
    case StoreFault::FileRemoved:
        return QStringLiteral("file removed while running");
    case StoreFault::FolderMadeImmutable:
        return QStringLiteral("folder made read-only while running");
    case StoreFault::FolderImmutableFromStart:
        return QStringLiteral("folder read-only from the start");
    case StoreFault::PageLimit:
        return QStringLiteral("disk full (the engine's page limit reached)");
    case StoreFault::DiskFull:
        return QStringLiteral("disk full (a small file system filled up)");
    }
    return {};
}

}  // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<DbFixture> m_fixture;
    std::unique_ptr<SqliteFile> m_holder;  // another program's connection
    // The path that carries the immutable flag at present, empty when there is none. It must be
    // set whenever setImmutable() has switched the flag on, or cleanup() could not take it off.
    QString m_immutable;
    QString m_mounted;
    // Written by fillDisk() and read by the undo function of the DiskFull case.
    QString m_filler;

    void prepareOpenFault(OpenFault fault, const QString &path)
    {
        // Absent does nothing, because the test only names the path and no file has been created
        // there.
        switch (fault) {
        case OpenFault::Absent:
            return;
        case OpenFault::NotADatabase:
            // The text is 45 bytes long, so twenty copies make 900. That is longer than SQLite's
            // 100-byte header, but does not begin with the string a database file starts with.
            overwrite(path, 0, QByteArray("Order list, exported 2024-01-02\n1;alpha;10.5\n").repeated(20));
            return;
        case OpenFault::Truncated:
            m_fixture->create(largeSample(), QFileInfo(path).fileName());
            // The first page survives the cut, and its header still gives the page count of the
            // whole file, so the loss can be noticed.
            QVERIFY(QFile::resize(path, QFileInfo(path).size() / 3));
            return;
        case OpenFault::PagesOverwritten:
            m_fixture->create(largeSample(), QFileInfo(path).fileName());
            // With pages of 4096 bytes this starts at byte 12288 and covers pages 4 to 11. Page 1
            // with the schema stays whole, so the table's definition can still be found.
            overwrite(path, 4096 * 3, QByteArray(4096 * 8, '\xA5'));
            return;
        case OpenFault::HeaderOverwritten:
            m_fixture->create(largeSample(), QFileInfo(path).fileName());
            // Bytes 16 to 99 are the rest of the 100-byte header. The identifying string in the
            // first 16 bytes stays, which is why this case expects the message for a damaged file
            // and not the one for a file that is no database.
            overwrite(path, 16, QByteArray(84, '\xFF'));
            return;
        case OpenFault::TableMissing:
            m_fixture->create({QStringLiteral("CREATE TABLE customers (id INTEGER PRIMARY KEY)")}, QFileInfo(path).fileName());
            return;
        case OpenFault::LockedByAnother:
            m_fixture->create(largeSample(), QFileInfo(path).fileName());
            // Kept in a member because the lock has to outlast this method; cleanup() releases it.
            m_holder = std::make_unique<SqliteFile>(path);
            m_holder->exec(QStringLiteral("BEGIN EXCLUSIVE"));
            return;
        }
    }

    // Returns what undoes the fault, or nothing where it cannot be undone.
    std::function<void()> applyStoreFault(StoreFault fault, const QString &path, TADOConnection *connection)
    {
        // An empty function makes the test skip, so a fault that took hold must return something
        // callable, even if there is nothing to undo.
        switch (fault) {
        case StoreFault::Locked:
            m_holder = std::make_unique<SqliteFile>(path);
            // With the rollback journal this keeps other connections from reading as well as
            // writing.
            m_holder->exec(QStringLiteral("BEGIN EXCLUSIVE"));
            return [this] { m_holder.reset(); };
        case StoreFault::ReadAtCommit:
            m_holder = std::make_unique<SqliteFile>(path);
            // The transaction stays open after the SELECT and so keeps its shared lock. A writer
            // can still begin and prepare its changes, but cannot get the exclusive lock it needs
            // to commit.
            m_holder->exec(QStringLiteral("BEGIN; SELECT count(*) FROM orders"));
            return [this] { m_holder.reset(); };
        case StoreFault::FolderImmutableFromStart:
            // The test itself set this flag before connecting. Here it is only seen whether that
            // worked: an empty m_immutable means chattr refused.
            if (m_immutable.isEmpty())
                return nullptr;
            return [this] { releaseImmutable(); };
        case StoreFault::FileMadeImmutable:
        case StoreFault::FolderMadeImmutable: {
            // An immutable folder leaves the file itself writable, but no rollback journal can be
            // created beside it.
            const QString target = fault == StoreFault::FileMadeImmutable ? path : QFileInfo(path).path();
            if (!setImmutable(target, true))
                return nullptr;
            // Noted at once, so that cleanup() lifts the flag even if the test returns before
            // calling the undo function.
            m_immutable = target;
            return [this] { releaseImmutable(); };
        }
        case StoreFault::FileRemoved:
            QFile::remove(path);
            // Callable but empty: the file does not come back, and returning nullptr would skip
            // the case.
            return [] {};
        case StoreFault::DiskFull:
            fillDisk(QFileInfo(path).path());
            return [this] { QFile::remove(m_filler); };
        case StoreFault::PageLimit: {
            TADOQuery pragma;
            pragma.setConnection(connection);
            pragma.SQL()->setText(QStringLiteral("PRAGMA max_page_count = 1"));
            pragma.Open();
            // Holds the bare connection pointer, so it has to be called while the connection still
            // exists.
            return [connection] {
                TADOQuery raise;
                raise.setConnection(connection);
                // This is 2^30 - 1 pages, far above anything the test writes, so the retry can
                // grow the file again.
                raise.SQL()->setText(QStringLiteral("PRAGMA max_page_count = 1073741823"));
                raise.Open();
            };
        }
        }
        return nullptr;
    }

    // A file system of its own, so that filling it harms nothing else.
    QString smallDisk()
    {
        // The folder lies inside the fixture's own, so it must be unmounted before the fixture
        // goes. An empty result means that mounting was refused.
        const QString folder = m_fixture->path(QStringLiteral("small-disk"));
        QDir().mkpath(folder);
        const QStringList mount{QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=2m"),
                                QStringLiteral("tmpfs"), folder};
        if (QProcess::execute(QStringLiteral("mount"), mount) != 0)
            return {};
        m_mounted = folder;
        return folder;
    }

    // Leaves no room on the disk at all. The name is stored before the file is opened, so the undo
    // function has it in any case.
    void fillDisk(const QString &folder)
    {
        m_filler = folder + QStringLiteral("/filler");
        QFile filler(m_filler);
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // Each block is flushed so that a full disk is met here, at the block that no longer fits,
        // and not at a later write.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

    // Called by the undo functions and again by cleanup(). Clearing the path makes the second call
    // do nothing.
    void releaseImmutable()
    {
        if (!m_immutable.isEmpty())
            setImmutable(m_immutable, false);
        m_immutable.clear();
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("faults")); }
    // Runs before each data row, so no row sees the files of another.
    void init() { m_fixture = std::make_unique<DbFixture>(); }
    void cleanup()
    {
        // The order matters: the lock holder closes its file, the immutable flag comes off and the
        // small disk is unmounted before the fixture is let go. An open file would block the
        // unmount, and a folder still immutable or mounted could not be removed.
        m_holder.reset();
        releaseImmutable();
        if (!m_mounted.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_mounted});
        m_mounted.clear();
        m_fixture.reset();
    }

    void openingADamagedOrBusyFileFailsClearly_data()
    {
        QTest::addColumn<OpenFault>("fault");
        // A part of the expected message, enough to tell the kinds of fault apart without fixing
        // the whole wording.
        QTest::addColumn<QString>("phrase");
        QTest::newRow("file absent") << OpenFault::Absent << QStringLiteral("找不到資料庫檔案");
        QTest::newRow("not a database") << OpenFault::NotADatabase << QStringLiteral("不是資料庫檔案");
        QTest::newRow("truncated to a third") << OpenFault::Truncated << QStringLiteral("已損毀");
        QTest::newRow("pages overwritten") << OpenFault::PagesOverwritten << QStringLiteral("已損毀");
        QTest::newRow("header overwritten") << OpenFault::HeaderOverwritten << QStringLiteral("已損毀");
        QTest::newRow("table missing") << OpenFault::TableMissing << QStringLiteral("沒有資料表");
        QTest::newRow("locked by another program beyond the busy timeout") << OpenFault::LockedByAnother << QStringLiteral("正被其他程式鎖定");
    }

    void openingADamagedOrBusyFileFailsClearly()
    {
        QFETCH(OpenFault, fault);
        QFETCH(QString, phrase);
        const QString path = m_fixture->path(QStringLiteral("damaged.db"));
        // The helper's checks return only from the helper, so the test has to stop itself when the
        // fault could not be set up.
        prepareOpenFault(fault, path);
        if (QTest::currentTestFailed())
            return;
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(DbFixture::connectionString(path));
        TADOTable table(nullptr, QStringLiteral("ADOTable1"));
        table.setConnection(&connection);
        table.setTableName(sampleTable);
        QString message;
        bool opened = false;
        // Only an EDatabaseError counts as a clear refusal; an exception of another type is not
        // caught here.
        try {
            table.Open();
            opened = true;
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        Outcomes::record(QStringLiteral("Faults at open"), QString::fromUtf8(QTest::currentDataTag()),
                         opened ? QStringLiteral("opened") : QStringLiteral("refused: ") + Outcomes::brief(message));
        QVERIFY2(!opened, "a damaged or busy file opened");
        QVERIFY2(message.contains(phrase), qPrintable(message));
        // A refused open must leave the table closed, not half open.
        QVERIFY(!table.Active());
    }

    void aFailedStoreKeepsTheEditAndGoesThroughOnceTheFaultIsGone_data()
    {
        QTest::addColumn<StoreFault>("fault");
        QTest::addColumn<QString>("phrase");
        // The two lock cases share one phrase, as do the three read-only cases and the two
        // disk-full cases, so the data tag is what tells them apart in a report.
        for (const auto &[fault, phrase] : {std::pair{StoreFault::Locked, "正被其他程式鎖定"},
                                            std::pair{StoreFault::ReadAtCommit, "正被其他程式鎖定"},
                                            std::pair{StoreFault::FileMadeImmutable, "無法寫入資料庫檔案"},
                                            std::pair{StoreFault::FileRemoved, "已被移走或刪除"},
                                            std::pair{StoreFault::FolderMadeImmutable, "無法寫入資料庫檔案"},
                                            std::pair{StoreFault::FolderImmutableFromStart, "無法寫入資料庫檔案"},
                                            std::pair{StoreFault::PageLimit, "磁碟已滿"},
                                            std::pair{StoreFault::DiskFull, "磁碟已滿"}})
            QTest::newRow(faultName(fault).toUtf8().constData()) << fault << QString::fromUtf8(phrase);
    }

    // The faults of the rollback journal: with the write-ahead log a reader
    // keeps no writer out, and a commit goes to the log beside the file.
    void aFailedStoreKeepsTheEditAndGoesThroughOnceTheFaultIsGone()
    {
        // Stays in force for the whole test and comes before the connection is opened.
        const RollbackJournalOnly journal;
        QFETCH(StoreFault, fault);
        QFETCH(QString, phrase);
        QString path = m_fixture->create(largeSample());
        if (fault == StoreFault::DiskFull) {
            const QString disk = smallDisk();
            if (disk.isEmpty())
                QSKIP("no small file system can be mounted here (needs root); the page limit case stands in");
            // The sample is built in the fixture's folder and then copied. From here on path means
            // the copy, so the connection, the fault and the final checks all use the small disk.
            QVERIFY(QFile::copy(path, disk + QStringLiteral("/test.db")));
            path = disk + QStringLiteral("/test.db");
        }
        // This flag must be on before the connection opens. If chattr refuses, m_immutable stays
        // empty and applyStoreFault() returns nothing, which leads to the skip.
        if (fault == StoreFault::FolderImmutableFromStart && setImmutable(QFileInfo(path).path(), true))
            m_immutable = QFileInfo(path).path();
        auto connection = m_fixture->connect(path);
        auto table = m_fixture->openTable(connection.get(), sampleTable);
        table->Append();
        // The sample's ids end at 2000, so 5001 cannot clash and a refusal can only come from the
        // fault.
        table->FieldByName(QStringLiteral("id"))->setAsString(QStringLiteral("5001"));
        // The character takes three bytes in UTF-8, so the note is 60,000 bytes, nearly fifteen
        // pages of 4096. The file has to grow for it, which the page-limit and full-disk cases
        // depend on.
        table->FieldByName(QStringLiteral("note"))->setAsString(QString(20000, u'備'));
        // Applied after typing and before Post(), so that the store is what meets the fault.
        const std::function<void()> undo = applyStoreFault(fault, path, connection.get());
        if (!undo)
            QSKIP("chattr +i is refused here; no other means keeps root from writing the file");

        QString message;
        QElapsedTimer clock;
        clock.start();
        try {
            table->Post();
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        // The time is only recorded, not checked. It shows how long a lock was waited for: 5012 ms
        // would be written as 5.0 s.
        const qint64 waited = clock.elapsed();
        // The row must still be in insert state with both typed values; the state alone would not
        // show that the text survived.
        const bool keptEdit = table->State() == TDataSetState::dsInsert
            && table->FieldByName(QStringLiteral("id"))->AsInteger() == 5001
            && table->FieldByName(QStringLiteral("note"))->AsString() == QString(20000, u'備');
        // Undone before anything else is checked, since the retry and the direct look into the
        // file both need the fault gone.
        undo();
        bool storedAfterwards = false;
        QString retryMessage;
        // A retry proves something only if the first store was refused and the row is still there.
        // For a removed file there is nothing to store into.
        if (fault != StoreFault::FileRemoved && keptEdit && !message.isEmpty()) {
            try {
                table->Post();
                // Counted over a separate connection, so the row has to be in the file and not
                // just in the dataset.
                storedAfterwards = SqliteFile(path).integer(QStringLiteral("SELECT count(*) FROM orders WHERE id = 5001")) == 1;
            } catch (const EDatabaseError &error) {
                retryMessage = error.message();
            }
        }
        const QString outcome = message.isEmpty()
            ? QStringLiteral("stored")
            : QStringLiteral("refused after %1 s: %2; row kept in insert state: %3; %4")
                  .arg(QString::number(waited / 1000.0, 'f', 1), Outcomes::brief(message), keptEdit ? QStringLiteral("yes") : QStringLiteral("no"),
                       fault == StoreFault::FileRemoved ? QStringLiteral("file gone, nothing to retry into")
                                                        : storedAfterwards ? QStringLiteral("stored once the fault was gone")
                                                                           : QStringLiteral("NOT stored on retry: ") + Outcomes::brief(retryMessage));
        Outcomes::record(QStringLiteral("Faults at a store"), QString::fromUtf8(QTest::currentDataTag()), outcome);

        QVERIFY2(!message.isEmpty(), "the store went through despite the fault");
        QVERIFY2(message.contains(phrase), qPrintable(message));
        QVERIFY(keptEdit);
        if (fault != StoreFault::FileRemoved)
            QVERIFY(storedAfterwards);
        // The removed file is ruled out first, so its path is not opened again.
        QVERIFY(fault == StoreFault::FileRemoved || SqliteFile(path).integrityCheck() == QLatin1String("ok"));
    }

    // A page met halfway through the stream: one error saying the table
    // could not be read whole, the rows before it kept, and nothing stored
    // or deleted against them, while what was typed stays in the row.
    void aDamagedPageMetWhileRowsStreamIn()
    {
        const QString path = m_fixture->create({
            QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT, note TEXT)"),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                           " INSERT INTO orders SELECT i, 'customer ' || i, printf('%.200c', 'x') FROM n"),
        }, QStringLiteral("halfway.db"));
        // The table's leaves lie in order at the end of the file.
        const qint64 pages = QFileInfo(path).size() / 4096;
        // The division comes before the multiplication, so the offset falls on a page boundary.
        // With 170 pages it gives index 113 and byte 462848, and exactly one page is overwritten.
        overwrite(path, (pages * 2 / 3) * 4096, QByteArray(4096, '\xA5'));
        QStringList reported;
        // A page read in the background has no caller to throw to, so its error arrives here.
        // Counting the entries shows whether it was told just once.
        setBackgroundErrorHandler([&](const std::exception &error) { reported << QString::fromUtf8(error.what()); });

        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(DbFixture::connectionString(path));
        TADOTable table(nullptr, QStringLiteral("ADOTable1"));
        table.setConnection(&connection);
        table.setTableName(sampleTable);
        table.setCursorType(TCursorType::ctStatic);
        table.Open();
        // Row positions count from zero, so this is the row with id 4, the one looked up in the
        // file further down. It lies far ahead of the damaged page.
        table.moveTo(3);
        table.Edit();
        table.Fields()[1]->setAsString(QStringLiteral("typed"));
        // Runs the event loop until the background reading has ended. The further processEvents()
        // lets a second report still waiting arrive and be counted.
        QTRY_VERIFY(!table.reading());
        QCoreApplication::processEvents();
        const int rowsKept = table.rowCount();
        QString refusal;
        try {
            table.Post();
        } catch (const EDatabaseError &error) {
            refusal = error.message();
        }
        const bool keptEdit = table.State() == TDataSetState::dsEdit && table.Fields()[1]->AsString() == QLatin1String("typed");
        // Looks the row up by its primary key, which does not touch the damaged page, so the file
        // can still answer.
        const QString stored = SqliteFile(path).text(QStringLiteral("SELECT customer FROM orders WHERE id = 4"));
        // Ends the edit first, so that Delete() acts on the stored row and not on a pending
        // change.
        table.Cancel();
        QString deleteRefusal;
        try {
            table.Delete();
        } catch (const EDatabaseError &error) {
            deleteRefusal = error.message();
        }
        // The row must remain in both places: in the dataset, which keeps its count, and in the
        // file.
        const bool rowsStayed = table.rowCount() == rowsKept
            && SqliteFile(path).integer(QStringLiteral("SELECT count(*) FROM orders WHERE id = 4")) == 1;
        // The handler refers to the local list, so it is removed before that list goes out of
        // scope.
        setBackgroundErrorHandler({});

        Outcomes::record(QStringLiteral("Faults while rows stream in"), QStringLiteral("a damaged page two thirds into the table"),
                         QStringLiteral("%1 error box(es): %2; %3 of 3000 rows kept; a store then: %4; typed text kept: %5; a delete then: %6")
                             .arg(reported.size())
                             .arg(Outcomes::brief(reported.value(0)), QString::number(rowsKept),
                                  refusal.isEmpty() ? QStringLiteral("STORED") : QStringLiteral("refused: ") + Outcomes::brief(refusal),
                                  keptEdit ? QStringLiteral("yes") : QStringLiteral("no"),
                                  deleteRefusal.isEmpty() ? QStringLiteral("DELETED") : QStringLiteral("refused: ") + Outcomes::brief(deleteRefusal)));
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported[0].contains(QStringLiteral("無法完整讀取")), qPrintable(reported[0]));
        // The damage lies two thirds in, so about 2000 rows come before it. The bounds only ask
        // that more than the first 256 were kept and that the table was not read whole.
        QVERIFY2(rowsKept > 256 && rowsKept < 3000, qPrintable(QString::number(rowsKept)));
        QVERIFY2(!refusal.isEmpty(), "a row was stored against a partly read table");
        QVERIFY(keptEdit);
        QCOMPARE(stored, QStringLiteral("customer 4"));
        // A delete has to be refused with the very same message as the store.
        QCOMPARE(deleteRefusal, refusal);
        QVERIFY(rowsStayed);
    }

    void aFileReplacedOrRemovedIsToldAndTheNextRefreshOpensTheFileNowThere_data()
    {
        // removed and editing are not combined: the store is tried only against a replaced file.
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("editing");
        QTest::newRow("file replaced by another (renamed over it), then refresh") << false << false;
        QTest::newRow("file replaced by another, then a store, then refresh") << false << true;
        QTest::newRow("file removed, then refresh, then the other file put there") << true << false;
    }

    void aFileReplacedOrRemovedIsToldAndTheNextRefreshOpensTheFileNowThere()
    {
        QFETCH(bool, removed);
        QFETCH(bool, editing);
        const QString path = m_fixture->create(largeSample());
        auto connection = m_fixture->connect(path);
        auto table = m_fixture->openTable(connection.get(), sampleTable);
        const QString other = path + QStringLiteral(".new");
        QVERIFY(QFile::copy(path, other));
        // The extra row makes the other file recognisable: 2001 rows against the 2000 in the
        // first.
        SqliteFile(other).exec(QStringLiteral("INSERT INTO orders VALUES (9999, 'in the other file', '')"));
        if (removed) {
            QVERIFY(QFile::remove(path));
        } else {
            // QFile::rename() refuses a name already taken, while the POSIX call replaces the
            // target in one step. A connection that has the old file open goes on seeing the old
            // file.
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        }
        // There is no Edit() call; the check for dsEdit below expects the assignment itself to
        // begin the edit. The current row is the first, with id 1.
        if (editing)
            table->FieldByName(QStringLiteral("customer"))->setAsString(QStringLiteral("edited"));

        // Gives the error's message, or an empty string when the call went through, so an empty
        // result stands for success below.
        const auto messageOf = [](const std::function<void()> &call) {
            try {
                call();
            } catch (const EDatabaseError &error) {
                return error.message();
            }
            return QString();
        };
        // The old rows have to be read to the end before their number can be compared with 2000.
        table->finishReading(TDataSet::ReadScope::ThisDataSet);
        const QString told = editing ? messageOf([&] { table->Post(); }) : messageOf([&] { table->Refresh(); });
        const bool oldRowsKept = table->RecordCount() == 2000 && (!editing || table->State() == TDataSetState::dsEdit);
        QString second;
        if (removed) {
            // Still no file at the path, so this refresh must say that none was found. Only then
            // is the other file moved there.
            second = messageOf([&] { table->Refresh(); });
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        }
        // Waiting for the rows inside the lambda brings an error raised during the reading into
        // the same message.
        const QString followed = messageOf([&] {
            table->Refresh();
            table->finishReading(TDataSet::ReadScope::ThisDataSet);
        });
        const bool readNewFile = table->RecordCount() == 2001;
        // The pending edit is expected to end up in the new file, so row 1 is read from whatever
        // now stands at path.
        const bool editStored = !editing
            || SqliteFile(path).text(QStringLiteral("SELECT customer FROM orders WHERE id = 1")) == QLatin1String("edited");

        Outcomes::record(QStringLiteral("A file replaced or removed while running"), QString::fromUtf8(QTest::currentDataTag()),
                         QStringLiteral("told: %1; the old rows kept meanwhile: %2;%3 the next refresh: %4")
                             .arg(told.isEmpty() ? QStringLiteral("nothing") : Outcomes::brief(told),
                                  oldRowsKept ? QStringLiteral("yes") : QStringLiteral("no"),
                                  removed ? QStringLiteral(" a refresh with no file there: %1;").arg(Outcomes::brief(second)) : QString(),
                                  !followed.isEmpty() ? Outcomes::brief(followed)
                                                      : readNewFile ? (editing ? QStringLiteral("the file now there read, the edit stored into it")
                                                                               : QStringLiteral("the file now there read"))
                                                                    : QStringLiteral("the OLD rows shown again")));
        // Removal and replacement must be told apart: each has its own phrase.
        QVERIFY2(told.contains(removed ? QStringLiteral("已被移走或刪除") : QStringLiteral("已被另一個檔案取代")), qPrintable(told));
        QVERIFY(oldRowsKept);
        if (removed)
            QVERIFY2(second.contains(QStringLiteral("找不到資料庫檔案")), qPrintable(second));
        QVERIFY2(followed.isEmpty(), qPrintable(followed));
        QVERIFY(readNewFile);
        QVERIFY(editStored);
    }
};

// No window is needed, but the background reading needs an event loop, which the core application
// created here provides.
QTEST_GUILESS_MAIN(FaultsTest)
#include "tst_faults.moc"
