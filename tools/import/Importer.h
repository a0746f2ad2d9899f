#pragma once

#include "ImportTarget.h"
#include "JetSource.h"

#include <QString>
#include <QTextStream>
#include <vector>

// What became of one source table.
struct TableOutcome
{
    QString name;
    qint64 declaredRows = 0;
    qint64 rowsRead = 0;
    qint64 rowsWritten = 0;

    bool complete() const { return rowsRead == declaredRows && rowsWritten == rowsRead; }
};

// Rows done of rows, table by table, on one line of a terminal.
class Progress
{
public:
    explicit Progress(bool onTerminal);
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

// The closing table: per source table the rows read and written and whether
// they agree, then the relationships, which are listed but not enforced.
void printSummary(QTextStream &out, const std::vector<TableOutcome> &outcomes, const std::vector<Relationship> &relationships);
