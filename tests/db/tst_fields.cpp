/*
 * Checks how table fields derive their type from the declared column type, store typed text, show
 * stored values and convert them to integers, on SQLite and on a server. init() builds a table
 * with a column for each declared type the engine has and a single row holding just its id, then
 * opens it for the case to edit. The editing cases write through a field and Post(), then query
 * the database directly, so that what is shown and what is stored are judged apart. Cases that
 * need other columns create and open a table of their own.
 */
#include "ADODataSets.h"
#include "Connection.h"
#include "Exceptions.h"
#include "TestDatabase.h"

#include <QScopeGuard>
#include <QtTest>

#include <ctime>

namespace {

// One column per declared type, as each engine spells it; none where the
// engine has no such type.
struct Declared
{
    // Serves both as the column's name in the table and as the name of its data row, so it must be
    // unique in the list.
    const char *column;
    // Null and empty differ: null leaves the column out of the table, while an empty string
    // creates it without a type, as "untyped" does on SQLite.
    const char *sqlite;
    const char *server;
    TFieldType type;
    // The size the field reports. It is 0 for types without a length, and also for DECIMAL(10,2),
    // whose digits are not taken as a size.
    int size;
};

// Both the table and the expectations come from this list, so a new entry gets its column and its
// test row at once. INT and SMALLINT are expected as ftInteger and BIGINT alone as ftLargeint,
// while DECIMAL and NUMERIC share ftCurrency with MONEY.
const Declared declaredTypes[] = {
    {"integer", "INTEGER", "INTEGER", TFieldType::ftInteger, 0},
    {"int", "INT", "INT", TFieldType::ftInteger, 0},
    {"smallint", "SMALLINT", "SMALLINT", TFieldType::ftInteger, 0},
    {"bigint", "BIGINT", "BIGINT", TFieldType::ftLargeint, 0},
    {"real", "REAL", "REAL", TFieldType::ftFloat, 0},
    {"float", "FLOAT", "FLOAT", TFieldType::ftFloat, 0},
    {"double", "DOUBLE PRECISION", "DOUBLE PRECISION", TFieldType::ftFloat, 0},
    {"money", "MONEY", "MONEY", TFieldType::ftCurrency, 0},
    {"currency", "CURRENCY", nullptr, TFieldType::ftCurrency, 0},
    {"decimal", "DECIMAL(10,2)", "DECIMAL(10,2)", TFieldType::ftCurrency, 0},
    {"numeric", "NUMERIC", "NUMERIC", TFieldType::ftCurrency, 0},
    {"text", "TEXT", "TEXT", TFieldType::ftWideString, 0},
    {"varchar", "VARCHAR(3)", "VARCHAR(3)", TFieldType::ftWideString, 3},
    {"nvarchar", "NVARCHAR(20)", nullptr, TFieldType::ftWideString, 20},
    {"char", "CHAR(5)", "CHAR(5)", TFieldType::ftWideString, 5},
    {"uuid", "UUID", "UUID", TFieldType::ftWideString, 0},
    {"date", "DATE", "DATE", TFieldType::ftDate, 0},
    {"datetime", "DATETIME", nullptr, TFieldType::ftDateTime, 0},
    {"timestamp", "TIMESTAMP", "TIMESTAMP", TFieldType::ftDateTime, 0},
    {"timestamptz", "TIMESTAMPTZ", "TIMESTAMPTZ", TFieldType::ftDateTime, 0},
    {"boolean", "BOOLEAN", "BOOLEAN", TFieldType::ftBoolean, 0},
    {"bit", "BIT", nullptr, TFieldType::ftBoolean, 0},
    {"bytes", "BLOB", "BYTEA", TFieldType::ftBlob, 0},
    {"untyped", "", nullptr, TFieldType::ftUnknown, 0},
};

// Null when the chosen engine has no such type. typesTable() and skippedWithoutColumn() both
// decide by this result, so a column is missing exactly where its row is skipped.
const char *declaredOn(const Declared &declared, bool server)
{
    return server ? declared.server : declared.sqlite;
}

// The id is a plain key without a generated value, so init() must supply it. Names are quoted
// because several of them, such as "integer" and "date", are also type names.
QString typesTable(bool server)
{
    QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY")};
    for (const Declared &declared : declaredTypes) {
        // Tests the pointer, not the text: "" passes and yields a column with a name but no type.
        if (const char *type = declaredOn(declared, server))
            columns << QStringLiteral("\"%1\" %2").arg(QLatin1String(declared.column), QLatin1String(type));
    }
    return QStringLiteral("CREATE TABLE types (%1)").arg(columns.join(QStringLiteral(", ")));
}

// SQLite's storage class of a value as the file holds it.
QString storageClassOf(const QVariant &value)
{
    // Works on the expected values of the data rows: qlonglong gives "integer", double gives
    // "real", other valid values give "text", and an invalid QVariant gives "null", the words
    // SQLite's typeof() returns.
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return QStringLiteral("integer");
    case QMetaType::Double:
        return QStringLiteral("real");
    default:
        return value.isValid() ? QStringLiteral("text") : QStringLiteral("null");
    }
}

}  // namespace

// Each case on every engine (the global data).
class TestFields : public QObject
{
    Q_OBJECT

    // Skips the row where the engine has no column of that type.
    bool skippedWithoutColumn(const QString &column)
    {
        // A column name that is not in the list returns false, and the case then goes on to look
        // for it in the table.
        for (const Declared &declared : declaredTypes) {
            if (column == QLatin1String(declared.column) && !declaredOn(declared, TestDatabase::onServer())) {
                // QSKIP would return without a value, which a bool function cannot do, so the
                // function behind it is called directly. It does not end the case by itself: the
                // caller has to return when it gets true.
                QTest::qSkip(TestDatabase::onServer() ? "SQLite's own type name: the server has no such type"
                                                      : "the server's own type name", __FILE__, __LINE__);
                return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase_data() { TestDatabase::addEngineRows(); }

    void init()
    {
        // Without a database the three pointers stay null, and the resets in cleanup() do nothing.
        if (!(m_db = TestDatabase::forCurrentCase()))
            return;
        m_db->exec(typesTable(TestDatabase::onServer()));
        // Leaves the other columns NULL, so an editing case starts from an empty cell and has this
        // one row as the current one.
        m_db->exec(QStringLiteral("INSERT INTO types (id) VALUES (1)"));
        m_connection = m_db->connect();
        m_table = m_db->openTable(m_connection.get(), QStringLiteral("types"));
    }
    void cleanup()
    {
        // The table was opened with a bare pointer to the connection, so it goes first, then the
        // connection, and the database last.
        m_table.reset();
        m_connection.reset();
        m_db.reset();
    }

    // Runs once per engine for each of these rows, since Qt Test crosses them with the global
    // data.
    void typesFollowTheDeclaredTypes_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        for (const Declared &declared : declaredTypes)
            QTest::newRow(declared.column) << QString::fromLatin1(declared.column) << declared.type << declared.size;
    }

    void typesFollowTheDeclaredTypes()
    {
        QFETCH(QString, column);
        if (skippedWithoutColumn(column))
            return;
        const TField *field = m_table->FieldByName(column);
        // QTEST compares with the named column of the current data row, so neither value needs a
        // QFETCH.
        QTEST(field->DataType(), "type");
        QTEST(field->Size(), "size");
    }

    // The expectation has up to three forms: the value SQLite holds, the server's text where it
    // differs, and the text of the cell. For money typed as 12.5 they are the number 12.5,
    // "$12.50" and "12.50". A null serverText means that the server's text equals the stored
    // value's.
    void typedTextIsStoredInTheColumnsForm_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored");  // as SQLite holds it; an invalid QVariant for NULL
        QTest::addColumn<QString>("serverText");  // as the server writes it, where that differs
        QTest::addColumn<QString>("shown");
        // The spaces around a number are dropped, whereas the last row keeps spaces typed into a
        // text column.
        QTest::newRow("integer") << "integer" << " -42 " << QVariant(qlonglong(-42)) << QString() << "-42";
        // 9000000000 is above 2^32, so it would not survive a passage through 32 bits.
        QTest::newRow("large integer") << "bigint" << "9000000000" << QVariant(qlonglong(9000000000)) << QString() << "9000000000";
        // Empty input becomes NULL rather than 0; "empty text" below likewise expects NULL and not
        // an empty string.
        QTest::newRow("empty integer") << "int" << "" << QVariant() << QString() << "";
        QTest::newRow("real") << "real" << "0.125" << QVariant(0.125) << QString() << "0.125";
        QTest::newRow("real with no exact binary form") << "real" << "0.1" << QVariant(0.1) << QString() << "0.1";
        QTest::newRow("money") << "money" << "12.5" << QVariant(12.5) << "$12.50" << "12.50";
        // DECIMAL(10,2) makes the server pad to two places, so 1234.5 comes back as "1234.50".
        QTest::newRow("decimal") << "decimal" << "1234.5" << QVariant(1234.5) << "1234.50" << "1234.50";
        QTest::newRow("date") << "date" << "2026-1-5" << QVariant(QStringLiteral("2026-01-05")) << QString() << "2026-01-05";
        QTest::newRow("date with slashes") << "date" << "2026/12/31" << QVariant(QStringLiteral("2026-12-31")) << QString() << "2026-12-31";
        QTest::newRow("date and time") << "datetime" << "2026-01-05 13:45:10" << QVariant(QStringLiteral("2026-01-05 13:45:10"))
                                       << QString() << "2026-01-05 13:45:10";
        QTest::newRow("date alone into date and time") << "timestamp" << "2026-01-05" << QVariant(QStringLiteral("2026-01-05 00:00:00"))
                                                       << QString() << "2026-01-05 00:00:00";
        QTest::newRow("boolean yes") << "boolean" << "是" << QVariant(qlonglong(1)) << "t" << "True";
        QTest::newRow("boolean false") << "bit" << "false" << QVariant(qlonglong(0)) << QString() << "False";
        // Three characters fill VARCHAR(3), although the QString has four UTF-16 units because the
        // emoji takes two. A size check that counted units would refuse this text.
        QTest::newRow("text at its size") << "varchar" << "😀中a" << QVariant(QStringLiteral("😀中a")) << QString() << "😀中a";
        // The server pads CHAR(5) with three spaces; the cell must show the text without them.
        QTest::newRow("text shorter than its fixed size") << "char" << "ab" << QVariant(QStringLiteral("ab")) << "ab   " << "ab";
        QTest::newRow("empty text") << "text" << "" << QVariant() << QString() << "";
        QTest::newRow("spaces kept in text") << "text" << "  " << QVariant(QStringLiteral("  ")) << QString() << "  ";
    }

    void typedTextIsStoredInTheColumnsForm()
    {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        QFETCH(QString, serverText);
        QFETCH(QString, shown);
        if (skippedWithoutColumn(column))
            return;
        TField *field = m_table->FieldByName(column);
        // Changes only the row being edited. The queries below see the value because Post() has
        // written it.
        field->setAsString(typed);
        m_table->Post();
        QCOMPARE(field->DisplayText(), shown);
        const QVariant actual = m_db->scalar(QStringLiteral("SELECT \"%1\" FROM types").arg(column));
        // NULL is tested apart because toString() gives an empty string for NULL and for empty
        // text alike. Other values are compared as text: a stored 1 becomes "1" on SQLite, while
        // the server's boolean is expected as "t".
        if (!stored.isValid())
            QVERIFY(actual.isNull());
        else
            QCOMPARE(actual.toString(), TestDatabase::onServer() && !serverText.isNull() ? serverText : stored.toString());
        // Text alone cannot tell the number -42 from the string "-42", so the storage class is
        // checked too. It exists on SQLite only.
        if (!TestDatabase::onServer())
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT typeof(\"%1\") FROM types").arg(column)).toString(), storageClassOf(stored));
        // Read again, the cell is what the write-conflict check of the next
        // change compares with the stored value.
        m_table->Close();
        m_table->Open();
        QCOMPARE(m_table->FieldByName(column)->DisplayText(), shown);
        // Nothing is compared after this Post(): the row passes if it raises no exception.
        m_table->FieldByName(column)->Clear();
        m_table->Post();
    }

    // More digits than a double holds: the cell shows the number stored, and
    // the write-conflict check of its change finds it unchanged.
    void exactNumbersReadAndChangedWhole_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // A null "shown" leaves out the comparison of the display text. The 18 digits must still
        // pass the change below.
        QTest::newRow("more digits than a double holds") << "12345678901234.5678" << QString();  // the nearest double
        // At least two decimals are shown, so 0.1 becomes "0.10", and up to four are kept, as in
        // the next row.
        QTest::newRow("a tenth") << "0.1" << "0.10";
        QTest::newRow("negative, four places") << "-98765.4321" << "-98765.4321";
    }

    void exactNumbersReadAndChangedWhole()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        m_db->exec(QStringLiteral("CREATE TABLE amounts (id INTEGER PRIMARY KEY, amount NUMERIC(19,4))"));
        m_db->exec(QStringLiteral("INSERT INTO amounts VALUES (1, %1)").arg(stored));
        const auto amounts = m_db->openTable(m_connection.get(), QStringLiteral("amounts"));
        // Index 1 is the amount; index 0 is the id.
        TField *amount = amounts->Fields()[1];
        if (!shown.isNull())
            QCOMPARE(amount->DisplayText(), shown);
        amount->setAsString(QStringLiteral("2.5"));
        amounts->Post();
        // The database does the comparison as numbers, so the result does not depend on how an
        // engine writes 2.5 at four places.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM amounts WHERE amount = 2.5")).toInt(), 1);
    }

    // The server holds a moment; the clerk types and reads it in the
    // machine's own time zone, whatever the server's is.
    void aTimeWithAZoneIsTheClerksOwn()
    {
        if (!TestDatabase::onServer())
            QSKIP("the file keeps no time zone: a date and time stays as typed");
        const QByteArray zone = qgetenv("TZ");
        // QCOMPARE returns from the function when it fails, so the zone is restored by a guard. A
        // null array means TZ was unset, which is not the same as empty. The guard is declared
        // before the connection and the table, so it runs after both are gone.
        const auto restore = qScopeGuard([&] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
            tzset();
        });
        qputenv("TZ", "Asia/Taipei");
        // Makes the C library read TZ again; setting the variable alone need not change the zone
        // it uses.
        tzset();
        // A second connection, because init() opened m_connection before the zone was changed.
        const auto connection = m_db->connect();
        const auto table = m_db->openTable(connection.get(), QStringLiteral("types"));
        TField *field = table->FieldByName(QStringLiteral("timestamptz"));
        field->setAsString(QStringLiteral("2026-01-05 13:45:10"));
        table->Post();
        QCOMPARE(field->DisplayText(), QStringLiteral("2026-01-05 13:45:10"));
        // The field fetched before Close() is read again after Open(), so it has to outlive the
        // reopening.
        table->Close();
        table->Open();
        QCOMPARE(field->DisplayText(), QStringLiteral("2026-01-05 13:45:10"));
        // Taipei is eight hours ahead of UTC, so 13:45:10 typed there is the moment 05:45:10.
        // Reading the cell alone would not show a shift made once on writing and undone on
        // reading.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT timestamptz AT TIME ZONE 'UTC' FROM types")).toString(),
                 QStringLiteral("2026-01-05 05:45:10"));
    }

    // "stored" is an SQL literal placed in the INSERT as it stands, so '12' with its quotes is
    // text and 12 is a number. Where "fails" is true, "value" is not used.
    void asIntegerOfStoredValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qint32>("value");
        // NULL must raise an error, not read as 0.
        QTest::newRow("empty") << "NULL" << true << 0;
        // One above the largest qint32, 2147483647. The lower bound -2147483648 still fits, and
        // one below it fails.
        QTest::newRow("2^31") << "2147483648" << true << 0;
        QTest::newRow("-2^31") << "-2147483648" << false << std::numeric_limits<qint32>::min();
        QTest::newRow("whole number") << "12" << false << 12;
        QTest::newRow("digits as text") << "'12'" << false << 12;
        QTest::newRow("letters") << "'abc'" << true << 0;
        // A real converts if it is whole: 3.0 gives 3, while 3.5 raises an error instead of being
        // rounded.
        QTest::newRow("whole real") << "3.0" << false << 3;
        QTest::newRow("fraction") << "3.5" << true << 0;
        QTest::newRow("-2^31 - 1") << "-2147483649" << true << 0;
    }

    // SQLite's column without a type keeps each value as it came; the
    // server's column of exact numbers holds every number here.
    void asIntegerOfStoredValues()
    {
        QFETCH(QString, stored);
        QFETCH(bool, fails);
        QFETCH(qint32, value);
        if (TestDatabase::onServer() && stored.startsWith(u'\''))
            QSKIP("SQLite's own: text in a column of numbers");
        // On SQLite the type is filled with nothing, so v has no affinity that could turn '12'
        // into a number before it is read.
        m_db->exec(QStringLiteral("CREATE TABLE nums (id INTEGER PRIMARY KEY, v %1)").arg(TestDatabase::onServer() ? QStringLiteral("NUMERIC") : QString()));
        m_db->exec(QStringLiteral("INSERT INTO nums VALUES (1, %1)").arg(stored));
        auto nums = m_db->openTable(m_connection.get(), QStringLiteral("nums"));
        const TField *field = nums->Fields()[1];
        if (!fails) {
            QCOMPARE(field->AsInteger(), value);
            return;
        }
        try {
            field->AsInteger();
            QFAIL("converted");
        } catch (const EConvertError &error) {
            // The message must name the column, in corner brackets, so that the user can tell
            // which cell is meant.
            QVERIFY2(error.message().contains(QStringLiteral("「v」")), qPrintable(error.message()));
        }
    }

    // Cells larger than the buffer's chunks, and many that cross them.
    void largeTextsReadBackWhole()
    {
        // Each of these characters takes three bytes in UTF-8: 9 MiB for the big text and 900 KiB
        // for each of the medium ones.
        const QString big = QString(3 * 1024 * 1024, u'大');
        const QString medium = QString(300 * 1024, u'中');
        m_db->exec(QStringLiteral("CREATE TABLE texts (id %1, t TEXT)").arg(m_db->generatedKeyType()));
        // Row 0 is the big text, rows 1 to 3 the medium one and row 4 "small", which shows that a
        // short cell is still found after the large ones.
        m_db->exec(QStringLiteral("INSERT INTO texts (t) VALUES ('%1'), ('%2'), ('%2'), ('%2'), ('small')").arg(big, medium));
        auto texts = m_db->openTable(m_connection.get(), QStringLiteral("texts"));
        QCOMPARE(texts->cellText(0, 1), big);
        for (int row = 1; row < 4; ++row)
            QCOMPARE(texts->cellText(row, 1), medium);
        QCOMPARE(texts->cellText(4, 1), QStringLiteral("small"));
    }

private:
    // Declared in the order they depend on each other, so destruction, which runs backwards, also
    // ends with the database.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

// Runs under a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestFields)
#include "tst_fields.moc"
