#include "Importer.h"

#include <cstdio>

Progress::Progress(bool onTerminal) : m_onTerminal(onTerminal), m_out(stderr) {}

void Progress::startTable(const QString &name, qint64 rows)
{
    m_table = name;
    m_total = rows;
    m_done = 0;
    show();
}

void Progress::rowDone()
{
    if (++m_done % 4096 == 0)
        show();
}

void Progress::endTable()
{
    show();
    if (m_onTerminal)
        m_out << '\n';
    m_out.flush();
}

void Progress::show()
{
    if (!m_onTerminal)
        return;
    m_out << "\r\033[K" << m_table << ": " << m_done << " of " << m_total << " rows";
    m_out.flush();
}

std::vector<TableOutcome> importTables(JetSource &source, ImportTarget &target, Progress &progress)
{
    std::vector<TableOutcome> outcomes;
    for (const SourceTable &table : source.tables()) {
        TableOutcome outcome{table.design.name, table.declaredRows};
        progress.startTable(table.design.name, table.declaredRows);
        target.createTable(table.design);
        outcome.rowsRead = source.readRows(table, [&](const std::vector<Cell> &row) {
            target.insertRow(row);
            progress.rowDone();
        });
        target.createIndexes(table.design);
        outcome.rowsWritten = target.rowCount(table.design.name);
        progress.endTable();
        outcomes.push_back(outcome);
    }
    return outcomes;
}

namespace {

QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - int(text.toUcs4().size())), QLatin1Char(' '));
}

}  // namespace

void printSummary(QTextStream &out, const std::vector<TableOutcome> &outcomes, const std::vector<Relationship> &relationships)
{
    int width = 5;
    for (const TableOutcome &outcome : outcomes)
        width = std::max(width, int(outcome.name.toUcs4().size()));
    out << padded(QStringLiteral("table"), width) << "  in file  rows read  rows written  equal\n";
    for (const TableOutcome &outcome : outcomes) {
        out << padded(outcome.name, width) << "  " << qSetFieldWidth(7) << outcome.declaredRows << qSetFieldWidth(0)
            << "  " << qSetFieldWidth(9) << outcome.rowsRead << qSetFieldWidth(0) << "  " << qSetFieldWidth(12)
            << outcome.rowsWritten << qSetFieldWidth(0) << "  " << (outcome.complete() ? "yes" : "NO") << '\n';
    }
    if (relationships.empty())
        return;
    out << "relationships (listed, not enforced):\n";
    for (const Relationship &relationship : relationships) {
        out << "  " << relationship.name << ": " << relationship.table << " (" << relationship.columns.join(QStringLiteral(", "))
            << ") -> " << relationship.referencedTable << " (" << relationship.referencedColumns.join(QStringLiteral(", "))
            << ")\n";
    }
}
