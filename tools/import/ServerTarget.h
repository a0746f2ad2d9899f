#pragma once

#include "ImportTarget.h"

#include <QByteArray>
#include <QString>

struct pg_conn;

// The column type on a PostgreSQL server, read back by the program's data
// components as the column's field (see fieldDefOf).
QString serverColumnType(const ColumnDesign &column);

// Fills new tables on a database server, in one transaction, each table's
// rows by COPY: nobody sees them before the commit, and a failed import
// leaves nothing behind. Refuses a table that is already there.
class ServerTarget final : public ImportTarget
{
public:
    // The connection string in the program's form, Provider=PostgreSQL.
    explicit ServerTarget(const QString &connectionString);
    ~ServerTarget() override;

    void createTable(const TableDesign &table) override;
    void insertRows(const RowBatch &rows) override;
    void createIndexes(const TableDesign &table) override;
    qint64 rowCount(const QString &table) override;
    bool keepsNegativeZero() const override { return true; }
    void commit() override;

private:
    void execute(const QString &statement);
    void flushRows();
    void endCopy();
    [[noreturn]] void fail(const QString &doing);

    pg_conn *m_connection = nullptr;
    QString m_table;
    QByteArray m_rows;
    bool m_copying = false;
};
