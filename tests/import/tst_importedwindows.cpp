// The program's windows on an imported file. The two tables are made by
// importing two of the Jet fixtures and renaming what came in: the Jet 4
// Unicode table becomes 訂貨主檔, the ACE emoji table 訂貨明細, each with
// its first column renamed 訂單號碼 and its declared types kept.
#include "ADODataSets.h"
#include "DBControls.h"
#include "DbFixture.h"
#include "Field.h"
#include "ImportRun.h"
#include "OrderDatabase.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "WindowDriver.h"

#include "Exceptions.h"

#include <QDir>
#include <QProcess>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Both tests drive the real program, started and stopped through WindowDriver, and read its
// windows through the global forms. The first builds its database in m_home; the second uses a
// temporary folder of its own, so neither finds the other's file in its place.
class ImportedWindowsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // Imports each fixture into a file of its own, copies the second file's table into the first
    // by ATTACH, renames tables and columns there, and moves the result to the program's path.
    // Returns false when an import or the move fails, which the caller's QVERIFY reports.
    bool makeOrderDatabase()
    {
        const QString orders = m_home.filePath(QStringLiteral("orders.db"));
        const QString details = m_home.filePath(QStringLiteral("details.db"));
        if (!runImport({jetFixture(QStringLiteral("testUnicodeCompV2003.mdb")), QStringLiteral("--out"), orders}).succeeded()
            || !runImport({jetFixture(QStringLiteral("testEmoticonsV2010.accdb")), QStringLiteral("--out"), details}).succeeded())
            return false;
        // The table is recreated from its own CREATE statement because CREATE TABLE AS SELECT
        // would keep only type affinities and lose the declared types the test checks.
        const QString create = DbFixture::scalar(details, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'data'")).toString();
        // The search text includes the opening bracket so that only the table's name is replaced:
        // the table also has a column called data, which must stay. Both values go into one arg()
        // call, so a percent sign in the first is not taken for a placeholder.
        DbFixture::exec(orders, QStringLiteral("ATTACH '%1' AS details; %2; INSERT INTO \"訂貨明細\" SELECT * FROM details.data; DETACH details;"
                                               "ALTER TABLE \"Table\" RENAME TO \"訂貨主檔\";"
                                               "ALTER TABLE \"訂貨主檔\" RENAME COLUMN ID TO \"訂單號碼\";"
                                               "ALTER TABLE \"訂貨明細\" RENAME COLUMN key TO \"訂單號碼\";")
                                    .arg(details, QString(create).replace(QStringLiteral("\"data\" ("), QStringLiteral("\"訂貨明細\" ("))));
        const QString place = programDatabaseUnder(m_home.path());
        // The folder has to exist first, since QFile::rename makes none; it also refuses to
        // replace an existing file.
        return QDir().mkpath(QFileInfo(place).path()) && QFile::rename(orders, place);
    }

private Q_SLOTS:
    // Runs after each test function, even one that a failed check left early, so no program is
    // left running for the next.
    void cleanup() { WindowDriver::stopProgram(); }

    void bothWindowsShowTheImportedRows()
    {
        QVERIFY(makeOrderDatabase());
        WindowDriver::startProgram();
        QVERIFY(Form1 && Form2);
        QCOMPARE(Form1->ADOTable1->RecordCount(), 8);
        QCOMPARE(Form2->ADOTable1->RecordCount(), 80);
        QCOMPARE(Form1->ADOTable1->Fields()[0]->FieldName(), OrderDatabase::orderNoColumn);
        // The integer type here and the size of 255 below come from the declared column types, so
        // they show that the copying and renaming kept those.
        QCOMPARE(Form1->ADOTable1->Fields()[0]->DataType(), TFieldType::ftInteger);
        QCOMPARE(Form1->ADOTable1->Fields()[1]->Size(), 255);

        QAbstractItemModel *details = Form2->DBGrid1->model();
        QCOMPARE(details->headerData(1, Qt::Horizontal).toString(), QStringLiteral("data"));
        // U+1F600 takes two UTF-16 units, so this cell shows that a surrogate pair survives from
        // the Jet file to the grid.
        QCOMPARE(details->index(0, 1).data().toString(), QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("a"));
        QAbstractItemModel *orders = Form1->DBGrid1->model();
        QStringList texts;
        // The texts are gathered and searched, so the check doesn't depend on row order, and a
        // failure prints them all.
        for (int row = 0; row < orders->rowCount(); ++row)
            texts << orders->index(row, 1).data().toString();
        QVERIFY2(texts.contains(QStringLiteral("漢字仮名交じり文")), qPrintable(texts.join(u'|')));
    }

    // A clerk's file imported under its own table names: the start-up error
    // names the tables it holds and the import that renames them, which,
    // run on the Jet file once this one is moved away, makes a file the
    // program opens.
    void clerksOwnTableNamesAtStartUp()
    {
        QTemporaryDir home;
        const QString place = programDatabaseUnder(home.path());
        QVERIFY(QDir().mkpath(QFileInfo(place).path()));
        const QString clerks = jetFixture(QStringLiteral("clerkNames.mdb"));
        QVERIFY(runImport({clerks, QStringLiteral("--out"), place}).succeeded());
        QString message;
        // If the start raises nothing, message stays empty and the check of its beginning fails.
        try {
            WindowDriver::startProgram();
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        WindowDriver::stopProgram();
        QVERIFY2(message.startsWith(QStringLiteral("資料庫中沒有資料表 「訂貨主檔」。\n這個資料庫中的資料表：Order Lines、Orders。")),
                 qPrintable(message));
        // The command is the last line of the message.
        const QString command = message.section(u'\n', -1);
        QCOMPARE(command, QStringLiteral("orderdesk-import 原來的Jet檔.mdb --out '%1' --rename 原名=訂貨主檔 --rename 原名=訂貨明細").arg(place));

        // With the first import gone, the database opened at the end can only be the one the
        // command makes.
        QVERIFY(QFile::remove(place));
        // As the clerk fills it in, run by the shell.
        const QString filledIn = QString(command)
                                     .replace(QStringLiteral("原來的Jet檔.mdb"), QLatin1Char('\'') + clerks + QLatin1Char('\''))
                                     .replace(QStringLiteral("原名=訂貨主檔"), QStringLiteral("Orders=訂貨主檔"))
                                     .replace(QStringLiteral("原名=訂貨明細"), QStringLiteral("'Order Lines=訂貨明細'"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The command names the tool without a folder, so the tool's folder goes in front; the
        // rest of PATH stays for the shell itself.
        environment.insert(QStringLiteral("PATH"), QFileInfo(importTool()).path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        QProcess shell;
        shell.setProcessEnvironment(environment);
        // A shell parses the line as a terminal would, removing the quotes around the Jet file's
        // path and around the argument with Order Lines, whose space would otherwise split it.
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), filledIn});
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        WindowDriver::startProgram();
        QCOMPARE(Form1->ADOTable1->RecordCount(), 1);
        QCOMPARE(Form2->ADOTable1->RecordCount(), 1);
    }
};

ORDERDESK_UI_TEST_MAIN(ImportedWindowsTest)
#include "tst_importedwindows.moc"
