/*
 * Drives the data components with the program's own settings and statements so that they can be
 * timed. The configure functions prepare a connection and then a table on it. orderExists and
 * removeDetails load their two-line statement into the caller's query through setStatement,
 * replacing whatever it held. timeCommittedDeletes hooks removeDetails into the orders table's
 * delete events and checks each result.
 */
#include "OurComponents.h"

#include "BenchSupport.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "WriteStep.h"
#include "OrderDatabase.h"

namespace {

void setStatement(TADOQuery &query, const QString &first, const QString &second, int64_t orderNo)
{
    query.Close();
    query.SQL()->Clear();
    query.SQL()->Add(first);
    query.SQL()->Add(second);
    // The order number is narrowed to 32 bits here, so it must fit in them.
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

CallTimings timeCommittedDeletes(TADOTable &orders, TADOQuery &query, int calls, const std::map<int64_t, int> &counts,
                                 std::mt19937 &random)
{
    CallTimings timings;
    int64_t savedOrderNo = 0;
    int removed = 0;
    // Saved before the delete, while the order is still the current row; AfterDelete then uses it
    // to find the details.
    orders.BeforeDelete = [&](TDataSet *) { savedOrderNo = orders.Fields()[0]->AsInteger(); };
    orders.AfterDelete = [&](TDataSet *) {
        removed = removeDetails(query, savedOrderNo);
        const UserWait wait;
    };
    for (int call = 0; call < calls; ++call) {
        orders.First();
        // Starting from the first row, a step of 0 to count - 1 can reach every remaining order.
        // The table needs at least as many orders as calls, since each call removes one.
        orders.MoveBy(int(std::uniform_int_distribution<int>(0, orders.RecordCount() - 1)(random)));
        const int64_t orderNo = orders.Fields()[0]->AsInteger();
        const auto begin = Clock::now();
        orders.Delete();
        timings.seconds.push_back(secondsSince(begin));
        timings.rows += removed;
        const auto expected = counts.find(orderNo);
        // A call is wrong if the handler saw another order or removed an unexpected number of
        // details. An order missing from counts is expected to have none.
        timings.wrong += savedOrderNo != orderNo || removed != (expected == counts.end() ? 0 : expected->second);
    }
    // The handlers refer to local variables of this function, so they must be gone before it
    // returns.
    orders.BeforeDelete = nullptr;
    orders.AfterDelete = nullptr;
    return timings;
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
