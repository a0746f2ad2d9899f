#pragma once

#include "ImportDesign.h"

#include <QString>
#include <vector>

// The statements every target engine writes alike, in standard SQL.
QString quotedName(const QString &name);
// The columns by name, each "DESC" where descending says so.
QString keyColumns(const TableDesign &table, const std::vector<int> &columns, const std::vector<bool> &descending = {});
// An index under its stored name, else the table's name and the file's.
QString createIndexStatement(const TableDesign &table, const IndexDesign &index);
