#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

class TADOConnection;
class TADOTable;

// One empty database for one test, on the engine the test's row names:
// "sqlite", a file in a temporary folder, or "postgresql", a schema of its
// own on the suite's test server (ORDERDESK_TEST_PG, a libpq connection
// string, set by scripts/pgserver.sh). Statements are run and checked over
// the engine's own C library, so the fixture shares no code with what it
// tests. Failures throw std::runtime_error with the engine's message.
class TestDatabase
{
public:
    static QStringList engines();
    // "pooler": the suite's server behind its connection pooler in
    // transaction mode (ORDERDESK_TEST_POOLER), a database of its own.
    static const QString pooler;
    // Why an engine cannot be tested here; empty where it can.
    static QString unavailable(const QString &engine);
    // A test's global data: one row, "engine", for each engine.
    static void addEngineRows(bool behindThePoolerToo = false);
    // The engine of the global row the current case runs in.
    static QString currentEngine();
    static bool onServer() { return currentEngine() != QLatin1String("sqlite"); }
    static bool behindPooler() { return currentEngine() == pooler; }
    static std::unique_ptr<TestDatabase> create(const QString &engine);
    // For a test's init(): a database on the current row's engine, or null
    // with the case skipped, saying why, where that engine cannot be tested.
    static std::unique_ptr<TestDatabase> forCurrentCase();
    virtual ~TestDatabase();

    virtual QString connectionString() const = 0;
    virtual void exec(const QString &statement) const = 0;
    // The first column of the first row as text; a null QVariant for NULL,
    // an invalid one where there is no row.
    virtual QVariant scalar(const QString &statement) const = 0;
    // The column type that holds bytes.
    virtual QString binaryType() const = 0;
    // An integer key the engine numbers itself where an insert leaves it out.
    virtual QString generatedKeyType() const = 0;
    // The orders table (key "id", numbered by the engine) and a table
    // without key, three rows each.
    void createSample() const;
    // A connection string to the same database through which every store
    // is refused as on a read-only file or server.
    virtual QString readOnlyConnectionString() const = 0;

    // Another session that holds the write lock on the table's rows until
    // it is destroyed, as another clerk's unfinished store would.
    class Lock
    {
    public:
        virtual ~Lock() = default;
    };
    virtual std::unique_ptr<Lock> holdWriteLock(const QString &table) const = 0;
    // Another session's statements, in one transaction of their own; false
    // where the engine refused them (then nothing of them stays).
    virtual bool execAsOtherSession(const QStringList &statements) const = 0;

    std::unique_ptr<TADOConnection> connect() const;
    std::unique_ptr<TADOTable> openTable(TADOConnection *connection, const QString &table) const;
};

// A PostgreSQL server of a test's own, for faults the suite's server must
// not see (stopped, restarted) and for TLS; started and stopped by
// scripts/pgserver.sh. The destructor stops it whatever happened.
class OwnServer
{
public:
    // With a certificate folder, it also listens over TLS on a loopback port.
    explicit OwnServer(const QString &certificateFolder = {});
    ~OwnServer();
    const QString &address() const { return m_address; }  // a libpq connection string
    QString folder() const { return m_dir.path(); }
    void stop();
    void start();

private:
    QTemporaryDir m_dir;
    QString m_certificates;
    QString m_address;
    bool m_running = false;
};

// Runs statements on a server as another session would, over libpq.
void execOnServer(const QString &address, const QString &statement);
// A hot standby of an own server, streaming from it (pg_basebackup -R),
// until it is promoted; stopped and removed by the destructor.
class Standby
{
public:
    explicit Standby(const OwnServer &primary);
    ~Standby();
    const QString &address() const { return m_address; }
    QString folder() const { return m_dir.path(); }
    void promote();

private:
    QTemporaryDir m_dir;
    QString m_address;
};

// The Unix socket a libpq connection string's first host and port name.
QString serverSocketOf(const QString &address);
QVariant scalarOnServer(const QString &address, const QString &statement);
