#pragma once

class TADOTable;

// Opens one of the program's two tables as its window loads. A Jet file
// imported under a clerk's own table names opens without them: then the
// error names the tables the database does hold and the import that
// renames them.
void openOrderTable(TADOTable *table);
