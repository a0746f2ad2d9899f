#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// Per-call times of a statement, with the rows it reported and how many calls
// gave a wrong answer.
struct CallTimings
{
    std::vector<double> seconds;
    long long rows = 0;
    long wrong = 0;
};

// What the clerk waits for between confirming a delete and the count
// message: the orders table's Delete of the current row, whose AfterDelete
// runs the removal as the handler does and commits as the message box does.
// Each call deletes a different order; counts holds each order's details.
CallTimings timeCommittedDeletes(TADOTable &orders, TADOQuery &query, int calls, const std::map<int64_t, int> &counts,
                                 std::mt19937 &random);

}  // namespace bench
