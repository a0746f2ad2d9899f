/*
 * Holds the Chinese texts that the class library shows, as constants for fixed wording and as
 * small functions where values are filled in. The functions only build strings; showing or
 * throwing them is left to the caller. Being inline, each constant is one object shared by all the
 * sources that include it.
 */
#pragma once

#include <QString>

// The class library's own words on screen.
namespace UiTexts {

// The question that aboutDelete promises; the two texts should change together.
inline const QString confirmDelete = QStringLiteral("刪除這筆記錄？");
inline const QString okButton = QStringLiteral("確定");
// The letter after the ampersand is the keyboard mnemonic, so it must differ from the others in
// the same window or menu.
inline const QString yesButton = QStringLiteral("是(&Y)");
inline const QString noButton = QStringLiteral("否(&N)");
inline const QString unknownError = QStringLiteral("發生未預期的錯誤");
inline const QString noDisplay =
    QStringLiteral("orderdesk：連不上圖形顯示器，請在桌面工作階段中執行 (cannot connect to a display: run it in a graphical session)");

// Short names of the navigator buttons; each has a longer description below, under the same
// ending.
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
// Tells the user that the new row goes before the current one, so it must stay in step with what
// inserting does.
inline const QString aboutInsert = QStringLiteral("在目前的記錄之前插入一筆新記錄");
inline const QString aboutDelete = QStringLiteral("刪除目前的記錄，刪除前會先詢問");
inline const QString aboutEdit = QStringLiteral("開始編輯目前的記錄");
inline const QString aboutPost = QStringLiteral("儲存對目前記錄所做的變更");
inline const QString aboutCancel = QStringLiteral("放棄對目前記錄所做的變更");
inline const QString aboutRefresh = QStringLiteral("從資料庫重新讀取記錄");
inline const QString navigatorName = QStringLiteral("記錄導覽列");
// Said once, in the window, when a cell of a read-only database is typed into.
inline const QString databaseReadOnly = QStringLiteral("這個資料庫是唯讀的：可以查看與重新整理，不能修改。");

// For a reference that is not of the form "Form.Component"; the two functions after it are for a
// well-formed one whose form or component is not found.
inline QString badReference(const QString &reference)
{
    return QStringLiteral("元件參照「%1」的格式不對，應為「視窗.元件」").arg(reference);
}

inline QString noSuchForm(const QString &form, const QString &reference)
{
    // Both values go into one arg() call, so a %2 inside the form's name is not taken for a
    // placeholder.
    return QStringLiteral("找不到視窗「%1」，無法解析元件參照「%2」").arg(form, reference);
}

// The component comes first in the parameters but second in the sentence, hence the swapped order
// in arg().
inline QString noSuchComponent(const QString &component, const QString &form)
{
    return QStringLiteral("視窗「%1」上沒有元件「%2」").arg(form, component);
}

// The question ends with quitting the program, so it suits closing, not an ordinary failed store.
// The reason stands in a paragraph of its own.
inline QString discardUnstoredRow(const QString &reason)
{
    return QStringLiteral("有一筆變更無法儲存：\n%1\n\n要放棄這筆變更並結束程式嗎？").arg(reason);
}
inline const QString rowNotStored = QStringLiteral("這筆資料沒有儲存。");

// Matches the rule of TForm::ShowModal(), which refuses a window that is visible already.
inline const QString alreadyModal = QStringLiteral("已顯示的視窗不能再以強制回應方式顯示");

// The find bar, the row position and going to a row.
inline const QString findBarName = QStringLiteral("尋找列");
inline const QString findLabel = QStringLiteral("尋找(&F)：");
inline const QString findAllColumns = QStringLiteral("所有欄位(&A)");
// The keys named here and in the next two texts are plain words and bind nothing; a changed
// shortcut needs its text changed too.
inline const QString findNext = QStringLiteral("下一個 (F3)");
inline const QString findPrevious = QStringLiteral("上一個 (Shift+F3)");
inline const QString findClose = QStringLiteral("關閉尋找列 (Esc)");
inline const QString goToLabel = QStringLiteral("移至第幾筆(&G)：");
// For a forward search that has passed the last row; the next text is its backward counterpart.
inline const QString findWrappedToStart = QStringLiteral("已到結尾，從開頭繼續");
inline const QString findWrappedToEnd = QStringLiteral("已到開頭，從結尾繼續");
inline const QString findSearching = QStringLiteral("尋找中…（Esc 停止）");
// Fits the state that GridSearch reports with waitingForRows: the rows read so far are searched
// and more are coming.
inline const QString findWaitingForRows = QStringLiteral("尋找中，資料還在讀入…（Esc 停止）");
inline const QString findStopped = QStringLiteral("已停止尋找");
inline const QString findMoveRefused = QStringLiteral("找到了，但目前這筆無法儲存，游標留在原處");
inline QString findNothing(const QString &text)
{
    return QStringLiteral("找不到「%1」").arg(text);
}
// Row numbers are shown as passed, so the caller gives them counted from 1. Row 3 of 120 while
// still reading gives "第 3 筆，共 120 筆（筆數仍在增加）".
inline QString rowPosition(int row, int rows, bool growing)
{
    const QString position = QStringLiteral("第 %1 筆，共 %2 筆").arg(row).arg(rows);
    return growing ? position + QStringLiteral("（筆數仍在增加）") : position;
}
// Takes the typed text rather than a number, so that input which is no number can be quoted as
// well.
inline QString noSuchRow(const QString &typed, int rows)
{
    return QStringLiteral("沒有第 %1 筆，請輸入 1 到 %2 之間的數字").arg(typed).arg(rows);
}

// The grid's menu and the export.
inline const QString copyMenu = QStringLiteral("複製(&C)");
inline const QString findMenu = QStringLiteral("尋找(&F)…");
inline const QString goToMenu = QStringLiteral("移至第幾筆(&G)…");
inline const QString exportMenu = QStringLiteral("匯出成 CSV 檔(&E)…");
inline const QString exportCaption = QStringLiteral("匯出成 CSV 檔");
// Qt's file dialogs take the pattern from the parentheses, so a translation must keep "(*.csv)" as
// it is.
inline const QString exportFilter = QStringLiteral("CSV 檔 (*.csv)");
inline const QString cancelButton = QStringLiteral("取消");
inline QString exporting(const QString &path)
{
    return QStringLiteral("正在匯出到「%1」…").arg(path);
}

// A store refused because another user changed or deleted the row meanwhile.
inline QString rowChangedMeanwhile(const QStringList &cells)
{
    // Each entry becomes a line of its own; changedCell() builds lines of this kind.
    return QStringLiteral("這筆資料在讀取之後已被其他使用者變更，您的變更還沒有儲存：\n\n%1\n\n要怎麼做？").arg(cells.join(u'\n'));
}
inline QString changedCell(const QString &field, const QString &mine, const QString &theirs)
{
    return QStringLiteral("%1：您的「%2」，資料庫中的「%3」").arg(field, mine, theirs);
}
// Has no cell list, since a deleted row leaves no values to compare with.
inline const QString rowDeletedMeanwhile =
    QStringLiteral("這筆資料在讀取之後已被其他使用者刪除，您的變更還沒有儲存。\n\n要怎麼做？");
inline const QString storeMine = QStringLiteral("以我的覆蓋(&S)");
inline const QString takeTheirs = QStringLiteral("採用資料庫的(&T)");
inline const QString copyMine = QStringLiteral("複製我的，再採用資料庫的(&C)");
inline const QString addMineAsNew = QStringLiteral("把我的加為新的一筆(&A)");
inline const QString dropMine = QStringLiteral("放棄我的變更(&D)");

}  // namespace UiTexts
