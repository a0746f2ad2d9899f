#pragma once

#include "SampleData.h"

#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Fills an empty database file with the two tables, in one transaction with
// the journal off: nobody else sees the file before it is complete.
// Every engine failure throws EDatabaseError with the engine's text.
class SqliteWriter : public SampleSink
{
public:
    explicit SqliteWriter(const QString &path);

    void order(const Order &order) override;
    void detail(const Detail &detail) override;

    // Commits, and leaves the file with an ordinary rollback journal.
    void finish();

private:
    void execute(const char *statement);
    sqlite3_stmt *prepare(const char *statement);
    void check(int result, const char *doing);
    void step(sqlite3_stmt *statement, const char *doing);

    struct CloseDatabase { void operator()(sqlite3 *database) const; };
    struct FinalizeStatement { void operator()(sqlite3_stmt *statement) const; };
    using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

    QString m_path;
    // Declared first, so it is closed after the statements even when the constructor throws.
    std::unique_ptr<sqlite3, CloseDatabase> m_database;
    Statement m_insertOrder;
    Statement m_insertDetail;
};
