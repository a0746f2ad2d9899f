/*
 * Tests the connection from its text to its end: parsing the string, mapping Windows paths into
 * the data home, opening, failing to open, read-only databases, locks, and the lifetimes of
 * connections and datasets. The global data runs each case once for each engine, with init()
 * building a sample database and cleanup() dropping it. Cases about parsing or file paths skip
 * themselves on the server row, and the server's address cases on the file's row. Stored values
 * are read back through TestDatabase, not through the connection under test. Several cases set
 * XDG_DATA_HOME for the process and unset it again for those that follow.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "ConnectionString.h"
#include "DbFixture.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "TestDatabase.h"

#include <QSqlDatabase>
#include <QtTest>
#include <thread>

namespace {

// Hidden files count too, so a stray file of any name shows up in the comparisons.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds just enough of a Jet or ACE file to be recognized: four zero bytes, the signature, then
// zeros up to 2048 bytes. "Standard Jet DB" has 15 characters, so 2029 zeros follow it.
QByteArray jetHeader(const char *signature)
{
    QByteArray bytes(4, '\0');
    bytes += signature;
    bytes += QByteArray(2048 - bytes.size(), '\0');
    return bytes;
}

}  // namespace

// Each case on every engine (the global data).
class TestConnection : public QObject
{
    Q_OBJECT

    static constexpr const char *parsingAlone = "parsing alone, no database: the one run on the file's row serves every engine";
    static constexpr const char *filePath = "a file path: the server's data source is a libpq connection string";

    // For a file this is its path, for a server the whole libpq string.
    static QString dataSourceOf(const TestDatabase &db) { return parseConnectionString(db.connectionString()).dataSource; }

private Q_SLOTS:
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        // Null means that the case is already marked as skipped; the test function is then not
        // run.
        if (!(m_db = TestDatabase::forCurrentCase()))
            return;
        m_db->createSample();
    }
    // Runs after the test's local connections are destroyed. On a server that matters, as dropping
    // the schema would wait for a transaction still holding its tables. After a skip there is
    // nothing to reset.
    void cleanup() { m_db.reset(); }

    void parsesConnectionStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<bool>("persist");
        QTest::newRow("the program's") << OrderDatabase::connectionString << "Microsoft.Jet.OLEDB.4.0"
                                       << "C:\\Program Files\\Microsoft Office\\Office\\Samples\\Northwind.mdb" << false;
        // Spaces around keys and values are dropped, those inside a value stay.
        QTest::newRow("keys in any case, spaces") << " provider = X ; DATA SOURCE = /a b/c.db ;persist security info=True;"
                                                  << "X" << "/a b/c.db" << true;
        // The double quotes protect the semicolon and are removed; the two apostrophes inside are
        // ordinary text and are not folded into one.
        QTest::newRow("quoted value with separators") << "Data Source=\"/x;y/it''s.db\";Provider='P'" << "P"
                                                      << "/x;y/it''s.db" << false;
        // An apostrophe opens a quoted value only at its start, so here it does not swallow the
        // separator after it.
        QTest::newRow("apostrophe in a plain value") << "Data Source=/home/o'brien/d.db;Provider=P" << "P"
                                                     << "/home/o'brien/d.db" << false;
        // A part that is not given comes back empty or false, not as an error.
        QTest::newRow("unknown keys ignored") << "User ID=admin;Provider=P" << "P" << "" << false;
        // Only the first equals sign separates key from value; those in "host=db1 dbname=orders"
        // belong to the value.
        QTest::newRow("a libpq data source, whole") << "Provider=PostgreSQL;Data Source=host=db1 dbname=orders user=clerk1"
                                                    << "PostgreSQL" << "host=db1 dbname=orders user=clerk1" << false;
        QTest::newRow("a libpq data source with a semicolon") << "Provider=PostgreSQL;Data Source=\"host=db1 options='-c a=b;c'\""
                                                              << "PostgreSQL" << "host=db1 options='-c a=b;c'" << false;
    }

    void parsesConnectionStrings()
    {
        if (TestDatabase::onServer())
            QSKIP(parsingAlone);
        QFETCH(QString, text);
        const ConnectionStringParts parts = parseConnectionString(text);
        QTEST(parts.provider, "provider");
        QTEST(parts.dataSource, "dataSource");
        QTEST(parts.persistSecurityInfo, "persist");
    }

    void rejectsMalformedConnectionStrings()
    {
        if (TestDatabase::onServer())
            QSKIP(parsingAlone);
        // The first has no equals sign, the second no key before it.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, parseConnectionString(QStringLiteral("Provider")));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, parseConnectionString(QStringLiteral("=value")));
    }

    // Drive X: stands for orderdesk/drive_x under XDG_DATA_HOME, with the letter in lower case and
    // backslashes turned into slashes.
    void mapsWindowsPathsUnderTheDataHome_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::addColumn<QString>("relative");
        QTest::newRow("the program's") << "C:\\Program Files\\Microsoft Office\\Office\\Samples\\Northwind.mdb"
                                       << "orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples/Northwind.mdb";
        QTest::newRow("other drive, forward slashes") << "D:/data/orders.db" << "orderdesk/drive_d/data/orders.db";
        // Reads E:\\x\y.db once C++ has unescaped it: two separators in a row count as one.
        QTest::newRow("upper-case drive, doubled separators") << "E:\\\\x\\y.db" << "orderdesk/drive_e/x/y.db";
        QTest::newRow("up and down again inside the drive") << "C:\\Samples\\..\\Orders\\.\\o.db" << "orderdesk/drive_c/Orders/o.db";
        QTest::newRow("no separator after the drive") << "c:Samples\\o.db" << "orderdesk/drive_c/Samples/o.db";
        // Goes from drive_c/a up to the orderdesk folder and down into drive_c again. What counts
        // is where the path ends, so it is allowed.
        QTest::newRow("out of the drive's folder and back in") << "C:\\a\\..\\..\\drive_c\\o.db" << "orderdesk/drive_c/o.db";
    }

    // The stored string cannot do this, but a connection string from a file may.
    void refusesDrivePathsThatLeaveTheirDrivesFolder_data()
    {
        QTest::addColumn<QString>("dataSource");
        QTest::newRow("to the system's files") << "C:\\..\\..\\..\\etc\\passwd";
        QTest::newRow("far above the root") << "C:/../../../../../../../../../../../../etc/passwd";
        // Ends at orderdesk/drive_d/orders.db, still under the data home, yet outside the folder
        // of the drive it names.
        QTest::newRow("into another drive's folder") << "C:\\..\\drive_d\\orders.db";
        QTest::newRow("the drive's folder's parent") << "D:\\..";
        QTest::newRow("no separator after the drive") << "C:..\\x.db";
        // The first two steps up cancel a and b; the next two leave drive_c and then orderdesk,
        // which would put x.db in the data home itself.
        QTest::newRow("deep down, then further up") << "C:\\a\\b\\..\\..\\..\\..\\x.db";
    }

    void refusesDrivePathsThatLeaveTheirDrivesFolder()
    {
        if (TestDatabase::onServer())
            QSKIP(filePath);
        QFETCH(QString, dataSource);
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        // Holds the outcome either way, to be checked after the variable is unset. A path wrongly
        // accepted shows up in the failure's text as "mapped to".
        QString message;
        try {
            const QString path = resolveDataSourcePath(dataSource);
            message = QStringLiteral("mapped to ") + path;
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        // The same refusal once more through a whole connection, where opening must throw and
        // leave it closed.
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(dataSource));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, connection.setConnected(true));
        qunsetenv("XDG_DATA_HOME");
        // The phrase means "outside".
        QVERIFY2(message.contains(QStringLiteral("之外")), qPrintable(message));
        QVERIFY(!connection.Connected());
    }

    void mapsWindowsPathsUnderTheDataHome()
    {
        if (TestDatabase::onServer())
            QSKIP(filePath);
        QFETCH(QString, dataSource);
        QFETCH(QString, relative);
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        // The temporary folder is empty, so this also shows that mapping does not need the file to
        // exist.
        QCOMPARE(resolveDataSourcePath(dataSource), home.path() + QLatin1Char('/') + relative);
        qunsetenv("XDG_DATA_HOME");
    }

    void keepsPosixPaths()
    {
        if (TestDatabase::onServer())
            QSKIP(filePath);
        QCOMPARE(resolveDataSourcePath(QStringLiteral("/var/lib/x/orders.db")), QStringLiteral("/var/lib/x/orders.db"));
    }

    void opensTheProgramsDatabaseUnderTheDataHome()
    {
        if (TestDatabase::onServer())
            QSKIP(filePath);
        QTemporaryDir home;
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        const QString folder = home.filePath(QStringLiteral("orderdesk/drive_c/Program Files/Microsoft Office/Office/Samples"));
        QVERIFY(QDir().mkpath(folder));
        // A SQLite database under the .mdb name: the stored string with its Jet provider must open
        // it, so neither the provider's name nor the extension decides what the file is.
        DbFixture::exec(folder + QStringLiteral("/Northwind.mdb"), QStringLiteral("CREATE TABLE t (x)"));
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(OrderDatabase::connectionString);
        connection.setConnected(true);
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(connection.Connected());
        QCOMPARE(connection.databasePath(), folder + QStringLiteral("/Northwind.mdb"));
    }

    void opensPathsThatNeedEncoding_data()
    {
        QTest::addColumn<QString>("fileName");
        // In a SQLite URI a question mark starts the parameters, a hash the fragment and a percent
        // sign an escape. A name passed on unencoded would be cut or changed.
        QTest::newRow("Chinese, space, hash, question mark") << "訂單 #1?.db";
        QTest::newRow("percent, ampersand, equals") << "100% a&b=c.db";
    }

    void opensPathsThatNeedEncoding()
    {
        if (TestDatabase::onServer())
            QSKIP(filePath);
        QFETCH(QString, fileName);
        DbFixture fixture;
        const QString path = fixture.createSample(fileName);
        auto connection = fixture.connect(path);
        auto table = fixture.openTable(connection.get(), QStringLiteral("orders"));
        QCOMPARE(table->RecordCount(), 3);
        // Dataset first, then connection, so that files SQLite keeps beside an open database are
        // gone before the folder is listed.
        table.reset();
        connection.reset();
        // Exactly the one file: a name cut at the hash or question mark could have left a second
        // database behind.
        QCOMPARE(filesIn(fixture.path(QString())), QStringList{fileName});
    }

    void providerNamesIgnoreCase()
    {
        // Lower-cased from the engine's own string, so the one case covers both providers.
        // Provider() must then return the name as it was written.
        const QString provider = parseConnectionString(m_db->connectionString()).provider.toLower();
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("PROVIDER=%1;data source=%2").arg(provider, dataSourceOf(*m_db)));
        connection.Open();
        QVERIFY(connection.Connected());
        QCOMPARE(connection.Provider(), provider);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("fileName");
        // QByteArray() is null and writes nothing, while QByteArray("") in the "empty file" row is
        // not null and creates a file of zero bytes.
        QTest::addColumn<QByteArray>("contents");  // none: no file
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("phrase");
        const QString jet = QStringLiteral("Microsoft.Jet.OLEDB.4.0");
        // The phrase says that the database file was not found.
        QTest::newRow("absent") << "absent.db" << QByteArray() << jet << "找不到資料庫檔案";
        QTest::newRow("absent, odd characters") << "訂單 #1?.db" << QByteArray() << jet << "找不到資料庫檔案";
        QTest::newRow("text file") << "notes.db" << QByteArray("just some text, long enough to have a header\n") << jet
                                   << "不是資料庫檔案";
        // SQLite itself takes a file of zero bytes for a new, empty database, so this refusal must
        // come from the program.
        QTest::newRow("empty file") << "empty.db" << QByteArray("") << jet << "不是資料庫檔案";
        QTest::newRow("Jet file") << "old.mdb" << jetHeader("Standard Jet DB") << jet << "Jet 資料庫檔案";
        QTest::newRow("ACE file") << "new.accdb" << jetHeader("Standard ACE DB") << jet << "Jet 資料庫檔案";
        // The file is a good sample, which leaves the provider as the only reason to fail.
        QTest::newRow("unknown provider") << "good.db" << QByteArray() << "SQLOLEDB" << "SQLOLEDB";
        QTest::newRow("a folder") << "folder.db" << QByteArray() << jet << "不是檔案";
    }

    void openFailures()
    {
        if (TestDatabase::onServer())
            QSKIP("a file's state; the server's failures to open are cases of their own");
        QFETCH(QString, fileName);
        QFETCH(QByteArray, contents);
        QFETCH(QString, provider);
        QFETCH(QString, phrase);
        DbFixture fixture;
        const QString path = fixture.path(fileName);
        if (fileName == QLatin1String("good.db"))
            fixture.createSample(fileName);
        else if (fileName == QLatin1String("folder.db"))
            QVERIFY(QDir().mkpath(path));
        else if (!contents.isNull())
            writeFile(path, contents);
        // Taken after the row's file is in place, so that a difference later can only come from
        // the attempt to open.
        const QStringList before = filesIn(fixture.path(QString()));
        const QStringList connectionsBefore = QSqlDatabase::connectionNames();

        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=%1;Data Source=%2").arg(provider, path));
        try {
            connection.Open();
            QFAIL("opened");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().contains(phrase), qPrintable(error.message()));
            QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        }
        QVERIFY(!connection.Connected());
        // SQLite by default creates a file that is missing; a failed open must not leave one
        // behind.
        QCOMPARE(filesIn(fixture.path(QString())), before);
        // Qt keeps its connections in a list for the whole process, and a failed open must take
        // its entry out again.
        QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
    }

    // No server at the address, or none of its databases by that name: the
    // message names the data source, and no connection is left behind.
    void openFailuresOnTheServer_data()
    {
        // The phrases mean "cannot connect to the database server" and "the format is incorrect";
        // the row between looks for the missing database's own name.
        QTest::addColumn<QString>("dataSource");  // %1: the suite server's address
        QTest::addColumn<QString>("phrase");
        QTest::newRow("no server at the address") << "host=/nonexistent/orderdesk port=1" << "無法連線到資料庫伺服器";
        QTest::newRow("no such database") << "%1 dbname=orderdesk_absent" << "orderdesk_absent";
        // The quote is not closed, so libpq cannot even parse the string.
        QTest::newRow("malformed") << "%1 dbname='unclosed" << "格式不正確";
    }

    void openFailuresOnTheServer()
    {
        if (!TestDatabase::onServer())
            QSKIP("the server's own: an address of a server");
        QFETCH(QString, dataSource);
        QFETCH(QString, phrase);
        // Puts the suite's address in place of %1. The first row has no %1 and keeps its own
        // address, where nothing listens.
        dataSource = dataSource.arg(qEnvironmentVariable("ORDERDESK_TEST_PG"));
        const QStringList connectionsBefore = QSqlDatabase::connectionNames();
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=") + dataSource);
        try {
            connection.Open();
            QFAIL("opened");
        } catch (const EDatabaseError &error) {
            QVERIFY2(error.message().contains(phrase), qPrintable(error.message()));
        }
        QVERIFY(!connection.Connected());
        QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
    }

    // The server says it at the open: its tables open read-only. The file
    // says it at the first store.
    void aReadOnlyDatabaseOpensButAStoreFails()
    {
        TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
        connection.setConnectionString(m_db->readOnlyConnectionString());
        auto table = m_db->openTable(&connection, QStringLiteral("orders"));
        QCOMPARE(table->RecordCount(), 3);
        // The server is asked while opening and answers true; with the file the table still
        // reports false, and the refusal comes at Post().
        QCOMPARE(table->DatabaseReadOnly(), TestDatabase::onServer());
        if (TestDatabase::onServer()) {
            QVERIFY(!table->CanModify());
            // Edit() is refused before the state changes, so the table goes on browsing and can
            // still be refreshed.
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, table->Edit());
            QCOMPARE(table->State(), TDataSetState::dsBrowse);
            table->Refresh();
            QCOMPARE(table->RecordCount(), 3);
            return;
        }
        table->Edit();
        table->Fields()[1]->setAsString(QStringLiteral("changed"));
        try {
            table->Post();
            QFAIL("stored into a read-only database");
        } catch (const EDatabaseError &error) {
            const QString expected = TestDatabase::onServer() ? DbTexts::serverReadOnly() : DbTexts::readOnlyFile(dataSourceOf(*m_db));
            QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
        }
        // The failed store loses nothing: the row stays in edit with the text typed, while the
        // database keeps "alpha".
        QCOMPARE(table->State(), TDataSetState::dsEdit);
        QCOMPARE(table->Fields()[1]->AsString(), QStringLiteral("changed"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT customer FROM orders WHERE id = 1")).toString(), QStringLiteral("alpha"));
    }

    // Another program holds the write lock for a moment; the store waits for it.
    void aShortLockByAnotherProgramIsWaitedFor()
    {
        auto connection = m_db->connect();
        auto table = m_db->openTable(connection.get(), QStringLiteral("orders"));
        // Taken after the table is open, so the lock meets the store and not the opening.
        auto lock = m_db->holdWriteLock(QStringLiteral("orders"));
        // Releases the lock 700 milliseconds later from a second thread, as this one is blocked in
        // Post(). The lock is captured by reference, so nothing else may touch it before the join.
        std::thread release([&lock] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            lock.reset();
        });
        table->Edit();
        table->Fields()[1]->setAsString(QStringLiteral("waited"));
        try {
            table->Post();
        } catch (...) {
            // Destroying a thread that was not joined ends the program, which would hide the
            // exception from Post(); so it is joined before rethrowing.
            release.join();
            throw;
        }
        release.join();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT customer FROM orders WHERE id = 1")).toString(), QStringLiteral("waited"));
    }

    void closingTheConnectionClosesItsDataSetsFirst()
    {
        auto connection = m_db->connect();
        auto table = m_db->openTable(connection.get(), QStringLiteral("orders"));
        TADOQuery query(nullptr, QStringLiteral("ADOQuery1"));
        query.setConnection(connection.get());
        query.SQL()->Add(QStringLiteral("SELECT * FROM loose"));
        query.Open();
        // An edit left open on purpose: closing must drop it, neither storing it nor asking.
        table->Edit();
        table->Fields()[1]->setAsString(QStringLiteral("dropped"));

        // Must close both datasets, the table in edit and the query that is only reading.
        connection->Close();

        QVERIFY(!connection->Connected());
        QCOMPARE(table->State(), TDataSetState::dsInactive);
        QVERIFY(!query.Active());
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT customer FROM orders WHERE id = 1")).toString(), QStringLiteral("alpha"));
        table->Open();  // opens the connection again
        QVERIFY(connection->Connected());
        QCOMPARE(table->RecordCount(), 3);
    }

    void dataSetsAndConnectionsOutliveEachOther()
    {
        // Compared again after the inner block, when the datasets and both connections are
        // destroyed.
        const QStringList connectionsBefore = QSqlDatabase::connectionNames();
        {
            auto connection = m_db->connect();
            auto second = m_db->connect();
            // Each open connection has an entry of its own, even with two on the same database.
            QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore.size() + 2);
            auto table = m_db->openTable(connection.get(), QStringLiteral("orders"));
            // The dataset goes first. Close() would touch freed memory if the connection still had
            // it in its list.
            table.reset();
            connection->Close();  // a destroyed dataset is no longer closed

            auto orphan = m_db->openTable(second.get(), QStringLiteral("orders"));
            // The other way round: the connection goes while its dataset is open. The dataset must
            // be closed and hold no pointer to it, so that opening it again throws.
            second.reset();
            QVERIFY(!orphan->Active());
            QCOMPARE(orphan->Connection(), nullptr);
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, orphan->Open());
        }
        QCOMPARE(QSqlDatabase::connectionNames(), connectionsBefore);
    }

private:
    // Set anew by init() for each case, and null while a skipped one is cleaned up.
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
