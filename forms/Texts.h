#pragma once

#include <QString>
#include <QStringList>

// The windows' own messages to the clerk.
namespace Texts {

inline QString detailsRemoved(int count)
{
    return QStringLiteral("訂貨明細檔中有") + QString::number(count) + QStringLiteral("筆資料已被同步刪除");
}

// What a screen reader calls the windows; the captions say only Form1 and Form2.
inline const QString ordersWindowName = QStringLiteral("訂貨主檔");
inline const QString detailsWindowName = QStringLiteral("訂貨明細");
inline const QString ordersGridName = QStringLiteral("訂貨主檔的訂單");
inline const QString detailsGridName = QStringLiteral("所有訂單的訂貨明細");

inline const QString noSuchOrder = QStringLiteral("訂貨主檔中沒有此訂單號碼\uFE50請查証");

// After "資料庫中沒有資料表「…」。": what the database holds, and the import that
// renames a clerk's own tables; databasePath is the file as a shell word,
// empty on a server.
inline QString orderTablesMissing(const QStringList &held, const QString &databasePath)
{
    const QString tables = held.isEmpty() ? QStringLiteral("這個資料庫中沒有任何資料表。")
                                          : QStringLiteral("這個資料庫中的資料表：%1。").arg(held.join(QStringLiteral("、")));
    const QString to = databasePath.isEmpty() ? QStringLiteral("--to 與設定檔相同的連線字串") : QStringLiteral("--out ") + databasePath;
    return tables
           + QStringLiteral("若訂單在名稱不同的資料表中，請先把這個資料庫移到別處，再從原來的 Jet 檔重新匯入，"
                            "把那兩個資料表改成本程式的名稱（原名換成它們在 Jet 檔中的名稱）：\n"
                            "orderdesk-import 原來的Jet檔.mdb %1 --rename 原名=訂貨主檔 --rename 原名=訂貨明細")
                 .arg(to);
}

}  // namespace Texts
