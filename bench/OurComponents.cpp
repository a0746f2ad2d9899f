#include "OurComponents.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "OrderDatabase.h"

namespace {

void setStatement(TADOQuery &query, const QString &first, const QString &second, int64_t orderNo)
{
    query.Close();
    query.SQL()->Clear();
    query.SQL()->Add(first);
    query.SQL()->Add(second);
    query.ParamByName(OrderDatabase::orderNoParameter)->setValue(qint32(orderNo));
}

}  // namespace

namespace bench {

bool orderExists(TADOQuery &query, int64_t orderNo)
{
    setStatement(query, OrderDatabase::findOrderLine1, OrderDatabase::findOrderLine2, orderNo);
    query.Open();
    return !query.IsEmpty();
}

int removeDetails(TADOQuery &query, int64_t orderNo)
{
    setStatement(query, OrderDatabase::removeDetailsLine1, OrderDatabase::removeDetailsLine2, orderNo);
    query.ExecSQL();
    return query.RowsAffected();
}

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
