#include "ImportStatements.h"

#include "StatementText.h"

#include <QStringList>

QString quotedName(const QString &name)
{
    return doubleQuotedName(name);
}

QString keyColumns(const TableDesign &table, const std::vector<int> &columns, const std::vector<bool> &descending)
{
    QStringList names;
    for (size_t index = 0; index < columns.size(); ++index) {
        QString name = quotedName(table.columns[size_t(columns[index])].name);
        if (index < descending.size() && descending[index])
            name += QStringLiteral(" DESC");
        names << name;
    }
    return names.join(QStringLiteral(", "));
}

QString createIndexStatement(const TableDesign &table, const IndexDesign &index)
{
    return QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
        .arg(index.unique ? QStringLiteral("UNIQUE ") : QString(), quotedName(index.storedName.isEmpty() ? table.name + QLatin1Char('_') + index.name : index.storedName),
             quotedName(table.name), keyColumns(table, index.columns, index.descending));
}
