#pragma once

#include "SqliteEngine.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

class TADOConnection;
class TADOTable;

// Files opened while it lives keep the rollback journal, as on a network
// file system, where the program leaves the write-ahead log alone.
struct RollbackJournalOnly
{
    RollbackJournalOnly() { SqliteEngine::setWriteAheadLogAllowed(false); }
    ~RollbackJournalOnly() { SqliteEngine::setWriteAheadLogAllowed(true); }
    RollbackJournalOnly(const RollbackJournalOnly &) = delete;
    RollbackJournalOnly &operator=(const RollbackJournalOnly &) = delete;
};

// A temporary folder of SQLite files for one test. Files are built and
// checked with SQLite's own C API, so the fixture shares no code with what
// it tests. Failures throw std::runtime_error with SQLite's message.
class DbFixture
{
public:
    DbFixture();

    QString path(const QString &file = QStringLiteral("test.db")) const;
    // Creates the file (or adds to it) by running the statements.
    QString create(const QStringList &statements, const QString &file = QStringLiteral("test.db")) const;
    // The orders table (key "id") and a table without key, three rows each.
    QString createSample(const QString &file = QStringLiteral("test.db")) const;

    // Runs one statement on its own connection, as another program would.
    static void exec(const QString &path, const QString &statement);
    // The first column of the first row; an invalid QVariant where none.
    static QVariant scalar(const QString &path, const QString &statement);
    static QString connectionString(const QString &path);

    std::unique_ptr<TADOConnection> connect(const QString &path) const;
    // The windows' settings: no login prompt; a static cursor.
    static std::unique_ptr<TADOConnection> connectWith(const QString &connectionString);
    static std::unique_ptr<TADOTable> openTable(TADOConnection *connection, const QString &table);

private:
    QTemporaryDir m_dir;
};
