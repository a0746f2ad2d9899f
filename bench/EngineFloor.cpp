/*
 * Reads SQLite tables through the C API into flat per-column arrays. FloorDatabase owns one
 * read-only connection for its lifetime, and each method prepares, steps and finalizes its own
 * statement on it. readTable does the bulk work by passing every cell to copyValue; firstColumn
 * and readBothTables build on it. Table names are placed between double quotes as they come, so
 * they must not contain one.
 */
#include "EngineFloor.h"

#include <cstring>
#include <sqlite3.h>
#include <stdexcept>

namespace bench {

FloorDatabase::FloorDatabase(const std::string &path)
{
    // One thread uses the handle, so no per-call mutex, as in Qt's own driver.
    if (sqlite3_open_v2(path.c_str(), &m_handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the message belongs to
        // it. So the text is copied before the close; a null handle means that not even the handle
        // could be allocated.
        const std::string message = m_handle ? sqlite3_errmsg(m_handle) : "out of memory";
        sqlite3_close(m_handle);
        throw std::runtime_error(path + ": " + message);
    }
}

FloorDatabase::~FloorDatabase()
{
    sqlite3_close(m_handle);
}

static void copyValue(sqlite3_stmt *statement, int index, FloorColumn &column)
{
    const int type = sqlite3_column_type(statement, index);
    // Every cell adds exactly one type and one number, whatever its type, so entry i of both
    // arrays belongs to row i.
    column.types.push_back(uint8_t(type));
    switch (type) {
    case SQLITE_INTEGER:
        column.numbers.push_back(sqlite3_column_int64(statement, index));
        break;
    case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(statement, index);
        int64_t bits;
        // Copies the bit pattern, so the double can be restored exactly; a cast would drop its
        // fraction.
        std::memcpy(&bits, &value, sizeof bits);
        column.numbers.push_back(bits);
        break;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // The pointer is fetched before the length, because fetching text may convert the value
        // and the length must be that of the result.
        const void *data = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_column_text(statement, index))
                                               : sqlite3_column_blob(statement, index);
        column.bytes.append(static_cast<const char *>(data), size_t(sqlite3_column_bytes(statement, index)));
        // Stores where the value ends: "ab" then "cde" give 2 and 5, so the second value is bytes
        // 2 up to 5.
        column.numbers.push_back(int64_t(column.bytes.size()));
        break;
    }
    default:
        // The 0 for a NULL only keeps the arrays in step. It is not an end offset, so the next
        // value's start comes from the last text or blob row before it.
        column.numbers.push_back(0);
    }
}

FloorTable FloorDatabase::readTable(const std::string &table)
{
    const std::string text = "SELECT * FROM \"" + table + "\"";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_handle, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(text + ": " + sqlite3_errmsg(m_handle));
    FloorTable result;
    result.columns.resize(size_t(sqlite3_column_count(statement)));
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        for (size_t i = 0; i < result.columns.size(); ++i)
            copyValue(statement, int(i), result.columns[i]);
        ++result.rows;
    }
    // Finalized before the status check, so that a throw leaves no open statement, which would
    // keep sqlite3_close from closing the handle.
    sqlite3_finalize(statement);
    if (status != SQLITE_DONE)
        throw std::runtime_error(text + ": " + sqlite3_errmsg(m_handle));
    return result;
}

std::vector<int64_t> FloorDatabase::firstColumn(const std::string &table)
{
    FloorTable whole = readTable(table);
    // The numbers are the values themselves only for an integer column; for text they would be end
    // offsets. The whole table is read to get them.
    return whole.columns.empty() ? std::vector<int64_t>{} : std::move(whole.columns.front().numbers);
}

int64_t FloorDatabase::rowCount(const std::string &table)
{
    const std::string text = "SELECT count(*) FROM \"" + table + "\"";
    sqlite3_stmt *count = nullptr;
    if (sqlite3_prepare_v2(m_handle, text.c_str(), -1, &count, nullptr) != SQLITE_OK)
        throw std::runtime_error(text + ": " + sqlite3_errmsg(m_handle));
    // A step that yields no row gives -1, which no real count can be.
    const int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return rows;
}

std::string FloorDatabase::queryPlan(const std::string &statement)
{
    const std::string text = "EXPLAIN QUERY PLAN " + statement;
    sqlite3_stmt *plan = nullptr;
    if (sqlite3_prepare_v2(m_handle, text.c_str(), -1, &plan, nullptr) != SQLITE_OK)
        throw std::runtime_error(text + ": " + sqlite3_errmsg(m_handle));
    std::string steps;
    while (sqlite3_step(plan) == SQLITE_ROW) {
        if (!steps.empty())
            steps += "; ";
        // Column 3 of SQLite's plan output holds the readable description of the step.
        steps += reinterpret_cast<const char *>(sqlite3_column_text(plan, 3));
    }
    sqlite3_finalize(plan);
    return steps;
}

FloorBothTables readBothTables(const std::string &path)
{
    FloorDatabase database(path);
    FloorBothTables tables;
    tables.orders = database.readTable(ordersTableUtf8);
    tables.details = database.readTable(detailsTableUtf8);
    return tables;
}

}  // namespace bench
