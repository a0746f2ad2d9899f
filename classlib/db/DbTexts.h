/*
 * Builds the sentences shown to the user when a data operation fails, one small inline function
 * per case, with no state and no lookup. Callers pass raw names, paths and values; the functions
 * put names and paths in corner brackets through quoted() and fill the numbered markers. Several
 * texts put a second part after a line break, and Engine::refusal keeps just the first line of an
 * explanation, so the first line has to make sense alone. Larger messages are assembled from
 * smaller ones: fieldValue() makes the pieces that the callers of duplicateRow(), checkFailed()
 * and storeRefused() join and pass in as finished text.
 */
#pragma once

#include <QString>
#include <QStringList>

// What the data components say when something fails, in one place.
namespace DbTexts {

inline QString quoted(const QString &text)
{
    // Brackets inside the text are left as they are, and an empty text still gives a visible empty
    // pair, so a missing name shows up in the message.
    return QStringLiteral("「") + text + QStringLiteral("」");
}

// Connection.
inline QString malformedConnectionString(const QString &text)
{
    return QStringLiteral("連線字串的格式不正確：%1").arg(quoted(text));
}
inline QString missingDataSource()
{
    return QStringLiteral("連線字串沒有指定資料來源（Data Source）。");
}
inline QString dataSourceOutsideItsFolder(const QString &dataSource, const QString &folder)
{
    // Both values go into one arg() call, which fills the markers in a single pass. A path that
    // itself holds "%2" is therefore shown literally; a second chained arg() would replace that
    // part of it.
    return QStringLiteral("資料來源 %1 指到資料夾 %2 之外，不予開啟。").arg(quoted(dataSource), quoted(folder));
}
inline QString unknownProvider(const QString &provider, const QString &path)
{
    return QStringLiteral("不支援資料提供者 %1，無法開啟資料庫 %2。").arg(quoted(provider), quoted(path));
}
inline QString noDriver(const QString &driverName, const QString &driverText)
{
    return QStringLiteral("無法載入資料庫驅動程式 %1：%2").arg(driverName, driverText);
}
inline QString notAFile(const QString &path)
{
    return QStringLiteral("資料庫路徑 %1 不是檔案。").arg(quoted(path));
}
inline QString unreadable(const QString &path, const QString &reason)
{
    return QStringLiteral("無法讀取資料庫檔案 %1：%2").arg(quoted(path), reason);
}
inline QString pathTooLong(const QString &path, int bytes, int limit)
{
    return QStringLiteral("資料庫檔案的路徑 %1 太長（%2 位元組），資料庫引擎只能開啟 %3 位元組以內的路徑。請把檔案移到路徑較短的資料夾。")
        .arg(quoted(path)).arg(bytes).arg(limit);
}
inline QString notADatabase(const QString &path)
{
    return QStringLiteral("檔案 %1 不是資料庫檔案。").arg(quoted(path));
}
// The path as one word of a POSIX shell, whatever it holds.
inline QString shellWord(const QString &text)
{
    // Inside single quotes a POSIX shell treats every character literally except the single quote,
    // so each one closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'. The copy is needed because replace() changes the string it is called on.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}
// Where no database is yet, the two commands that put one there.
inline QString fileAbsent(const QString &path)
{
    // The path appears in two forms: bracketed in the sentence for reading, and as a shell word in
    // the commands, so that a path with spaces can be pasted into a terminal unchanged. The second
    // marker occurs twice and one argument fills both places.
    return QStringLiteral("找不到資料庫檔案 %1。\n要建立範例資料庫，請在終端機執行：\norderdesk-sampledb --out %2\n"
                          "要匯入 Jet 資料庫檔案（.mdb 或 .accdb），請執行：\norderdesk-import 檔案.mdb --out %2")
        .arg(quoted(path), shellWord(path));
}
inline QString jetFile(const QString &path)
{
    // The command names the same path as its input and its output, so the text also has to tell
    // the user that the original is kept under another name.
    return QStringLiteral("檔案 %1 是 Jet 資料庫檔案，本程式無法直接開啟。請在終端機執行下面的命令，把它匯入成本程式的 SQLite 3 "
                          "資料庫（原檔會改名保留在同一個資料夾）：\norderdesk-import %2 --out %2")
        .arg(quoted(path), shellWord(path));
}
inline QString openFailed(const QString &path, const QString &driverText)
{
    return QStringLiteral("無法開啟資料庫檔案 %1：%2").arg(quoted(path), driverText);
}
inline QString passwordInConnectionString()
{
    return QStringLiteral("連線字串中不可含有密碼。請把密碼放在 PostgreSQL 的密碼檔（~/.pgpass，或環境變數 PGPASSFILE 指定的檔案）中，連線字串只寫伺服器、資料庫與使用者。");
}
inline QString malformedServerAddress(const QString &libpqText)
{
    // The libpq text is trimmed because its messages usually end in a line break, which would
    // otherwise leave a blank line at the end.
    return QStringLiteral("資料庫伺服器的連線字串格式不正確：%1").arg(libpqText.trimmed());
}
// The server's libpq's text goes to the details.
inline QString serverUnreachable(const QString &serverAndDatabase)
{
    return QStringLiteral("無法連線到資料庫伺服器 %1。").arg(quoted(serverAndDatabase));
}
inline QString serverAndDatabase(const QString &server, const QString &database)
{
    // Without a database name the server stands alone, so no sentence ends in an empty name. The
    // result carries no brackets; serverUnreachable() adds them around the whole.
    return database.isEmpty() ? server : QStringLiteral("%1 上的資料庫 %2").arg(server, database);
}
inline QString thisMachine()
{
    return QStringLiteral("本機");
}
inline QString notConnected()
{
    return QStringLiteral("資料庫連線尚未開啟。");
}

// Statements and stores.
inline QString statementFailed(const QString &driverText, const QString &statement)
{
    // Statements often hold percent signs, as in LIKE '%1', so the driver's text and the statement
    // must be filled in together in one arg() call.
    return QStringLiteral("SQL 敘述執行失敗：%1\n敘述：%2").arg(driverText, statement);
}
inline QString readOnlyFile(const QString &path)
{
    return QStringLiteral("資料庫檔案 %1 是唯讀的，無法儲存變更。").arg(quoted(path));
}
inline QString fileLocked(const QString &path)
{
    return QStringLiteral("資料庫檔案 %1 正被其他程式鎖定，請稍後再試。").arg(quoted(path));
}
inline QString fileRemoved(const QString &path)
{
    return QStringLiteral("資料庫檔案 %1 已被移走或刪除，變更沒有儲存。").arg(quoted(path));
}
inline QString fileReplaced(const QString &path)
{
    return QStringLiteral("資料庫檔案 %1 在開啟之後已被另一個檔案取代；畫面上仍是原來檔案的資料，沒有存入任何變更。"
                          "按「重新整理」即開啟現在位於此路徑的檔案。").arg(quoted(path));
}
inline QString diskFull(const QString &path)
{
    return QStringLiteral("磁碟已滿，資料庫檔案 %1 無法再寫入，變更沒有儲存。").arg(quoted(path));
}
inline QString notWritable(const QString &path)
{
    return QStringLiteral("無法寫入資料庫檔案 %1 或其所在的資料夾（唯讀或磁碟錯誤），變更沒有儲存。").arg(quoted(path));
}
inline QString damagedFile(const QString &path, const QString &driverText)
{
    return QStringLiteral("資料庫檔案 %1 已損毀，無法讀取：%2").arg(quoted(path), driverText);
}
inline QString serverGone(const QString &dataSource)
{
    return QStringLiteral("與資料庫伺服器 %1 的連線已中斷，這個動作沒有完成，變更沒有儲存。伺服器恢復後再操作一次，程式會自動重新連線。").arg(quoted(dataSource));
}
inline QString changedAtTheSameTime()
{
    return QStringLiteral("其他使用者正好同時變更了相關的資料，您的變更沒有儲存。請再試一次。");
}
inline QString rowsLocked()
{
    return QStringLiteral("資料正被其他使用者鎖定，請稍後再試。");
}
inline QString serverReadOnly()
{
    return QStringLiteral("資料庫伺服器目前只能讀取，無法儲存變更。");
}
inline QString noReadPermission(const QString &table)
{
    return QStringLiteral("您沒有讀取資料表 %1 的權限，無法開啟它。").arg(quoted(table));
}
inline QString noWritePermission()
{
    return QStringLiteral("您沒有修改這些資料的權限，變更沒有儲存。");
}
inline QString serverDiskFull()
{
    return QStringLiteral("資料庫伺服器的磁碟已滿，變更沒有儲存。");
}
inline QString duplicateKey()
{
    return QStringLiteral("已有相同主索引值的資料，變更沒有儲存。");
}
inline QString requiredValueMissing()
{
    return QStringLiteral("必填的欄位沒有值，變更沒有儲存。");
}
inline QString valueOutOfRange()
{
    return QStringLiteral("有欄位的值太長或超出範圍，變更沒有儲存。");
}
inline QString transactionAborted()
{
    return QStringLiteral("先前的錯誤已使這次儲存的交易作廢，變更沒有儲存。");
}
// The engine's words on a line of their own, for the details of the box.
inline QString storeFailed(const QString &driverText)
{
    // The line break matters: a caller that shows the first line alone, as Engine::refusal does,
    // drops the driver's words and keeps a complete sentence.
    return QStringLiteral("資料庫拒絕儲存這筆資料，變更沒有儲存。\n%1").arg(driverText);
}
inline QString statementRefused()
{
    return QStringLiteral("資料庫無法執行這項查詢或操作。");
}
inline QString fieldValue(const QString &field, const QString &text)
{
    // The value is not bracketed, and an empty one is spelled out as blank, because otherwise the
    // phrase would stop after the verb and the user could not tell what was sent.
    return QStringLiteral("%1 為 %2").arg(quoted(field), text.isEmpty() ? QStringLiteral("（空白）") : text);
}
inline QString duplicateRow(const QString &table, const QString &values)
{
    // The values arrive as a list already joined from fieldValue() pieces, so just the table name
    // is bracketed here.
    return QStringLiteral("資料表 %1 中已經有 %2 的資料，不能重複。變更沒有儲存。").arg(quoted(table), values);
}
inline QString requiredFields(const QString &table, const QStringList &fields)
{
    // Empty names are dropped before joining, so {"Name", "", "City"} gives two bracketed names
    // and no stray separator.
    QStringList named;
    for (const QString &field : fields)
        if (!field.isEmpty())
            named << quoted(field);
    // With no usable name left, whether the list was empty or held empty strings, the sentence
    // speaks of required fields in general instead of leaving a gap.
    if (named.isEmpty())
        return QStringLiteral("資料表 %1 有必填的欄位是空白的，請填入後再儲存。變更沒有儲存。").arg(quoted(table));
    return QStringLiteral("資料表 %1 的 %2 不能空白，請填入後再儲存。變更沒有儲存。").arg(quoted(table), named.join(QStringLiteral("、")));
}
inline QString checkFailed(const QString &table, const QString &rule, const QString &values)
{
    // The third marker stands before the second in the sentence. Arguments bind by number and not
    // by position, so the call keeps the order table, rule, values.
    return QStringLiteral("資料表 %1 不接受這些值（%3），因為不符合規則 %2。變更沒有儲存。").arg(quoted(table), quoted(rule), values);
}
inline QString foreignKeyFailed(const QString &table, const QString &values)
{
    // One sentence covers both directions, a reference to a row that does not exist and a row that
    // others still refer to, because Refusal::Kind::ForeignKey does not tell them apart.
    return QStringLiteral("資料表 %1 的這筆資料（%2）參照了不存在的資料，或仍被其他資料參照。變更沒有儲存。").arg(quoted(table), values);
}
inline QString rowChangedByOthers()
{
    return QStringLiteral("這筆資料在讀取之後已被其他使用者變更或刪除，您的變更沒有儲存，資料庫中的資料也沒有被覆蓋。請先重新整理再修改。");
}
inline QString rowGoneBeforeDelete()
{
    return QStringLiteral("這筆資料在讀取之後已被其他使用者變更或刪除，因此沒有刪除任何資料。請先重新整理再試。");
}
inline QString failedAfterCommittedDelete()
{
    // This fits only after the delete has been committed, since it tells the user that the rows
    // are gone and just the display may be stale. For a delete that was rolled back,
    // deleteUndone() says the opposite.
    return QStringLiteral("刪除已經完成並存入資料庫；但之後重新讀取資料時失敗，畫面上的資料可能不是最新的。請稍後按「重新整理」。");
}
inline QString deleteUndone(const QString &cause)
{
    // The cause is a message of its own and goes on a second line, so the first line already
    // answers whether anything was deleted.
    return QStringLiteral("刪除沒有完成，已全部還原，沒有刪除任何資料。\n%1").arg(cause);
}
inline QString keyHasDependentRows(const QString &field, const QString &from, const QString &to, const QString &table, qint64 count)
{
    // The old value and the count each occur twice. The count is turned into a string so that all
    // five arguments fit the multi-string arg(), which never scans the inserted values for
    // markers.
    return QStringLiteral("無法把 %1 從 %2 改成 %3：資料表 %4 中還有 %5 筆資料屬於 %2。變更沒有儲存；請取消這項變更，或先處理那 %5 筆資料。")
        .arg(quoted(field), from, to, quoted(table), QString::number(count));
}
inline QString rowNotLocatable(const QString &table)
{
    return QStringLiteral("資料表 %1 沒有主索引，也沒有可用的資料列位址，無法修改其中的資料。").arg(quoted(table));
}
inline QString noSuchTable(const QString &table)
{
    return QStringLiteral("資料庫中沒有資料表 %1。").arg(quoted(table));
}
inline QString noTableName(const QString &dataSet)
{
    return QStringLiteral("資料集 %1 沒有指定資料表名稱。").arg(quoted(dataSet));
}

// Datasets.
inline QString noConnection(const QString &dataSet)
{
    return QStringLiteral("資料集 %1 沒有指定資料庫連線。").arg(quoted(dataSet));
}
inline QString notActive(const QString &dataSet)
{
    return QStringLiteral("資料集 %1 尚未開啟。").arg(quoted(dataSet));
}
inline QString notEditing(const QString &dataSet)
{
    return QStringLiteral("資料集 %1 不在編輯或新增狀態。").arg(quoted(dataSet));
}
inline QString readOnlyDataSet(const QString &dataSet)
{
    return QStringLiteral("資料集 %1 是唯讀的，無法修改。").arg(quoted(dataSet));
}
inline QString emptyDataSet(const QString &dataSet)
{
    return QStringLiteral("資料集 %1 沒有資料，無法刪除。").arg(quoted(dataSet));
}
inline QString tableNotReadWhole(const QString &table, const QString &reason)
{
    return QStringLiteral("資料表 %1 無法完整讀取，只顯示已讀到的資料列。\n%2").arg(quoted(table), reason);
}
inline QString partlyReadTable(const QString &table)
{
    // Companion to tableNotReadWhole(): that one explains why rows are missing from the display,
    // this one refuses a store or delete on such a table until it is refreshed.
    return QStringLiteral("資料表 %1 沒有完整讀取，不能在其上儲存或刪除資料；請先重新整理。").arg(quoted(table));
}
inline QString noSuchField(const QString &field)
{
    return QStringLiteral("找不到欄位 %1。").arg(quoted(field));
}
inline QString fieldIndexOutOfRange(int index, int count)
{
    // Chaining arg() is harmless here because both values are numbers and cannot contain a marker.
    // The index is shown as it was passed, without adding one.
    return QStringLiteral("欄位編號 %1 超出範圍（共有 %2 個欄位）。").arg(index).arg(count);
}

// Queries.
inline QString noStatement(const QString &query)
{
    return QStringLiteral("查詢 %1 沒有 SQL 敘述。").arg(quoted(query));
}
inline QString noResultSet(const QString &statement)
{
    return QStringLiteral("SQL 敘述沒有傳回資料列：%1").arg(statement);
}
inline QString noSuchParameter(const QString &name)
{
    return QStringLiteral("找不到參數 %1。").arg(quoted(name));
}

// Conversions.
inline QString notAnInteger(const QString &field, const QString &text)
{
    return QStringLiteral("欄位 %1 需要整數，%2 不是有效的整數。").arg(quoted(field), quoted(text));
}
inline QString integerOutOfRange(const QString &field, const QString &text)
{
    return QStringLiteral("欄位 %1 的值 %2 超出整數的範圍。").arg(quoted(field), quoted(text));
}
inline QString notANumber(const QString &field, const QString &text)
{
    return QStringLiteral("欄位 %1 需要數值，%2 不是有效的數值。").arg(quoted(field), quoted(text));
}
inline QString notADate(const QString &field, const QString &text)
{
    // The expected form is written into the sentence, so it must stay in step with what the date
    // conversion accepts; notADateTime() states its own form in the same way.
    return QStringLiteral("欄位 %1 需要日期（年-月-日），%2 不是有效的日期。").arg(quoted(field), quoted(text));
}
inline QString notADateTime(const QString &field, const QString &text)
{
    return QStringLiteral("欄位 %1 需要日期時間（年-月-日 時:分:秒），%2 不是有效的日期時間。").arg(quoted(field), quoted(text));
}
inline QString notABoolean(const QString &field, const QString &text)
{
    return QStringLiteral("欄位 %1 需要是或否，%2 不是有效的值。").arg(quoted(field), quoted(text));
}
// A text of any length quoted by its start, so that a message stays short.
inline QString excerpt(const QString &text)
{
    // The limit counts UTF-16 units, not visible characters.
    constexpr qsizetype shown = 30;
    if (text.size() <= shown)
        return text;
    // A high surrogate in the last place kept would lose its partner, so the cut moves one unit
    // back. With 29 letters followed by an emoji, 31 units in all, the result is the 29 letters
    // and an ellipsis; 31 plain letters give 30 and an ellipsis. The index is valid because
    // shorter texts have already returned.
    return text.left(text[shown - 1].isHighSurrogate() ? shown - 1 : shown) + QChar(0x2026);
}
inline QString textTooLong(const QString &field, const QString &text, int size)
{
    // The text is shortened before it is bracketed, so the closing bracket survives. The size goes
    // in as a string to keep all three values in one pass.
    return QStringLiteral("欄位 %1 最多只能有 %3 個字元，%2 太長了。").arg(quoted(field), quoted(excerpt(text)), QString::number(size));
}
inline QString invalidCharacters(const QString &field)
{
    return QStringLiteral("欄位 %1 的文字含有無效的字元（不成對的代理字元），無法儲存。").arg(quoted(field));
}
inline QString emptyAsInteger(const QString &field)
{
    return QStringLiteral("欄位 %1 是空的，無法當作整數使用。").arg(quoted(field));
}
inline QString notConvertible(const QString &field, const QString &text)
{
    return QStringLiteral("欄位 %1 的值 %2 無法轉換成這個欄位的型別。").arg(quoted(field), quoted(text));
}

// Export to a file.
inline QString exportNotCreated(const QString &path, const QString &reason)
{
    return QStringLiteral("無法建立檔案 %1：%2").arg(quoted(path), reason);
}
inline QString exportNotWritten(const QString &path, const QString &reason)
{
    // The sentence promises that no file is left behind, so it suits a caller that has discarded
    // its partial output.
    return QStringLiteral("無法寫入檔案 %1，沒有留下任何檔案：%2").arg(quoted(path), reason);
}

// A store refused before its statement ran (the file locked, say): which
// row, and why.
inline QString storeRefused(const QString &table, const QString &values, const QString &cause)
{
    // The cause is a finished sentence placed after the colon; Engine::refusal passes just the
    // first line of its explanation here, which keeps the message in one piece.
    return QStringLiteral("資料表 %1 的這筆資料（%2）沒有儲存：%3").arg(quoted(table), values, cause);
}

}  // namespace DbTexts
