#pragma once

#include <QString>
#include <cstdint>
#include <string>

class TADOConnection;
class TADOQuery;
class TADOTable;

// Sets up our data components the way the program's windows do.
namespace bench {

QString connectionStringFor(const std::string &path);
void configureConnection(TADOConnection &connection, const std::string &path);
void configureTable(TADOTable &table, TADOConnection &connection, const QString &tableName);

// The handlers' two statements, each call the handler's whole sequence:
// lines replaced, parameter bound, run.
bool orderExists(TADOQuery &query, int64_t orderNo);
int removeDetails(TADOQuery &query, int64_t orderNo);

}  // namespace bench
