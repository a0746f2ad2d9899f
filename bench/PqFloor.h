#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The server's floor: what reading a whole table costs over libpq alone,
// one query, every value copied out of the result into plain vectors.
namespace bench {

struct PqFloorTable
{
    size_t rows = 0;
    std::vector<std::string> columns;  // each column's values back to back
};

// Connects to the libpq address and reads both tables in one run; throws
// std::runtime_error with libpq's message.
std::vector<PqFloorTable> readBothTablesOverLibpq(const std::string &address);

}  // namespace bench
