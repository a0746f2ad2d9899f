/*
 * Creates an order table and a detail table in a PostgreSQL test database, then writes that
 * database's connection string to an INI file, so that a program reading its settings there works
 * on the same rows the test holds.
 */
#include "ServerOrders.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

std::unique_ptr<TestDatabase> ordersOnServer()
{
    auto db = TestDatabase::create(QStringLiteral("postgresql"));
    // The details' key is the pair of order and product, so an order can list a product only once.
    db->exec(QStringLiteral(
        "CREATE TABLE \"訂貨主檔\" (\"訂單號碼\" INTEGER PRIMARY KEY, \"客戶編號\" VARCHAR(5), \"訂單日期\" TIMESTAMP,"
        " \"運費\" NUMERIC(19,4), \"收貨人\" VARCHAR(40));"
        "CREATE TABLE \"訂貨明細\" (\"訂單號碼\" INTEGER NOT NULL, \"產品編號\" INTEGER NOT NULL, \"單價\" NUMERIC(19,4),"
        " \"數量\" INTEGER, \"折扣\" REAL, PRIMARY KEY (\"訂單號碼\", \"產品編號\"));"
        "INSERT INTO \"訂貨主檔\" VALUES (10248, 'VINET', '1996-07-04', 32.38, '陳大文'), (10249, 'TOMSP', '1996-07-05', 11.61, '林美玲'),"
        " (10250, 'HANAR', '1996-07-08', 65.83, '王小明');"
        "INSERT INTO \"訂貨明細\" VALUES (10248, 11, 14, 12, 0), (10248, 42, 9.8, 10, 0), (10248, 72, 34.8, 5, 0),"
        " (10249, 14, 18.6, 9, 0), (10249, 51, 42.4, 40, 0)"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/orderdesk");
    QDir().mkpath(folder);
    QSettings configuration(folder + QStringLiteral("/orderdesk.conf"), QSettings::IniFormat);
    configuration.setValue(QStringLiteral("Database/ConnectionString"), db->connectionString());
    // Written out before returning, so a program started next finds the value.
    configuration.sync();
    return db;
}
