#pragma once

#include <QString>
#include <string>

class TADOConnection;
class TADOTable;

// Sets up our data components the way the program's windows do.
namespace bench {

QString connectionStringFor(const std::string &path);
void configureConnection(TADOConnection &connection, const std::string &path);
void configureTable(TADOTable &table, TADOConnection &connection, const QString &tableName);

}  // namespace bench
