// Another program at the file while orderdesk streams its rows:
//   --store   a second copy's store of an order (open, edit, post), its
//             post's milliseconds on stdout; exit code 1 where refused
//   --floor   the plain C read of both tables into nothing, its
//             milliseconds on stdout
#include "BenchSupport.h"

#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <iostream>
#include <sqlite3.h>

namespace {

int store(const std::string &path)
{
    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    connection.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + QString::fromStdString(path));
    TADOTable orders(nullptr, QStringLiteral("ADOTable1"));
    orders.setConnection(&connection);
    orders.setTableName(OrderDatabase::ordersTable);
    orders.setCursorType(TCursorType::ctStatic);
    try {
        orders.Open();
        orders.moveTo(7);
        orders.Edit();
        // A value of its own each time, so that every run stores.
        orders.FieldByName(QStringLiteral("收貨人"))->setAsString(QStringLiteral("店員 %1").arg(QDateTime::currentMSecsSinceEpoch()));
        const auto begin = bench::Clock::now();
        orders.Post();
        std::cout << bench::secondsSince(begin) * 1000 << '\n';
        return 0;
    } catch (const EError &error) {
        std::cout << "refused: " << error.message().toStdString() << '\n';
        return 1;
    }
}

// Every cell is asked for, as a reader must, and nothing is kept.
int floorRead(const std::string &path)
{
    const auto begin = bench::Clock::now();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 1;
    long long sink = 0;
    for (const char *sql : {"SELECT * FROM \"訂貨主檔\"", "SELECT * FROM \"訂貨明細\""}) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < columns; ++column) {
                switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER: sink += sqlite3_column_int64(statement, column); break;
                case SQLITE_FLOAT: sink += (long long)sqlite3_column_double(statement, column); break;
                case SQLITE_TEXT: sink += sqlite3_column_bytes(statement, column); sqlite3_column_text(statement, column); break;
                case SQLITE_BLOB: sink += sqlite3_column_bytes(statement, column); sqlite3_column_blob(statement, column); break;
                default: break;
                }
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    std::cout << bench::secondsSince(begin) * 1000 << '\n';
    return sink == 42 ? 3 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const std::string path = bench::textOption(argc, argv, "db");
    bool storeMode = false, floorMode = false;
    for (int i = 1; i < argc; ++i) {
        storeMode = storeMode || std::string(argv[i]) == "--store";
        floorMode = floorMode || std::string(argv[i]) == "--floor";
    }
    if (path.empty() || storeMode == floorMode) {
        std::cerr << "usage: bench_second_copy --db FILE (--store | --floor)\n";
        return 2;
    }
    return storeMode ? store(path) : floorRead(path);
}
