#pragma once

#include "ImportTarget.h"

#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// The declared type of a column in an SQLite file, read back by the
// program's data components as the column's field (see fieldDefOf).
QString sqliteDeclaredType(const ColumnDesign &column);

// Fills an empty SQLite file, in one transaction with the journal off:
// nobody sees the file before it is complete, and a failed import throws
// the file away rather than rolling back.
class SqliteTarget final : public ImportTarget
{
public:
    // shownAs names the file in messages: the path is a temporary one.
    SqliteTarget(const QString &path, const QString &shownAs);
    ~SqliteTarget() override;

    void createTable(const TableDesign &table) override;
    void insertRows(const RowBatch &rows) override;
    void createIndexes(const TableDesign &table) override;
    qint64 rowCount(const QString &table) override;
    bool keepsNegativeZero() const override { return false; }
    void commit() override;

private:
    sqlite3_stmt *prepareInsert(const TableDesign &table, int rows);
    void bindRow(sqlite3_stmt *statement, int firstParameter, const RowBatch &rows, size_t row);
    void step(sqlite3_stmt *statement);
    void execute(const QString &statement);
    void check(int result, const QString &doing);

    QString m_shownAs;
    sqlite3 *m_database = nullptr;
    sqlite3_stmt *m_insert = nullptr;      // one row
    sqlite3_stmt *m_insertMany = nullptr;  // m_manyRows rows
    int m_manyRows = 0;
    QString m_table;
};
