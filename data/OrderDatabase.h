#pragma once

#include <QString>

// The order database as the program speaks to it: where it lies, its two
// tables and the two statements run on them.
namespace OrderDatabase {

inline const QString connectionString = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;"
    "Data Source=C:\\Program Files\\Microsoft Office\\Office\\Samples\\Northwind.mdb;"
    "Persist Security Info=False");

// Where a shop's administrator deployed one (orderdesk/orderdesk.conf in the
// user's configuration folder, else the system's; INI, [Database]
// ConnectionString), its connection string replaces the one above. Throws
// EDatabaseError where the file is there but says no usable string; the
// message never holds the string, which may hold what it must not.
QString connectionStringInUse();
// The configuration file in use; empty where there is none.
QString configurationFile();

inline const QString ordersTable = QStringLiteral("訂貨主檔");
inline const QString detailsTable = QStringLiteral("訂貨明細");
inline const QString orderNoColumn = QStringLiteral("訂單號碼");

inline const QString orderNoParameter = QStringLiteral("OrderNo");

// Whether an order exists: any row back means yes.
inline const QString findOrderLine1 = QStringLiteral("Select * From [訂貨主檔] Where ");
inline const QString findOrderLine2 = QStringLiteral("訂單號碼=:OrderNo");

// An order's detail rows go; the rows affected are the count.
inline const QString removeDetailsLine1 = QStringLiteral("Delete From [訂貨明細] Where ");
inline const QString removeDetailsLine2 = QStringLiteral("訂單號碼=:OrderNo");

}  // namespace OrderDatabase
