/*
 * Fetches both tables over one libpq connection, each with a single query whose full result is
 * held in memory, then copied column by column. Any failure releases the result and the connection
 * before throwing.
 */
#include "PqFloor.h"

#include "EngineFloor.h"

#include <libpq-fe.h>
#include <stdexcept>

namespace bench {

std::vector<PqFloorTable> readBothTablesOverLibpq(const std::string &address)
{
    PGconn *connection = PQconnectdb(address.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        // Copied first, because PQfinish frees the text libpq returned.
        const std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        throw std::runtime_error(message);
    }
    std::vector<PqFloorTable> tables;
    for (const std::string &name : {ordersTableUtf8, detailsTableUtf8}) {
        PGresult *result = PQexec(connection, ("SELECT * FROM \"" + name + "\"").c_str());
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            const std::string message = PQresultErrorMessage(result);
            PQclear(result);
            PQfinish(connection);
            throw std::runtime_error(message);
        }
        PqFloorTable table;
        table.rows = size_t(PQntuples(result));
        table.columns.resize(size_t(PQnfields(result)));
        // Values are joined without separators or stored lengths, and a NULL adds no bytes, so
        // single cells cannot be recovered from a column.
        for (int row = 0; row < PQntuples(result); ++row) {
            for (int column = 0; column < PQnfields(result); ++column)
                table.columns[size_t(column)].append(PQgetvalue(result, row, column), size_t(PQgetlength(result, row, column)));
        }
        // PQgetvalue points into the result, so it is cleared only after every value has been
        // copied.
        PQclear(result);
        tables.push_back(std::move(table));
    }
    PQfinish(connection);
    return tables;
}

}  // namespace bench
