#pragma once

#include "Engine.h"

struct sqlite3;

// The embedded engine: one SQLite file, opened in place, never created.
class SqliteEngine final : public Engine
{
public:
    explicit SqliteEngine(const QString &connectionName) : Engine(QStringLiteral("QSQLITE"), connectionName) {}
    static bool servesProvider(const QString &provider);
    // The longest path of a database file the engine opens, in bytes with
    // its links resolved: its journal's name beside it must fit too.
    static int maxPathBytes();

    void open(const QString &path) override;
    TableSchema describeTable(const QString &table) override;
    std::unique_ptr<RowStream> streamTable(const TableSchema &schema, RowBuffer &buffer) override;
    // A deferred transaction: the snapshot is taken at the first read, and
    // with the rollback journal another program's commit waits for its end
    // (up to its busy timeout).
    void beginSnapshot() override;
    void endSnapshot() override;
    QString storeErrorText(const QSqlError &error) const override;
    FileAtPath fileAtPath() const override;
    Refusal refusalOf(const QSqlError &error) const override;
    bool inTransaction() override;
    void beginWrite() override;
    void commit() override;
    void rollback() override;

private:
    void runStoreStatement(const QString &statement);
    void rememberFileIdentity(const QString &path);
    static void checkFile(const QString &path);
    static void checkPathLength(const QString &path);
    void checkReadable(const QString &path);
    static QString openFailureText(const QString &path, const QSqlError &error);
    std::vector<FieldDef> readColumns(const QString &table);
    static std::vector<int> keyColumnsOf(const std::vector<FieldDef> &fields);
    QString rowLocatorOf(const QString &table, const std::vector<FieldDef> &fields);
    sqlite3 *handle() const;
    void runSnapshotStatement(const QString &statement);

    // The opened file, by device and inode: a file put at the path since
    // (renamed over it, say) has others.
    quint64 m_device = 0;
    quint64 m_inode = 0;
};
