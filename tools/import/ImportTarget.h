#pragma once

#include "ImportDesign.h"

#include <QString>
#include <vector>

// Where imported tables go. Everything happens in one transaction that only
// commit() makes visible; a target destroyed before that leaves nothing.
// Every failure throws EError (EDatabaseError with the engine's text).
class ImportTarget
{
public:
    virtual ~ImportTarget() = default;

    // Creates the table with its columns and primary key; rows follow.
    virtual void createTable(const TableDesign &table) = 0;
    // Rows of the table created last, each one cell per column.
    virtual void insertRows(const RowBatch &rows) = 0;
    // The table's other indexes, after its rows.
    virtual void createIndexes(const TableDesign &table) = 0;
    virtual qint64 rowCount(const QString &table) = 0;
    // Whether a double -0 reads back as -0 (SQLite stores it as the integer 0).
    virtual bool keepsNegativeZero() const = 0;
    virtual void commit() = 0;
};
