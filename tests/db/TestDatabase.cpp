/*
 * Gives a test a database of its own on SQLite, on PostgreSQL or behind a pooler, through one
 * interface, so that the same test can run on them in turn. A test adds the engine rows as global
 * data, then calls forCurrentCase() in its init(), which either skips the case or builds the
 * subclass for the row. Server-side constructors create a schema or database and their destructors
 * drop it. Server statements for setup and checking open a short libpq session each, so no session
 * state carries over between them. The server classes at the end drive pgserver.sh, their
 * temporary folder telling it which server is meant.
 */
#include "TestDatabase.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace {

const QString sqliteEngine = QStringLiteral("sqlite");
const QString postgresEngine = QStringLiteral("postgresql");

// Empty where the variable is not set; unavailable() turns that into a skipped case before a
// server database is built.
QString suiteServer()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORDERDESK_TEST_PG"));
}

QString suitePooler()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("ORDERDESK_TEST_POOLER"));
}

// One libpq session that lives as long as the object. Closing it makes the server roll back a
// transaction left open, which is how PostgresLock lets go of its rows.
struct ServerSession
{
    explicit ServerSession(const QString &address) : connection(PQconnectdb(address.toUtf8().constData()))
    {
        // PQconnectdb hands back a connection object even when connecting failed, and the reason
        // is read from it, so the status has to be asked for.
        if (PQstatus(connection) != CONNECTION_OK)
            fail(QStringLiteral("connect"));
        // The server's notices (a schema dropped with its tables) are not the test's output.
        PQsetNoticeProcessor(connection, [](void *, const char *) {}, nullptr);
    }
    ~ServerSession() { PQfinish(connection); }
    [[noreturn]] void fail(const QString &what) const
    {
        throw std::runtime_error((what + QStringLiteral(": ") + QString::fromUtf8(PQerrorMessage(connection))).toStdString());
    }
    // Runs one or more statements and returns the last result, which the caller must PQclear.
    // PQexec sends the string as a whole: without a BEGIN of its own it is one implicit
    // transaction, and an error stops the rest.
    PGresult *run(const QString &statement) const
    {
        PGresult *result = PQexec(connection, statement.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // Cleared first because fail() throws; the error text belongs to the connection, not
            // to the result, and is still there.
            PQclear(result);
            fail(statement);
        }
        return result;
    }
    PGconn *connection;
};

// BEGIN IMMEDIATE takes SQLite's write lock at once, though nothing is written. The destructor
// needs no ROLLBACK: closing the handle ends the transaction and with it the lock.
class SqliteLock final : public TestDatabase::Lock
{
public:
    explicit SqliteLock(const QString &path)
    {
        // Opened without SQLITE_OPEN_CREATE, so a wrong path is an error and not a new empty file.
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
            || sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~SqliteLock() override { sqlite3_close_v2(m_db); }

private:
    sqlite3 *m_db = nullptr;
};

// Locks the rows the table has at this moment; rows inserted later are not covered.
class PostgresLock final : public TestDatabase::Lock
{
public:
    PostgresLock(const QString &address, const QString &table) : m_session(address)
    {
        // The explicit BEGIN keeps the transaction, and so the row locks, open after PQexec
        // returns. Without it they would be gone before the constructor ended.
        PQclear(m_session.run(QStringLiteral("BEGIN; SELECT * FROM \"%1\" FOR UPDATE").arg(table)));
    }

private:
    ServerSession m_session;
};

class SqliteTestDatabase final : public TestDatabase
{
public:
    // The table's name is not needed: SQLite's write lock covers the whole file.
    std::unique_ptr<Lock> holdWriteLock(const QString &) const override { return std::make_unique<SqliteLock>(m_path); }
    // No busy timeout: a lock held by the program refuses them at once.
    bool execAsOtherSession(const QStringList &statements) const override
    {
        try {
            // BEGIN IMMEDIATE asks for the write lock before the first statement, so a lock held
            // elsewhere is met there and not half way through.
            DbFixture::exec(m_path, QStringLiteral("BEGIN IMMEDIATE; ") + statements.join(QStringLiteral("; ")) + QStringLiteral("; COMMIT"));
            return true;
        } catch (const std::runtime_error &) {
            return false;
        }
    }
    SqliteTestDatabase() : m_path(m_fixture.path()) {}
    QString connectionString() const override { return DbFixture::connectionString(m_path); }
    void exec(const QString &statement) const override { DbFixture::exec(m_path, statement); }
    QVariant scalar(const QString &statement) const override
    {
        const QVariant value = DbFixture::scalar(m_path, statement);
        // Brings SQLite's answers into the form scalarOnServer() gives: NULL becomes a null
        // QString variant, no row stays invalid, and a number such as 3 becomes the text "3". A
        // test can then compare without asking for the engine.
        if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr)
            return value.isValid() ? QVariant(QMetaType::fromType<QString>()) : QVariant();
        return value.toString();
    }
    QString binaryType() const override { return QStringLiteral("BLOB"); }
    // SQLite makes a column of exactly this type an alias of the rowid, which it fills in when an
    // insert leaves it out.
    QString generatedKeyType() const override { return QStringLiteral("INTEGER PRIMARY KEY"); }
    QString readOnlyConnectionString() const override
    {
        // Read-only lies in the file's permissions, not in the string, so it holds for later
        // openings through connectionString() as well.
        if (!QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther))
            throw std::runtime_error("cannot make the file read-only");
        return connectionString();
    }

private:
    // Must stay declared before m_path: members are initialized in this order, and m_path is asked
    // of the fixture.
    DbFixture m_fixture;
    QString m_path;
};

// A schema of its own on the suite's server, first on the search path.
class PostgresTestDatabase final : public TestDatabase
{
public:
    PostgresTestDatabase()
    {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, the counter the databases
        // within one: process 4711 makes test_4711_1, then test_4711_2. The names are lower case
        // and need no quoting in SQL.
        m_schema = QStringLiteral("test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        // Unqualified table names in sessions at this address resolve to the new schema.
        m_address = suiteServer() + QStringLiteral(" options='-c search_path=%1'").arg(m_schema);
        // Goes to the server's plain address. The DROP clears a schema left by an earlier process
        // that had the same id and did not get to its destructor.
        execOnServer(suiteServer(), QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1").arg(m_schema));
    }
    ~PostgresTestDatabase() override
    {
        // A destructor is noexcept by default, so an exception leaving it would end the whole test
        // program. A schema that cannot be dropped is left behind instead.
        try {
            execOnServer(suiteServer(), QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema));
        } catch (const std::exception &) {
        }
    }
    QString connectionString() const override
    {
        // The address goes in unquoted. Its own equals signs and apostrophes do no harm there, but
        // a semicolon would end the value.
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1").arg(m_address);
    }
    void exec(const QString &statement) const override { execOnServer(m_address, statement); }
    std::unique_ptr<Lock> holdWriteLock(const QString &table) const override
    {
        return std::make_unique<PostgresLock>(m_address, table);
    }
    bool execAsOtherSession(const QStringList &statements) const override
    {
        try {
            // Under SERIALIZABLE the COMMIT itself can be refused for a conflict with another
            // transaction; that too comes back as false. After an error the session closes without
            // a COMMIT, so the server rolls back.
            execOnServer(m_address, QStringLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE; ") + statements.join(QStringLiteral("; "))
                                        + QStringLiteral("; COMMIT"));
            return true;
        } catch (const std::runtime_error &) {
            return false;
        }
    }
    QVariant scalar(const QString &statement) const override { return scalarOnServer(m_address, statement); }
    QString binaryType() const override { return QStringLiteral("BYTEA"); }
    // BY DEFAULT also accepts a key given in the insert, as SQLite's key column does; ALWAYS would
    // refuse it.
    QString generatedKeyType() const override { return QStringLiteral("INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"); }
    QString readOnlyConnectionString() const override
    {
        // Both settings have to go into one options value. The second makes each transaction of
        // the session start read-only, while exec() and scalar() still write through m_address.
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1 options='-c search_path=%2 -c default_transaction_read_only=on'")
            .arg(suiteServer(), m_schema);
    }

private:
    QString m_schema;
    QString m_address;
};

// A database of its own on the suite's server, reached through the
// pooler: a pooled session keeps no start-up options, so no schema could
// be put first on its search path.
class PooledTestDatabase final : public TestDatabase
{
public:
    PooledTestDatabase()
    {
        static std::atomic<int> counter{0};
        m_name = QStringLiteral("pooled_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        // Sent alone, because PostgreSQL refuses CREATE DATABASE inside a transaction block, and
        // several statements in one string would form one.
        execOnServer(suiteServer(), QStringLiteral("CREATE DATABASE %1").arg(m_name));
        // libpq lets a later keyword override an earlier one, so this dbname wins over one in the
        // suite's address.
        m_direct = suiteServer() + QStringLiteral(" dbname=") + m_name;
    }
    ~PooledTestDatabase() override
    {
        try {
            // FORCE ends sessions still connected to the database. The pooler may keep some open
            // after the test has closed its own, and a plain DROP DATABASE would fail on them.
            execOnServer(suiteServer(), QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(m_name));
        } catch (const std::exception &) {
        }
    }
    QString connectionString() const override
    {
        // The connection under test goes through the pooler; exec(), scalar() and the locks go
        // straight to the server over m_direct.
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1 dbname=%2").arg(suitePooler(), m_name);
    }
    void exec(const QString &statement) const override { execOnServer(m_direct, statement); }
    std::unique_ptr<Lock> holdWriteLock(const QString &table) const override { return std::make_unique<PostgresLock>(m_direct, table); }
    bool execAsOtherSession(const QStringList &statements) const override
    {
        try {
            execOnServer(m_direct, QStringLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE; ") + statements.join(QStringLiteral("; "))
                                       + QStringLiteral("; COMMIT"));
            return true;
        } catch (const std::runtime_error &) {
            return false;
        }
    }
    QVariant scalar(const QString &statement) const override { return scalarOnServer(m_direct, statement); }
    QString binaryType() const override { return QStringLiteral("BYTEA"); }
    QString generatedKeyType() const override { return QStringLiteral("INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"); }
    QString readOnlyConnectionString() const override { throw std::runtime_error("no read-only session behind the pooler"); }

private:
    QString m_name;
    QString m_direct;
};

QString serverScript()
{
    // The macro must be a string literal, as it is joined to the path at compile time.
    return QStringLiteral(ORDERDESK_SOURCE_DIR "/scripts/pgserver.sh");
}

// Runs the script to its end and returns its trimmed output, which for "start" and "standby" is
// the new server's address.
QString runServerScript(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{serverScript()} + arguments);
    // Also false when bash could not be started or took longer than 60 seconds. The exception
    // carries whatever the script wrote to its error output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((QStringLiteral("pgserver.sh ") + arguments.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError())).toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

const QString TestDatabase::pooler = QStringLiteral("pooler");

QStringList TestDatabase::engines()
{
    return {sqliteEngine, postgresEngine};
}

void TestDatabase::addEngineRows(bool behindThePoolerToo)
{
    QTest::addColumn<QString>("engine");
    // "pooler" is not among engines(), so a test meets it when it asks for it here.
    for (const QString &engine : engines())
        QTest::newRow(engine.toUtf8().constData()) << engine;
    if (behindThePoolerToo)
        QTest::newRow(pooler.toUtf8().constData()) << pooler;
}

QString TestDatabase::currentEngine()
{
    // Works only while a test with global data runs, since it reads the column that
    // addEngineRows() adds.
    QFETCH_GLOBAL(QString, engine);
    return engine;
}

QString TestDatabase::unavailable(const QString &engine)
{
    // The pooler needs the server as well, so a missing server is reported first. SQLite needs
    // neither and gets the empty answer.
    if ((engine == postgresEngine || engine == pooler) && suiteServer().isEmpty())
        return QStringLiteral("no test server: run the suite through scripts/pgserver.sh run (as scripts/test.sh does)");
    if (engine == pooler && suitePooler().isEmpty())
        return QStringLiteral("no pooler in front of the test server (Debian's pgbouncer, installed by scripts/setup.sh)");
    return {};
}

std::unique_ptr<TestDatabase> TestDatabase::create(const QString &engine)
{
    if (engine == postgresEngine)
        return std::make_unique<PostgresTestDatabase>();
    if (engine == pooler)
        return std::make_unique<PooledTestDatabase>();
    // Any other name gets SQLite; unavailable() is not asked here, so a caller naming a server
    // engine must have done so.
    return std::make_unique<SqliteTestDatabase>();
}

std::unique_ptr<TestDatabase> TestDatabase::forCurrentCase()
{
    const QString reason = unavailable(currentEngine());
    if (!reason.isEmpty()) {
        // qSkip only records the skip and returns, so init() must itself return on the null
        // pointer.
        QTest::qSkip(qPrintable(reason), __FILE__, __LINE__);
        return nullptr;
    }
    return create(currentEngine());
}

TestDatabase::~TestDatabase() = default;

void TestDatabase::createSample() const
{
    // The inserts name no id, so on an empty database the rows are numbered 1 to 3, and tests rely
    // on alpha being 1. gamma's note is an explicit NULL, which the default 'new' does not
    // replace. Two rows of loose are identical, so no value tells them apart.
    for (const QString &statement : {
        QStringLiteral("CREATE TABLE orders (id %1, customer VARCHAR(10) NOT NULL, amount MONEY, ordered DATE,"
                       " note TEXT DEFAULT 'new')").arg(generatedKeyType()),
        QStringLiteral("INSERT INTO orders (customer, amount, ordered, note) VALUES ('alpha', 10.5, '2024-01-02', 'n1'),"
                       " ('beta', 20, '2024-02-03', 'n2'), ('gamma', NULL, NULL, NULL)"),
        QStringLiteral("CREATE TABLE loose (name TEXT, qty INT)"),
        QStringLiteral("INSERT INTO loose VALUES ('same', 1), ('same', 1), ('other', 2)"),
    })
        exec(statement);
}

std::unique_ptr<TADOConnection> TestDatabase::connect() const
{
    return DbFixture::connectWith(connectionString());
}

std::unique_ptr<TADOTable> TestDatabase::openTable(TADOConnection *connection, const QString &table) const
{
    return DbFixture::openTable(connection, table);
}

// PostgreSQL names its socket after the port, inside the host's folder: "host=/tmp/a,/tmp/b
// port=5433" gives /tmp/a/.s.PGSQL.5433.
QString serverSocketOf(const QString &address)
{
    PQconninfoOption *options = PQconninfoParse(address.toUtf8().constData(), nullptr);
    if (!options)
        throw std::runtime_error("a malformed server address");
    QString host;
    QString port = QStringLiteral("5432");
    // The array ends at an entry without keyword. Options missing from the string have a null
    // value, and an empty port leaves the default 5432 in place.
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (option->val && qstrcmp(option->keyword, "host") == 0)
            host = QString::fromUtf8(option->val).section(u',', 0, 0);
        else if (option->val && *option->val && qstrcmp(option->keyword, "port") == 0)
            port = QString::fromUtf8(option->val).section(u',', 0, 0);
    }
    PQconninfoFree(options);
    // libpq takes a host beginning with a slash for a socket folder; anything else, a missing host
    // included, is refused.
    if (!host.startsWith(u'/'))
        throw std::runtime_error("the server is not reached over a Unix socket");
    return host + QStringLiteral("/.s.PGSQL.") + port;
}

void execOnServer(const QString &address, const QString &statement)
{
    const ServerSession session(address);
    PQclear(session.run(statement));
}

QVariant scalarOnServer(const QString &address, const QString &statement)
{
    const ServerSession session(address);
    PGresult *result = session.run(statement);
    QVariant value;
    // The text is copied into the QString before PQclear frees it. PQgetvalue gives an empty
    // string for NULL as well, so PQgetisnull has to tell the two apart.
    if (PQntuples(result) > 0 && PQnfields(result) > 0)
        value = PQgetisnull(result, 0, 0) ? QVariant(QMetaType::fromType<QString>()) : QVariant(QString::fromUtf8(PQgetvalue(result, 0, 0)));
    PQclear(result);
    return value;
}

OwnServer::OwnServer(const QString &certificateFolder) : m_certificates(certificateFolder)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    QStringList arguments{QStringLiteral("start"), m_dir.path()};
    if (!m_certificates.isEmpty())
        arguments << QStringLiteral("--tls") << m_certificates;
    // The address is read this once; stop() and start() keep it, so strings built from it stay
    // good over a restart.
    m_address = runServerScript(arguments);
    m_running = true;
}

OwnServer::~OwnServer()
{
    try {
        // Runs before m_dir is destroyed, so the script still finds the folder. As in the
        // databases' destructors, a failure must not leave here.
        runServerScript({QStringLiteral("stop"), m_dir.path()});
    } catch (const std::exception &) {
    }
}

void OwnServer::stop()
{
    // "pause" and not "stop", so that start() can resume the same server from the same folder.
    runServerScript({QStringLiteral("pause"), m_dir.path()});
    m_running = false;
}

void OwnServer::start()
{
    runServerScript({QStringLiteral("resume"), m_dir.path()});
    m_running = true;
}

Standby::Standby(const OwnServer &primary)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    // The copy is taken from the primary over a connection, so the primary must be running at this
    // point.
    m_address = runServerScript({QStringLiteral("standby"), m_dir.path(), primary.folder()});
}

Standby::~Standby()
{
    try {
        runServerScript({QStringLiteral("stop"), m_dir.path()});
    } catch (const std::exception &) {
    }
}

void Standby::promote()
{
    // The address stays the same; what changes is that the server now accepts writes.
    runServerScript({QStringLiteral("promote"), m_dir.path()});
}
