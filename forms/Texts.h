#pragma once

#include <QString>

// The windows' own messages to the clerk.
namespace Texts {

inline QString detailsRemoved(int count)
{
    return QStringLiteral("訂貨明細檔中有") + QString::number(count) + QStringLiteral("筆資料已被同步刪除");
}

inline const QString noSuchOrder = QStringLiteral("訂貨主檔中沒有此訂單號碼\uFE50請查証");

}  // namespace Texts
