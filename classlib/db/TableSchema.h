#pragma once

#include "FieldDef.h"
#include "RowBuffer.h"

#include <QString>
#include <vector>

// What the data components know of a table.
struct TableSchema
{
    QString name;
    std::vector<FieldDef> fields;
    std::vector<int> keyColumns;  // the primary key's columns, in table order
    // The engine's own address of a row (the rowid of the last insert finds
    // the new row). Read as an extra last column where the table has no key;
    // empty where the engine offers none.
    QString rowLocator;
    StorageKind locatorKind = StorageKind::Integer;
    // The database (a standby, a read-only default) or the role lets the
    // table only be read.
    bool readOnly = false;

    bool locatesByRowAddress() const { return keyColumns.empty(); }
    int locatorColumn() const { return locatesByRowAddress() && !rowLocator.isEmpty() ? int(fields.size()) : -1; }
};
