#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"

namespace bench {

QString connectionStringFor(const std::string &path)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Persist Security Info=False")
        .arg(QString::fromStdString(path));
}

void configureConnection(TADOConnection &connection, const std::string &path)
{
    connection.setConnectionString(connectionStringFor(path));
    connection.setLoginPrompt(false);
    connection.setMode(TConnectMode::cmShareDenyNone);
}

void configureTable(TADOTable &table, TADOConnection &connection, const QString &tableName)
{
    table.setConnection(&connection);
    table.setTableName(tableName);
    table.setCursorType(TCursorType::ctStatic);
}

}  // namespace bench
