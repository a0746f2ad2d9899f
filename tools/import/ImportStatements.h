#pragma once

#include "ImportDesign.h"

#include <QString>
#include <vector>

// The statements every target engine writes alike, in standard SQL.
QString quotedName(const QString &name);
// The columns by name, each "DESC" where descending says so.
QString keyColumns(const TableDesign &table, const std::vector<int> &columns, const std::vector<bool> &descending = {});
// Index names are the file's, not the table's: the table's name keeps them apart.
QString createIndexStatement(const TableDesign &table, const IndexDesign &index);
