#pragma once

#include "ImportTarget.h"
#include "JetSource.h"

#include <QString>
#include <QTextStream>
#include <vector>

// What became of one source table.
struct TableOutcome
{
    QString name;        // as imported
    QString sourceName;  // as the file names it
    qint64 declaredRows = 0;
    qint64 rowsRead = 0;
    qint64 rowsWritten = 0;
    QString keysLeftBehind;          // why its key and indexes were not carried over
    qint64 negativeZerosLost = 0;    // -0 stored as 0

    bool complete() const { return rowsRead == declaredRows && rowsWritten == rowsRead; }
    // Imported, but not all of it as the file has it.
    bool leftBehind() const { return !keysLeftBehind.isEmpty() || negativeZerosLost > 0; }
};

// Rows done of rows, table by table, on one line of a terminal.
class Progress
{
public:
    Progress(bool onTerminal, FILE *standardError);
    void startTable(const QString &name, qint64 rows);
    void rowsDone(qint64 rows);
    void endTable();

private:
    void show();

    bool m_onTerminal;
    QTextStream m_out;
    QString m_table;
    qint64 m_total = 0;
    qint64 m_done = 0;
};

// Copies every table of source into target, indexes after rows; does not
// commit. Throws EError where a table or value cannot be carried over.
std::vector<TableOutcome> importTables(JetSource &source, ImportTarget &target, Progress &progress);

// Names each index in the target apart from every table and other index:
// the table's name and the file's, numbered on where that is taken.
void nameIndexes(std::vector<TableDesign *> tables);

// The closing table: per source table the rows read and written and whether
// they agree; then what was left behind, the linked tables, which are not
// imported, and the relationships, which are listed but not enforced.
void printSummary(QTextStream &out, const std::vector<TableOutcome> &outcomes, const QStringList &linkedTables,
                  const std::vector<Relationship> &relationships);
