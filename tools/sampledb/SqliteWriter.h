#pragma once

#include "SampleData.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// Fills an empty database file with the two tables, in one transaction with
// the journal off: nobody else sees the file before it is complete.
// Every engine failure throws EDatabaseError with the engine's text.
class SqliteWriter : public SampleSink
{
public:
    explicit SqliteWriter(const QString &path);
    ~SqliteWriter() override;
    SqliteWriter(const SqliteWriter &) = delete;
    SqliteWriter &operator=(const SqliteWriter &) = delete;

    void order(const Order &order) override;
    void detail(const Detail &detail) override;

    // Commits, and leaves the file with an ordinary rollback journal.
    void finish();

private:
    void execute(const char *statement);
    sqlite3_stmt *prepare(const char *statement);
    void check(int result, const char *doing);
    void step(sqlite3_stmt *statement, const char *doing);

    QString m_path;
    sqlite3 *m_database = nullptr;
    sqlite3_stmt *m_insertOrder = nullptr;
    sqlite3_stmt *m_insertDetail = nullptr;
};
