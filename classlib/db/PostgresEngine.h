#pragma once

#include "Engine.h"

#include <QSqlQuery>

#include <QByteArray>

#include <vector>

struct pg_conn;
struct pg_result;

// A PostgreSQL server, reached through Qt's driver with a libpq connection
// string as the data source. Every session waits at most the lock wait for
// another session's lock, and its transactions are serializable, so that a
// check and the store it guards see the database as one clerk at a time.
class PostgresEngine final : public Engine
{
public:
    explicit PostgresEngine(const QString &connectionName) : Engine(QStringLiteral("QPSQL"), connectionName) {}
    static bool servesProvider(const QString &provider);

    // Refuses a data source that holds a password. Messages name the server
    // and the database (path()), never the rest of the data source.
    void open(const QString &dataSource) override;
    // A session like the writer's; its snapshots are read-only transactions.
    void openReader(const QString &dataSource) override { open(dataSource); }
    // The data source itself: path() names only the server and the database.
    QString readerSource() const override { return m_dataSource; }
    TableSchema describeTable(const QString &table) override;
    std::unique_ptr<RowStream> streamTable(const TableSchema &schema, RowBuffer &buffer) override;
    // A repeatable-read, read-only transaction: the streams read one state of
    // both tables, and nobody waits for it.
    void beginSnapshot() override;
    void endSnapshot() override;
    QString storeErrorText(const QSqlError &error) const override;
    QString statementErrorText(const QSqlError &error, const QString &statement) const override;
    Refusal refusalOf(const QSqlError &error) const override;
    bool inTransaction() override;
    void beginWrite() override;
    void commit() override;
    void rollback() override;

    // Bracket names in double quotes, values read in the cells' forms, the
    // stored row handed back by the statement that stored it.
    const SqlDialect &dialect() const override;
    // Each statement goes once, with its values, as libpq's unnamed
    // statement: nothing prepared outlives it, so a pooler that hands each
    // transaction another server session serves it too.
    StatementResult execute(const QString &statement, const QVariantList &values, const NamedValues &named = {}) override;
    void restoreIfLost() override;

    // A statement sent once. Where it opens a transaction (the store's or
    // the snapshot's begun but not yet sent, or none at all, when it runs
    // in one of its own), the begin and the transaction's settings go in
    // the same round trip. Null with the failure where it failed.
    struct Sent
    {
        pg_result *result = nullptr;
        QString sqlState;
        QString message;
    };
    Sent send(const QString &statement, const QVariantList &values);
    // The transaction a stream reads in where no snapshot is open.
    void beginStreamTransaction();

    // The error text for a failure with this SQLSTATE and the server's message.
    QString storeErrorTextOf(const QString &sqlState, const QString &message) const;

private:
    pg_conn *handle() const;
    bool connectionLost() const;
    bool idleSessionEnded() const;
    void connect();
    void setUpSession();
    QByteArray clerksTimeZoneLiteral() const;
    void runStoreStatement(const QString &statement);
    Sent sendInPipeline(const QByteArray &statement, const QVariantList &values, const QByteArray &begin, bool commit);

    QString m_dataSource;
    // The begin of a transaction not yet sent: it goes with its first statement.
    QByteArray m_waitingBegin;
    // What each transaction sets first, as SET LOCAL does: a session's own
    // settings would not pass a pooler, nor stay with the transaction.
    QByteArray m_transactionSettings;
};

// The libpq connection string as key='value' pairs, from either of libpq's
// forms, with a connect timeout where it gives none and the program's and
// the clerk's names for the server's list of sessions. Throws
// EDatabaseError where it is malformed or holds a password; a string that
// may hold one, however malformed, never reaches libpq, whose complaint
// would repeat it.
QString checkedServerAddress(const QString &dataSource);

struct ServerOptions
{
    QString address;            // as checkedServerAddress
    QString serverAndDatabase;  // what messages name: the server and the database, nothing more
};
ServerOptions checkedServerOptions(const QString &dataSource);

// Seconds libpq waits for a server that does not answer, where the
// connection string says nothing.
constexpr int defaultConnectTimeoutSeconds = 10;

// The libpq address of a connection string in the program's form
// (Provider=PostgreSQL;Data Source=...), for the tools that write to a
// server. Throws EError where it names another provider, and
// EDatabaseError where it is malformed or holds a password; no message
// repeats the string.
QString serverAddressOf(const QString &connectionString);
