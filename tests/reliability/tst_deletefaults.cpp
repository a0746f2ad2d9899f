/*
 * Drives the order windows through a delete while the database underneath refuses part of the
 * work, on a SQLite file and, in one case, on a PostgreSQL server. Each test prepares the
 * database, starts the program, presses delete on Form1's navigator and keeps the boxes that come
 * up; then it lifts the fault and tries again. What was seen goes into local flags, then into the
 * outcome record, and is checked last, so a run that fails these checks is recorded too. cleanup()
 * runs after each data row, even when a check ended it early, and m_mounted tells it what to
 * unmount.
 */
#include "ADODataSets.h"
#include "Application.h"
#include "Dialogs.h"
#include "OrderFixture.h"
#include "ReliabilitySupport.h"
#include "ServerOrders.h"
#include "SqliteEngine.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Faults while the orders window deletes an order: the order and its details
// go together or not at all, and a details table that could not be read
// again afterwards is read the next time it is wanted.

using namespace WindowDriver;

namespace {

const QString area = QStringLiteral("Faults while an order is deleted (the windows)");

// Handed to addOrders() as the number of details per order. For orders 1, 2 and 3 it answers 3,
// 20000 and 3, so the order to be deleted has far more details than the others.
int manyDetailsForOrder2(qint64 order)
{
    return order == 2 ? 20000 : 3;
}

// How the details table is wanted again after its failed reopen: by showing Form2 anew or by its
// refresh button.
enum class Retry { ShowAgain, Refresh };

}  // namespace

class DeleteFaultsTest : public QObject
{
    Q_OBJECT

    QString m_mounted;

    // A file system of its own under the data home's database folder, so
    // that filling it harms nothing else.
    bool mountSmallDisk(const QString &folder)
    {
        // The 3 MB must hold three orders with 20,006 details in all, and still be small enough to
        // fill quickly.
        const QStringList mount{QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=3m"),
                                QStringLiteral("tmpfs"), folder};
        if (QProcess::execute(QStringLiteral("mount"), mount) != 0)
            return false;
        // Set only once the mount has succeeded, so cleanup() never unmounts a folder that was not
        // mounted here.
        m_mounted = folder;
        return true;
    }

    // Fills the disk, then frees a few pages: enough to remove the order
    // row, far too little to journal the removal of its details.
    static QString fillDiskAllBut(const QString &folder, qint64 spare)
    {
        const QString filler = folder + QStringLiteral("/filler");
        QFile file(filler);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        const QByteArray block(4096, 'f');
        // QFile buffers what is written, so flush() is needed for a full disk to show at the block
        // that no longer fits. The first refusal ends the loop.
        while (file.write(block) == block.size() && file.flush()) {
        }
        file.close();
        // Cutting off the filler's tail gives the spare bytes back to the disk. qMax keeps the
        // size from going below zero when the filler is shorter than that.
        QFile::resize(filler, qMax<qint64>(0, QFileInfo(filler).size() - spare));
        return filler;
    }

private Q_SLOTS:
    void initTestCase() { Outcomes::begin(QStringLiteral("deletefaults")); }

    void cleanup()
    {
        // An answerer set by a test refers to that test's locals, which are gone by now, so it is
        // taken off before anything else runs.
        MessageBoxes::setAnswerer(nullptr);
        stopProgram();
        // This comes after stopProgram(), because a database file still open in the folder would
        // keep the file system busy and the unmount would fail.
        if (!m_mounted.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {m_mounted});
        m_mounted.clear();
    }

    void aFaultWhileTheDetailsGoUndoesTheWholeDeleteAndPutsTheOrderBack_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite: disk full while the 20,000 details of an order go") << QStringLiteral("sqlite");
        QTest::newRow("postgresql: another clerk's lock on the details while they go") << QStringLiteral("postgresql");
    }

    // The fault strikes once the order row is gone: on the file the disk
    // has no room to journal the details' removal; on the server another
    // clerk holds their rows past the lock wait.
    void aFaultWhileTheDetailsGoUndoesTheWholeDeleteAndPutsTheOrderBack()
    {
        QFETCH(QString, engine);
        if (const QString reason = TestDatabase::unavailable(engine); !reason.isEmpty())
            QSKIP(qPrintable(reason));
        QTemporaryDir home;
        // The variables are set before the database path is asked for and before the program
        // starts, so that both look inside the temporary folder.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (home.path() + QStringLiteral("/system-config")).toUtf8());
        const bool onServer = engine == QLatin1String("postgresql");
        const QString path = programDatabasePath();
        // The lock is declared after the server, so on an early return it is destroyed first,
        // while its server still exists.
        std::unique_ptr<TestDatabase> server;
        std::unique_ptr<TestDatabase::Lock> lock;
        QString filler;
        int order = 2;
        int details = manyDetailsForOrder2(2);
        if (onServer) {
            server = ordersOnServer();
            order = 10248;
            details = 3;
            lock = server->holdWriteLock(QStringLiteral("訂貨明細"));
        } else {
            // The mount comes before the file is created: laid over the folder later, it would
            // hide a file already there.
            if (!mountSmallDisk(QFileInfo(path).path()))
                QSKIP("no small file system can be mounted here (needs root)");
            SqliteFile::create(path);
            {
                // The inner scope ends this connection before the disk is filled.
                SqliteFile file(path);
                createOrderTables(file);
                addOrders(file, 1, 3, manyDetailsForOrder2);
            }
            // The spare 32 KB is eight blocks of 4096 bytes.
            filler = fillDiskAllBut(QFileInfo(path).path(), 32 * 1024);
            QVERIFY(!filler.isEmpty());
        }
        const auto count = [&](const QString &statement) {
            return onServer ? server->scalar(statement).toLongLong() : SqliteFile(path).integer(statement);
        };
        // The file is compared by its whole dump, the server by the row counts of the two tables,
        // joined with a slash.
        const auto contents = [&] {
            return onServer ? QStringLiteral("%1/%2").arg(count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\"")))
                                  .arg(count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\"")))
                            : SqliteFile(path).dump();
        };
        const QString before = contents();
        BoxRecorder boxes;
        startProgram();

        QVERIFY(goToOrder(Form1->ADOTable1, order));
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
        // A copy of the errors up to here, since boxes goes on recording during the second press.
        const QList<BoxRecord> errors = boxes.ofKind(BoxKind::Error);
        const bool unchanged = contents() == before;
        // The order must be back and also be the current row, because the second press deletes
        // whichever row is current.
        const bool orderBack = Form1->ADOTable1->RecordCount() == 3 && Form1->ADOTable1->Fields()[0]->AsInteger() == order;
        const bool saidSo = errors.size() == 1 && errors.first().text.contains(QStringLiteral("沒有刪除任何資料"));
        const bool noCount = boxes.ofKind(BoxKind::Message).isEmpty();

        // Just one of the two faults was set up. Resetting an empty lock does nothing, and on the
        // server the filler's name is empty.
        lock.reset();
        if (!filler.isEmpty())
            QFile::remove(filler);
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
        // boxes was not emptied in between, so this asks for exactly one count message over both
        // presses, naming 20000 details on the file or 3 on the server.
        const QList<BoxRecord> messages = boxes.ofKind(BoxKind::Message);
        const bool deletedAfterwards = messages.size() == 1 && messages.first().text.contains(QStringLiteral("有%1筆").arg(details))
            && count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = %1").arg(order)) == 0
            && count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = %1").arg(order)) == 0;
        stopProgram();

        Outcomes::record(onServer ? QStringLiteral("Faults while an order is deleted (the windows, on a PostgreSQL server)") : area,
                         QString::fromUtf8(QTest::currentDataTag()).section(QStringLiteral(": "), 1),
                         QStringLiteral("error box: %1; database unchanged: %2; order back in the grid: %3; count message: %4; deleted once the fault was gone: %5")
                             .arg(errors.isEmpty() ? QStringLiteral("none") : Outcomes::brief(errors.first().text),
                                  unchanged ? QStringLiteral("yes") : QStringLiteral("NO"), orderBack ? QStringLiteral("yes") : QStringLiteral("NO"),
                                  noCount ? QStringLiteral("none") : QStringLiteral("SHOWN"), deletedAfterwards ? QStringLiteral("yes") : QStringLiteral("NO")));
        QVERIFY2(saidSo, errors.isEmpty() ? "no error box" : qPrintable(errors.first().text));
        QVERIFY(unchanged);
        QVERIFY(orderBack);
        QVERIFY(noCount);
        QVERIFY(deletedAfterwards);
        // Run after stopProgram(), so the file is examined as the program left it.
        if (!onServer)
            QCOMPARE(SqliteFile(path).integrityCheck(), QStringLiteral("ok"));
    }

    void aDetailsTableLockedAtItsReopenIsReadTheNextTime_data()
    {
        QTest::addColumn<Retry>("retry");
        QTest::newRow("the details window shown again") << Retry::ShowAgain;
        QTest::newRow("refresh pressed in the details window") << Retry::Refresh;
    }

    // The other program takes the lock as soon as the count is shown, before
    // the details table is read again, and holds it past the busy timeout.
    // With the rollback journal, where another program's exclusive lock
    // keeps readers out too (the write-ahead log lets them read).
    void aDetailsTableLockedAtItsReopenIsReadTheNextTime()
    {
        // Switched off before the program opens the database. The guard switches it on again even
        // when a failing check returns early.
        SqliteEngine::setWriteAheadLogAllowed(false);
        const auto allowAgain = qScopeGuard([] { SqliteEngine::setWriteAheadLogAllowed(true); });
        QFETCH(Retry, retry);
        OrderFixture fixture;
        QVERIFY(fixture.valid());
        startProgram();
        std::unique_ptr<SqliteFile> holder;
        QList<BoxRecord> boxes;
        MessageBoxes::setAnswerer([&](const BoxRecord &box) {
            boxes.append(box);
            // The count message is the moment between the finished delete and the reopen. BEGIN
            // EXCLUSIVE is sent before the box is answered, so the program goes on only with the
            // lock in place.
            if (box.kind == BoxKind::Message) {
                holder = std::make_unique<SqliteFile>(fixture.path());
                holder->exec(QStringLiteral("BEGIN EXCLUSIVE"));
            }
            return true;
        });

        QVERIFY(goToOrder(Form1->ADOTable1, 10248));
        press(Form1->DBNavigator1, TNavigateBtn::nbDelete);
        // Closing the connection ends its transaction and with it the lock. Without this the
        // counts below and the second read would meet the lock as well.
        holder.reset();
        QString error;
        // With several error boxes the last one's text is kept; with none the string stays empty
        // and saidLocked is false.
        for (const BoxRecord &box : boxes)
            error = box.kind == BoxKind::Error ? box.text : error;
        const bool saidLocked = error.contains(QStringLiteral("正被其他程式鎖定"));
        const bool deleted = fixture.count(QStringLiteral("SELECT count(*) FROM \"訂貨明細\" WHERE \"訂單號碼\" = 10248")) == 0
            && fixture.count(QStringLiteral("SELECT count(*) FROM \"訂貨主檔\" WHERE \"訂單號碼\" = 10248")) == 0;
        // Both are noted before the retry, which is expected to open the table and so change them.
        const bool closed = !Form2->ADOTable1->Active();
        const bool refreshOffered = Form2->DBNavigator1->button(TNavigateBtn::nbRefresh)->isEnabled();

        if (retry == Retry::ShowAgain) {
            // ShowModal() returns only when the window is closed, so the closer has to be in place
            // before the call.
            ModalCloser closer(Form2);
            Form2->ShowModal();
        } else {
            press(Form2->DBNavigator1, TNavigateBtn::nbRefresh);
        }
        const bool readAgain = Form2->ADOTable1->Active() && Form2->ADOTable1->RecordCount() == 2;

        Outcomes::record(area, QStringLiteral("details table locked past the busy timeout at its reopen, then %1").arg(QString::fromUtf8(QTest::currentDataTag())),
                         QStringLiteral("error box: %1; order and details deleted: %2; read again: %3")
                             .arg(error.isEmpty() ? QStringLiteral("none") : Outcomes::brief(error), deleted ? QStringLiteral("yes") : QStringLiteral("NO"),
                                  readAgain ? QStringLiteral("yes") : QStringLiteral("NO")));
        QVERIFY2(saidLocked, qPrintable(error));
        QVERIFY(deleted);
        QVERIFY(closed);
        // The button's state matters only where the test presses it; showing the window again does
        // not depend on it.
        if (retry == Retry::Refresh)
            QVERIFY(refreshOffered);
        QVERIFY(readAgain);
    }
};

// The Q_OBJECT class stands in a .cpp file, so the moc output must be included after it.
ORDERDESK_UI_TEST_MAIN(DeleteFaultsTest)
#include "tst_deletefaults.moc"
