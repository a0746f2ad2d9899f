/*
 * Runs four data-driven tests on SQLite files: text typed into each kind of field, a row whose
 * text is not valid UTF-8, odd table and column names, and long paths. Qt Test calls init() before
 * each data row, so a case starts from a new file and cannot see what an earlier one stored. The
 * first three tests work through a data set and then examine the file with a separate SqliteFile,
 * so the components' own view is not taken as proof of what was stored. Each test records its
 * outcome before comparing it, so a failing comparison still leaves its line in the report.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"
#include "ReliabilitySupport.h"
#include "SqliteEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <ctime>

// Whatever a clerk types into a cell either comes back from the file exactly
// as the field holds it, or is refused with a message naming the field (and,
// refused while typing, quoting plain text as typed) while the row keeps its edit;
// nothing else in the file changes either way.

namespace {

// How far the text got: through Post, stopped by the field's setAsString, or accepted by the field
// and stopped by Post.
enum class Expect { Stored, RefusedWhileTyping, RefusedAtStore };

const QString table = QStringLiteral("typed");

// Row 1 is the one edited. Row 2 holds the key that the duplicate case collides with, and the
// table "other" is the target of the SQL fragments. The last column has no declared type on
// purpose.
const QStringList schema = {
    QStringLiteral("CREATE TABLE typed (\"編號\" INTEGER PRIMARY KEY, \"整數\" INTEGER, \"大整數\" BIGINT,"
                   " \"金額\" CURRENCY, \"比率\" REAL, \"代號\" TEXT(5), \"備註\" TEXT, \"日期\" DATE,"
                   " \"時間\" DATETIME, \"是否\" BOOLEAN, \"必填\" TEXT NOT NULL, \"無型別\")"),
    QStringLiteral("INSERT INTO typed VALUES (1, 7, 70, 1.5, 0.25, 'AB', '原來的備註', '2024-01-02',"
                   " '2024-01-02 03:04:05', 1, '有', NULL)"),
    QStringLiteral("INSERT INTO typed VALUES (2, 8, 80, 2.5, 0.5, 'CD', 'second', '2024-02-03',"
                   " '2024-02-03 04:05:06', 0, '有', NULL)"),
    QStringLiteral("CREATE TABLE other (name TEXT, qty INTEGER)"),
    QStringLiteral("INSERT INTO other VALUES ('untouched', 1), ('also untouched', 2)"),
};

// Keeps the report readable: the text of 1,048,576 characters appears as "1048576 characters",
// while 40 or fewer are shown whole.
QString describe(const QString &text)
{
    if (text.size() > 40)
        return QStringLiteral("%1 characters").arg(text.size());
    return text;
}

// Text the message can quote as it was typed; other text it may describe or
// quote as the field read it (full-width digits as ASCII ones).
bool isPrintableAscii(const QString &text)
{
    // The range runs from space to tilde, so one NUL or full-width digit makes the whole text fail
    // the test.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

// Puts SQLite's storage class before the value, so the report tells "integer 42" from "text 42".
QString readBack(SqliteFile &file, const QString &column)
{
    const QString where = QStringLiteral(" FROM typed WHERE \"編號\" = 1");
    const QString type = file.text(QStringLiteral("SELECT typeof(\"%1\")").arg(column) + where);
    if (type == QLatin1String("null"))
        return QStringLiteral("NULL");
    return QStringLiteral("%1 %2").arg(type, describe(file.text(QStringLiteral("SELECT \"%1\"").arg(column) + where)));
}

}  // namespace

class BadInputTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<DbFixture> m_fixture;
    // The current case's file, made anew by init(). The long path test moves it away from here.
    QString m_path;

    // The file as it must be after storing `value` into row 1's column:
    // a copy of the original changed through a connection of its own.
    QString expectedDump(const QString &column, const QVariant &value)
    {
        // Built from the same statements as the file under test, so the two dumps can differ only
        // by what was stored.
        const QString reference = m_fixture->create(schema, QStringLiteral("reference.db"));
        SqliteFile file(reference);
        // The value is bound, so quotes, NULs and parameter markers in it cannot alter the
        // statement. Only the column name becomes part of the SQL.
        file.execBound(QStringLiteral("UPDATE typed SET \"%1\" = ? WHERE \"編號\" = 1").arg(column), value);
        return file.dump();
    }

private Q_SLOTS:
    // Times of the local clock's gaps are typed in New York's zone.
    void initTestCase()
    {
        // New York skips 02:00 to 03:00 on 2024-03-10 and repeats 01:00 to 02:00 on 2024-11-03.
        // tzset() makes the C library take up the changed variable.
        qputenv("TZ", "America/New_York");
        tzset();
        Outcomes::begin(QStringLiteral("badinput"));
    }

    void init()
    {
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create(schema);
    }

    // Qt Test calls this after a failed case too.
    void cleanup() { m_fixture.reset(); }

    void typedTextIsStoredExactlyOrRefusedNamingTheField_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Expect>("expect");
        QTest::addColumn<QVariant>("stored");  // invalid: NULL

        // The value is what the file must hold, which can differ from the typed text: "1,000" in
        // the currency column must arrive as the number 1000.
        const auto stored = [](const char *tag, const char *column, const QString &typed, const QVariant &value) {
            QTest::newRow(tag) << QString::fromUtf8(column) << typed << Expect::Stored << value;
        };
        // Refusal by the field is the default. Only the empty required text and the duplicate key
        // pass RefusedAtStore, since those texts are valid for their fields and break a rule of
        // the table.
        const auto refused = [](const char *tag, const char *column, const QString &typed, Expect where = Expect::RefusedWhileTyping) {
            QTest::newRow(tag) << QString::fromUtf8(column) << typed << where << QVariant();
        };
        const auto text = [](const char *utf8) { return QString::fromUtf8(utf8); };
        // 1,048,576 characters of three UTF-8 bytes each, so the file holds 3,145,728 bytes for
        // it.
        const QString megabyte = QString(1 << 20, u'字');
        // QStringLiteral takes its length from the array, so the text goes on past the NUL and has
        // 12 characters. Conversion from a plain char pointer would stop after "a".
        const QString controls = QStringLiteral("a\0b\tc\rd\ne\x01\x1b\x7f");

        // Nothing typed, or only spaces, means NULL in a number column. Text columns differ: there
        // spaces are kept as they are.
        stored("integer: empty", "整數", {}, {});
        stored("integer: spaces only", "整數", text("   "), {});
        refused("integer: letters", "整數", text("abc"));
        refused("integer: digits then letters", "整數", text("12abc"));
        refused("integer: a fraction", "整數", text("1.5"));
        refused("integer: an exponent", "整數", text("1e3"));
        // Full-width digits count as digits. The superscript and circled ones below must not,
        // although Unicode gives them digit values as well.
        stored("integer: full-width digits", "整數", text("１０２４８"), qlonglong(10248));
        stored("integer: full-width minus, ideographic spaces", "整數", text("　－４２　"), qlonglong(-42));
        refused("integer: superscript digit", "整數", text("10²"));
        refused("integer: circled digit", "整數", text("①"));
        stored("integer: negative", "整數", text("-42"), qlonglong(-42));
        stored("integer: spaces around", "整數", text(" 42 "), qlonglong(42));
        // SQLite itself would hold 64 bits in this column, so the 32-bit range is the field's own
        // rule. Both ends are tried along with the first number beyond each.
        stored("integer: 32-bit maximum", "整數", text("2147483647"), qlonglong(2147483647));
        stored("integer: 32-bit minimum", "整數", text("-2147483648"), qlonglong(-2147483648LL));
        refused("integer: past 32 bits", "整數", text("2147483648"));
        refused("integer: below 32 bits", "整數", text("-2147483649"));
        refused("integer: past 64 bits", "整數", text("9223372036854775808"));
        // Starts with a valid number, so a conversion that stopped at the first bad character
        // would store 1.
        refused("integer: SQL fragment", "整數", text("1; DROP TABLE other"));
        // A NUL is not blank: it must be refused, not taken for an empty cell and stored as NULL.
        refused("integer: NUL", "整數", QString(1, QChar(0)));
        stored("large integer: 64-bit maximum", "大整數", text("9223372036854775807"), qlonglong(9223372036854775807LL));
        // The minimum comes from numeric_limits because C++ reads the minus sign apart from the
        // digits, and 9223372036854775808 alone does not fit the type.
        stored("large integer: 64-bit minimum", "大整數", text("-9223372036854775808"), qlonglong(std::numeric_limits<qint64>::min()));
        refused("large integer: past 64 bits", "大整數", text("9223372036854775808"));
        refused("large integer: far past 64 bits", "大整數", text("99999999999999999999999"));
        refused("large integer: Chinese numeral", "大整數", text("一百"));

        stored("currency: empty", "金額", {}, {});
        stored("currency: cents", "金額", text("12.34"), 12.34);
        stored("currency: negative", "金額", text("-0.01"), -0.01);
        refused("currency: letters", "金額", text("abc"));
        // A comma is accepted only where it separates thousands: "1,000" is 1000, while "1,5" is
        // refused and becomes neither 1.5 nor 15.
        stored("currency: thousands separator", "金額", text("1,000"), 1000.0);
        refused("currency: decimal comma", "金額", text("1,5"));
        stored("currency: full-width point and separator", "金額", text("１，２３４．５６"), 1234.56);
        refused("currency: a currency sign", "金額", text("$5"));
        // The largest double is about 1.8e308, so this would turn into infinity, which is refused
        // below when typed as a word.
        refused("currency: past the double range", "金額", text("1e309"));
        refused("currency: NaN", "金額", text("NaN"));
        refused("currency: infinity", "金額", text("inf"));
        stored("float: large", "比率", text("1e308"), 1e308);
        stored("float: tiny negative", "比率", text("-2.5e-308"), -2.5e-308);
        refused("float: two points", "比率", text("1.2.3"));

        // SQLite does not enforce the 5 in TEXT(5), so the field has to.
        stored("sized text: at the limit", "代號", text("ABCDE"), text("ABCDE"));
        refused("sized text: one past the limit", "代號", text("ABCDEF"));
        stored("sized text: Chinese at the limit", "代號", text("臺北市信義"), text("臺北市信義"));
        refused("sized text: Chinese past the limit", "代號", text("臺北市信義區"));
        // Each of these takes two UTF-16 units, so the text has a QString size of 10 and still
        // fits. The limit counts characters, not units.
        stored("sized text: five characters outside the basic plane", "代號", text("😀🀄𠀋𪚥🎉"), text("😀🀄𠀋𪚥🎉"));
        refused("sized text: six characters outside the basic plane", "代號", text("😀🀄𠀋𪚥🎉🎊"));
        stored("sized text: spaces only", "代號", text("   "), text("   "));
        stored("sized text: full-width letters stay as typed", "代號", text("ＡＢ１２Ｃ"), text("ＡＢ１２Ｃ"));
        // Empty text is stored as NULL, not as a string of length zero.
        stored("sized text: empty", "代號", {}, {});
        stored("text: 1 MB", "備註", megabyte, megabyte);
        stored("text: quotes", "備註", text("O'Brien said \"hi\" ''"), text("O'Brien said \"hi\" ''"));
        stored("text: SQL fragment", "備註", text("'); DELETE FROM other; --"), text("'); DELETE FROM other; --"));
        stored("text: parameter markers", "備註", text(":OrderNo ? ?1 @x $y"), text(":OrderNo ? ?1 @x $y"));
        stored("text: NUL and control characters", "備註", controls, controls);
        stored("text: Traditional Chinese", "備註", text("訂貨主檔中沒有此訂單號碼﹐請查証"), text("訂貨主檔中沒有此訂單號碼﹐請查証"));
        stored("text: emoji sequence", "備註", text("👩‍👩‍👧‍👦 𠀋"), text("👩‍👩‍👧‍👦 𠀋"));
        // Half of a surrogate pair has no UTF-8 form, so it could not come back from the file as
        // typed.
        refused("text: unpaired surrogate", "備註", QString(1, QChar(0xD800)));
        // Empty becomes NULL, which the field accepts and the column's NOT NULL rejects at Post. A
        // single space is a value and passes.
        refused("required text: empty", "必填", {}, Expect::RefusedAtStore);
        stored("required text: spaces only", "必填", text(" "), text(" "));
        // A valid integer, so typing succeeds; the clash with row 2 shows only at Post.
        refused("key: another row's key", "編號", text("2"), Expect::RefusedAtStore);

        stored("date: leap day", "日期", text("2024-02-29"), text("2024-02-29"));
        // Other spellings are stored in the ISO form, with zeros filled in: "2024/3/5" becomes
        // "2024-03-05".
        stored("date: slashes", "日期", text("2024/3/5"), text("2024-03-05"));
        stored("date: full-width digits and slashes", "日期", text("２０２４／３／５"), text("2024-03-05"));
        refused("date: full-width, no leap day", "日期", text("２０２３－０２－２９"));
        refused("date: no leap day", "日期", text("2023-02-29"));
        refused("date: February 30", "日期", text("2026-02-30"));
        refused("date: month 13", "日期", text("2024-13-01"));
        refused("date: month 0", "日期", text("2024-00-10"));
        refused("date: a word", "日期", text("yesterday"));
        refused("date: SQL fragment", "日期", text("2024-01-01'; --"));
        stored("date and time: full", "時間", text("2024-01-02 13:14:15"), text("2024-01-02 13:14:15"));
        stored("date and time: milliseconds", "時間", text("2024-01-02 13:14:15.005"), text("2024-01-02 13:14:15.005"));
        // A date without a time is stored as midnight, with the time written out.
        stored("date and time: date alone", "時間", text("2024-01-02"), text("2024-01-02 00:00:00"));
        stored("date and time: full-width", "時間", text("２０２４－０１－０２　１３：１４：１５"), text("2024-01-02 13:14:15"));
        refused("date and time: hour 24", "時間", text("2024-01-02 24:00:00"));
        refused("date and time: hour 25, no seconds", "時間", text("2026-01-05 25:00"));
        refused("date and time: minute 61", "時間", text("2024-01-02 10:61"));
        refused("date and time: three parts", "時間", text("2024-01-02 10:00 PM"));

        // This local time never occurred, so a conversion through the local zone could shift it by
        // an hour. The text must be stored unchanged, as must the time below, which occurred
        // twice.
        stored("date and time: in the local daylight-saving gap (New York)", "時間", text("2024-03-10 02:30:00"), text("2024-03-10 02:30:00"));
        stored("date and time: in the local repeated hour (New York)", "時間", text("2024-11-03 01:30:00"), text("2024-11-03 01:30:00"));

        // SQLite converts nothing in a column without a type, so the file shows which type the
        // field chose: integer for whole numbers that fit 64 bits, floating point for other
        // numbers, and text for the rest.
        stored("no declared type: a whole number", "無型別", text("10248"), qlonglong(10248));
        stored("no declared type: full-width digits", "無型別", text("１０２４８"), qlonglong(10248));
        stored("no declared type: a fraction", "無型別", text("1.5"), 1.5);
        // The value decides, not the spelling: 3.0e+5 is whole, so it is stored as the integer
        // 300000.
        stored("no declared type: an exponent, whole", "無型別", text("3.0e+5"), qlonglong(300000));
        // One more than the 64-bit maximum, so it falls back to a double. Being 2 to the power 63,
        // it is represented exactly.
        stored("no declared type: past 64 bits", "無型別", text("9223372036854775808"), 9223372036854775808.0);
        stored("no declared type: words", "無型別", text("A-10248"), text("A-10248"));
        // The space must not be dropped as a separator, which would give 12.
        stored("no declared type: a space between digits", "無型別", text("1 2"), text("1 2"));

        // Words for yes and no are stored as the integers 1 and 0.
        stored("boolean: yes", "是否", text("yes"), qlonglong(1));
        stored("boolean: Chinese no", "是否", text("否"), qlonglong(0));
        refused("boolean: maybe", "是否", text("maybe"));
        refused("boolean: 2", "是否", text("2"));
    }

    void typedTextIsStoredExactlyOrRefusedNamingTheField()
    {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(Expect, expect);
        QFETCH(QVariant, stored);
        // The temporary SqliteFile is gone at the end of this statement, before the data set opens
        // the file.
        const QString before = SqliteFile(m_path).dump();
        auto connection = m_fixture->connect(m_path);
        auto dataSet = m_fixture->openTable(connection.get(), table);
        TField *field = dataSet->FieldByName(column);
        dataSet->Edit();
        // Taken before typing, for the check at the end that a refused text left the field alone.
        const QVariant original = field->Value();

        // Names the step about to run and moves on each time a call returns, so after an exception
        // it tells which call threw. "ABCDEF" in the five-character column throws in setAsString
        // and leaves RefusedWhileTyping. Key "2" gets past that, Post throws, and RefusedAtStore
        // stays.
        Expect happened = Expect::RefusedWhileTyping;
        QString message;
        try {
            field->setAsString(typed);
            happened = Expect::RefusedAtStore;
            dataSet->Post();
            happened = Expect::Stored;
        } catch (const EConvertError &error) {
            message = error.message();
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        const bool refused = happened != Expect::Stored;
        // The data set stays open while the file is read, because its state after a refusal is
        // checked further down.
        SqliteFile file(m_path);
        const QString outcome = refused
            ? QStringLiteral("refused %1: %2").arg(happened == Expect::RefusedAtStore ? QStringLiteral("at the store") : QStringLiteral("while typing"), Outcomes::brief(message))
            : QStringLiteral("stored; read back: %1").arg(readBack(file, column));
        const QString after = file.dump();
        // The whole dump is compared, so a change to row 2 or to the table "other" fails the case
        // as well. After a refusal the file must equal its earlier dump.
        const bool sameFile = after == (refused ? before : expectedDump(column, stored));
        Outcomes::record(QStringLiteral("Bad input"), QString::fromUtf8(QTest::currentDataTag()), outcome);

        QCOMPARE(happened, expect);
        QVERIFY2(sameFile, "the file differs from what the case stores");
        if (!refused)
            return;
        // The clerk must be able to tell from the message which cell is meant, whichever step
        // refused it.
        QVERIFY2(message.contains(column), qPrintable(message));
        // The quotation is looked for without the surrounding spaces. For "1.5" in the integer
        // column the message must contain 1.5.
        if (happened == Expect::RefusedWhileTyping && isPrintableAscii(typed))
            QVERIFY2(message.contains(typed.trimmed()), qPrintable(message));
        // A refusal must not end the edit. Refused by Post, the row still counts as modified, so
        // the clerk's entry is not lost; refused while typing, the field keeps its former value.
        QCOMPARE(dataSet->State(), TDataSetState::dsEdit);
        if (happened == Expect::RefusedAtStore)
            QVERIFY(dataSet->Modified());
        else
            QCOMPARE(field->Value(), original);
    }

    void aRowHoldingTextThatIsNotUtf8CanStillBeStored_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::newRow("text not UTF-8 in the file: another cell of its row changed") << QStringLiteral("整數") << QStringLiteral("9");
        QTest::newRow("text not UTF-8 in the file: that cell replaced") << QStringLiteral("備註") << QStringLiteral("mended");
    }

    void aRowHoldingTextThatIsNotUtf8CanStillBeStored()
    {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        // C3 opens a two-byte sequence that 28, the bracket, cannot complete, and FF occurs
        // nowhere in UTF-8. The bytes match the hex literal in the UPDATE below.
        const QByteArray invalid("A\xC3(\xFF", 4);
        // The cast makes SQLite keep the bytes as text without checking them. This happens before
        // the data set opens, so it reads the damaged row.
        SqliteFile(m_path).exec(QStringLiteral("UPDATE typed SET \"備註\" = CAST(x'41C328FF' AS TEXT) WHERE \"編號\" = 1"));
        auto connection = m_fixture->connect(m_path);
        auto dataSet = m_fixture->openTable(connection.get(), table);
        QString message;
        try {
            // No Edit() comes first, so the case also relies on the assignment itself putting the
            // row into edit.
            dataSet->FieldByName(column)->setAsString(typed);
            dataSet->Post();
        } catch (const EError &error) {
            message = error.message();
        }
        SqliteFile file(m_path);
        const QString where = QStringLiteral(" FROM typed WHERE \"編號\" = 1");
        // Read as raw bytes, since decoding to a QString would replace the invalid ones and hide
        // whether they survived.
        const QByteArray note = file.bytes(QStringLiteral("SELECT \"備註\"") + where);
        const QString stored = file.text(QStringLiteral("SELECT \"%1\"").arg(column) + where);
        // When only the integer changes, the text cell must keep its four bytes. Writing back a
        // decoded copy of it would fail here.
        const bool noteAsExpected = column == QStringLiteral("備註") ? note == typed.toUtf8() : note == invalid;
        Outcomes::record(QStringLiteral("Bad input"), QString::fromUtf8(QTest::currentDataTag()),
                         message.isEmpty() ? QStringLiteral("stored; the cell read back: %1; the bytes of the text cell %2")
                                                 .arg(stored, noteAsExpected ? QStringLiteral("as they must be") : QStringLiteral("WRONG"))
                                           : QStringLiteral("refused: ") + Outcomes::brief(message));
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(stored, typed);
        QVERIFY(noteAsExpected);
    }

    void anyNameTheEngineAllowsWorks_data()
    {
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QString>("columnName");
        // SQLite accepts double quotes, square brackets and backquotes around names, so each
        // appears inside a name, together with a dot, spaces and a piece of SQL.
        const QStringList columns{QStringLiteral("\"quoted\""), QStringLiteral("[x]"), QStringLiteral("a.b"), QStringLiteral("`b`"),
                                  QStringLiteral("say \"hi\""), QStringLiteral(" x; DROP TABLE other; --"), QStringLiteral("[a] \"b\" `c`")};
        for (const QString &column : columns)
            QTest::newRow(qPrintable(QStringLiteral("a column named %1").arg(column))) << QStringLiteral("odd") << column;
        QTest::newRow("a table named t.[1]\"x\"") << QStringLiteral("t.[1]\"x\"") << QStringLiteral("v");
    }

    // Shown, changed, added and deleted through the data components; the
    // file checked through a connection of its own.
    void anyNameTheEngineAllowsWorks()
    {
        QFETCH(QString, tableName);
        QFETCH(QString, columnName);
        // Doubles the quotes inside a name, as SQL requires: say "hi" becomes "say ""hi""". The
        // name is passed by value, so replace() changes only the copy.
        const auto quoted = [](QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; };
        // Keeps %1 open for the row id, which the queries below fill in with 1, 2 and 3.
        const QString qualified = quoted(tableName) + QStringLiteral(" WHERE id = %1");
        const QString path = m_fixture->create({QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, %2 TEXT)").arg(quoted(tableName), quoted(columnName)),
                                                QStringLiteral("INSERT INTO %1 VALUES (1, 'one'), (2, 'two')").arg(quoted(tableName))});
        QString message;
        QStringList shown;
        try {
            auto connection = m_fixture->connect(path);
            auto dataSet = m_fixture->openTable(connection.get(), tableName);
            // Reading is finished first, so the loop sees both rows.
            dataSet->finishReading(TDataSet::ReadScope::ThisDataSet);
            for (int row = 0; row < dataSet->rowCount(); ++row)
                shown << dataSet->cellText(row, 1);
            // The newly opened data set stands on its first row, id 1.
            dataSet->FieldByName(columnName)->setAsString(QStringLiteral("changed"));
            dataSet->Post();
            dataSet->Append();
            dataSet->FieldByName(QStringLiteral("id"))->setAsString(QStringLiteral("3"));
            dataSet->FieldByName(columnName)->setAsString(QStringLiteral("three"));
            dataSet->Post();
            // Positions count from zero, so this is the row with id 2.
            dataSet->moveTo(1);
            dataSet->Delete();
        } catch (const EError &error) {
            message = error.message();
        }
        SqliteFile file(path);
        const QString column = quoted(columnName);
        // In order: the changed text of row 1, the number of rows left with id 2, and the text of
        // the added row 3.
        const QStringList stored{file.text(QStringLiteral("SELECT %1 FROM ").arg(column) + qualified.arg(1)),
                                 file.text(QStringLiteral("SELECT count(*) FROM ") + qualified.arg(2)),
                                 file.text(QStringLiteral("SELECT %1 FROM ").arg(column) + qualified.arg(3))};
        Outcomes::record(QStringLiteral("Names"), QString::fromUtf8(QTest::currentDataTag()),
                         message.isEmpty() ? QStringLiteral("shown: %1; after a change, an insert and a delete the file holds: %2")
                                                 .arg(shown.join(QStringLiteral(", ")), stored.join(QStringLiteral(", ")))
                                           : QStringLiteral("failed: ") + Outcomes::brief(message));
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(shown, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(stored, (QStringList{QStringLiteral("changed"), QStringLiteral("0"), QStringLiteral("three")}));
        // One column name contains DROP TABLE other. Had it run as SQL, this table would be gone.
        QCOMPARE(file.integer(QStringLiteral("SELECT count(*) FROM other")), qint64(2));
    }

    void aLongPathOpensOrIsSaidToBeTooLong_data()
    {
        // Lengths are bytes of the encoded path, not characters. The limit and the limit plus one
        // pin the boundary from both sides.
        QTest::addColumn<int>("length");
        QTest::newRow("a path of 480 bytes") << 480;
        QTest::newRow("a path at the limit the tools write to") << SqliteEngine::maxPathBytes();
        QTest::newRow("a path a byte over the limit") << SqliteEngine::maxPathBytes() + 1;
        QTest::newRow("a path of 600 bytes") << 600;
        QTest::newRow("a path of 3000 bytes") << 3000;
    }

    // The file is made at a short path and moved to the long one, which
    // the engine could not create.
    void aLongPathOpensOrIsSaidToBeTooLong()
    {
        QFETCH(int, length);
        QString folder = m_fixture->path(QString());
        // Each step adds 37 bytes, a slash and twelve characters of three bytes in UTF-8. From a
        // folder of 30 bytes and a length of 480, eleven steps reach 437, past the 420 needed, and
        // leave 42 bytes for the file name after its slash.
        while (QFile::encodeName(folder).size() < length - 60)
            folder += QStringLiteral("/長路徑長路徑長路徑長路徑");
        // The name fills up the exact length. qMax keeps it from being empty if the folder is
        // already too long, and the length check below then fails.
        const QString target = folder + u'/' + QString(qMax(1, length - int(QFile::encodeName(folder).size()) - 1), u'f');
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::rename(m_path, target));
        // Measured on the canonical path, because a symbolic link in the temporary folder's path
        // would change the length.
        const int bytes = int(QFile::encodeName(QFileInfo(target).canonicalFilePath()).size());
        QString message;
        // Stays -1 when opening fails, so a refusal cannot pass for an empty table.
        int rows = -1;
        try {
            auto connection = m_fixture->connect(target);
            auto dataSet = m_fixture->openTable(connection.get(), table);
            dataSet->finishReading(TDataSet::ReadScope::ThisDataSet);
            rows = dataSet->RecordCount();
        } catch (const EDatabaseError &error) {
            message = error.message();
        }
        // Leaves out the message up to the closing 」. Without that mark indexOf gives -1, and
        // mid(0) keeps the whole message.
        Outcomes::record(QStringLiteral("Names"), QString::fromUtf8(QTest::currentDataTag()),
                         message.isEmpty() ? QStringLiteral("opened, %1 rows read").arg(rows)
                                           : QStringLiteral("refused: the path …%1").arg(Outcomes::brief(message.mid(message.indexOf(u'」') + 1))));
        // Without this a path of the wrong length could pass on the wrong side of the limit.
        QCOMPARE(bytes, length);
        if (length <= SqliteEngine::maxPathBytes())
            QCOMPARE(rows, 2);
        else
            QVERIFY2(message.contains(QStringLiteral("太長")), qPrintable(message));
    }
};

// The tests need an event loop but no windows. The moc file is included because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(BadInputTest)
#include "tst_badinput.moc"
