#pragma once

#include <QString>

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

}  // namespace Texts
