#pragma once

#include <QString>

// The class library's own words on screen.
namespace UiTexts {

inline const QString confirmDelete = QStringLiteral("刪除這筆記錄？");
inline const QString okButton = QStringLiteral("確定");
inline const QString yesButton = QStringLiteral("是(&Y)");
inline const QString noButton = QStringLiteral("否(&N)");
inline const QString unknownError = QStringLiteral("發生未預期的錯誤");
inline const QString noDisplay =
    QStringLiteral("orderdesk：連不上圖形顯示器，請在桌面工作階段中執行 (cannot connect to a display: run it in a graphical session)");

inline const QString hintFirst = QStringLiteral("第一筆");
inline const QString hintPrior = QStringLiteral("上一筆");
inline const QString hintNext = QStringLiteral("下一筆");
inline const QString hintLast = QStringLiteral("最後一筆");
inline const QString hintInsert = QStringLiteral("新增");
inline const QString hintDelete = QStringLiteral("刪除");
inline const QString hintEdit = QStringLiteral("編輯");
inline const QString hintPost = QStringLiteral("儲存");
inline const QString hintCancel = QStringLiteral("取消");
inline const QString hintRefresh = QStringLiteral("重新整理");

// What a screen reader says of each navigator button beyond its name.
inline const QString aboutFirst = QStringLiteral("移到第一筆記錄");
inline const QString aboutPrior = QStringLiteral("移到上一筆記錄");
inline const QString aboutNext = QStringLiteral("移到下一筆記錄");
inline const QString aboutLast = QStringLiteral("移到最後一筆記錄");
inline const QString aboutInsert = QStringLiteral("在目前的記錄之前插入一筆新記錄");
inline const QString aboutDelete = QStringLiteral("刪除目前的記錄，刪除前會先詢問");
inline const QString aboutEdit = QStringLiteral("開始編輯目前的記錄");
inline const QString aboutPost = QStringLiteral("儲存對目前記錄所做的變更");
inline const QString aboutCancel = QStringLiteral("放棄對目前記錄所做的變更");
inline const QString aboutRefresh = QStringLiteral("從資料庫重新讀取記錄");
inline const QString navigatorName = QStringLiteral("記錄導覽列");
// Said once, in the window, when a cell of a read-only database is typed into.
inline const QString databaseReadOnly = QStringLiteral("這個資料庫是唯讀的：可以查看與重新整理，不能修改。");

inline QString badReference(const QString &reference)
{
    return QStringLiteral("元件參照「%1」的格式不對，應為「視窗.元件」").arg(reference);
}

inline QString noSuchForm(const QString &form, const QString &reference)
{
    return QStringLiteral("找不到視窗「%1」，無法解析元件參照「%2」").arg(form, reference);
}

inline QString noSuchComponent(const QString &component, const QString &form)
{
    return QStringLiteral("視窗「%1」上沒有元件「%2」").arg(form, component);
}

inline QString discardUnstoredRow(const QString &reason)
{
    return QStringLiteral("有一筆變更無法儲存：\n%1\n\n要放棄這筆變更並結束程式嗎？").arg(reason);
}
inline const QString rowNotStored = QStringLiteral("這筆資料沒有儲存。");

inline const QString alreadyModal = QStringLiteral("已顯示的視窗不能再以強制回應方式顯示");

}  // namespace UiTexts
