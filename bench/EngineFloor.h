#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

// The engine's floor: what reading a whole table costs when every value is
// stepped through with the SQLite C API and copied into plain vectors, with
// no conversion and no per-value object.
namespace bench {

struct FloorColumn
{
    std::vector<uint8_t> types;    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    std::vector<int64_t> numbers;  // the integer, the double's bits, or the end of the bytes
    std::string bytes;             // text and blob values, back to back
};

struct FloorTable
{
    std::vector<FloorColumn> columns;
    size_t rows = 0;
};

class FloorDatabase
{
public:
    explicit FloorDatabase(const std::string &path);  // read-only; throws std::runtime_error
    ~FloorDatabase();
    FloorDatabase(const FloorDatabase &) = delete;
    FloorDatabase &operator=(const FloorDatabase &) = delete;

    FloorTable readTable(const std::string &table);  // SELECT * of the table, whole
    int64_t rowCount(const std::string &table);
    std::vector<int64_t> firstColumn(const std::string &table);
    // SQLite's plan for a statement, one line per step ("SEARCH ... USING INDEX ...").
    std::string queryPlan(const std::string &statement);

private:
    sqlite3 *m_handle = nullptr;
};

// Opens the file and reads the two tables; the time is spent inside.
struct FloorBothTables
{
    FloorTable orders;
    FloorTable details;
};
FloorBothTables readBothTables(const std::string &path);

inline const std::string ordersTableUtf8 = "訂貨主檔";
inline const std::string detailsTableUtf8 = "訂貨明細";

}  // namespace bench
