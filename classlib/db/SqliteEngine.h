#pragma once

#include "Engine.h"

struct sqlite3;

// The embedded engine: one SQLite file, opened in place, never created.
class SqliteEngine final : public Engine
{
public:
    explicit SqliteEngine(const QString &connectionName) : Engine(QStringLiteral("QSQLITE"), connectionName) {}
    ~SqliteEngine() override;
    static bool servesProvider(const QString &provider);
    // The longest path of a database file the engine opens, in bytes with
    // its links resolved: its journal's name beside it must fit too.
    static int maxPathBytes();

    // A writable file in a folder the program may write, on a local file
    // system, is opened with the write-ahead log, so that a reader's
    // snapshot keeps no writer out; elsewhere (a read-only medium or
    // folder, a network file system, whose locks the log cannot rely on)
    // with the file's own journal. Every commit is synced either way.
    void open(const QString &path) override;
    void openReader(const QString &path) override;
    const SqlDialect &dialect() const override;
    bool readersBlockWriters() const override { return !m_writeAheadLog; }
    bool writeAheadLog() const { return m_writeAheadLog; }
    // Whether the log may be used for a file at path (see open).
    static bool writeAheadLogSafeFor(const QString &path);
    // For tests of the rollback journal on a local disk, as on a network
    // file system: no file opened from now on takes the log.
    static void setWriteAheadLogAllowed(bool allowed);
    TableSchema describeTable(const QString &table) override;
    std::unique_ptr<RowStream> streamTable(const TableSchema &schema, RowBuffer &buffer) override;
    // A read transaction, taken at once: with the rollback journal another
    // program's commit waits for its end (up to its busy timeout), with the
    // log it goes on beside it.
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
    void openSession(const QString &path, bool readOnly);
    void useWriteAheadLog();
    void leaveAsOneFile();
    QString journalMode();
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
    bool m_writeAheadLog = false;
    bool m_writer = false;
};
