#pragma once

#include "Engine.h"

#include <QSqlQuery>

#include <vector>

struct pg_conn;

// A PostgreSQL server, reached through Qt's driver with a libpq connection
// string as the data source. Every session waits at most the lock wait for
// another session's lock, and its transactions are serializable, so that a
// check and the store it guards see the database as one clerk at a time.
class PostgresEngine final : public Engine
{
public:
    explicit PostgresEngine(const QString &connectionName) : Engine(QStringLiteral("QPSQL"), connectionName) {}
    static bool servesProvider(const QString &provider);

    // Refuses a data source that holds a password. The data source stands in
    // messages as path(), so it never holds one.
    void open(const QString &dataSource) override;
    // A session like the writer's; its snapshots are read-only transactions.
    void openReader(const QString &dataSource) override { open(dataSource); }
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
    void restoreIfLost() override;
    void keepUntilTransactionEnds(QSqlQuery &&query) override;

    // The error text for a failure with this SQLSTATE and the server's message.
    QString storeErrorTextOf(const QString &sqlState, const QString &message) const;

private:
    pg_conn *handle() const;
    bool connectionLost() const;
    bool idleSessionEnded() const;
    void connect();
    void setUpSession();
    void setClerksTimeZone();
    void runStoreStatement(const QString &statement);

    // The driver releases a statement with a statement of its own, which a
    // failed transaction refuses: one refused there waits for the rollback.
    std::vector<QSqlQuery> m_refusedInTransaction;
};

// The libpq connection string as key='value' pairs, from either of libpq's
// forms. Throws EDatabaseError where it is malformed or holds a password.
QString checkedServerAddress(const QString &dataSource);

// The libpq address of a connection string in the program's form
// (Provider=PostgreSQL;Data Source=...), for the tools that write to a
// server. Throws EError where it names another provider, and
// EDatabaseError where it is malformed or holds a password; no message
// repeats the string.
QString serverAddressOf(const QString &connectionString);
