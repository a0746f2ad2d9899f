#include "ADODataSets.h"
#include "Connection.h"
#include "DbFixture.h"
#include "Exceptions.h"

#include <QtTest>

namespace {

// One column per declared type, named after it.
const QStringList declaredTypes = {
    QStringLiteral("INTEGER"), QStringLiteral("INT"), QStringLiteral("BIGINT"), QStringLiteral("REAL"),
    QStringLiteral("FLOAT"), QStringLiteral("DOUBLE PRECISION"), QStringLiteral("MONEY"), QStringLiteral("CURRENCY"),
    QStringLiteral("DECIMAL(10,2)"), QStringLiteral("NUMERIC"), QStringLiteral("TEXT"), QStringLiteral("VARCHAR(3)"),
    QStringLiteral("NVARCHAR(20)"), QStringLiteral("CHAR(5)"), QStringLiteral("DATE"), QStringLiteral("DATETIME"),
    QStringLiteral("TIMESTAMP"), QStringLiteral("BOOLEAN"), QStringLiteral("BIT"), QStringLiteral("BLOB"), QString(),
};

QString columnName(const QString &declared)
{
    return declared.isEmpty() ? QStringLiteral("untyped") : QStringLiteral("c ") + declared;
}

QString typesTable()
{
    QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY")};
    for (const QString &declared : declaredTypes)
        columns << QStringLiteral("\"%1\" %2").arg(columnName(declared), declared);
    return QStringLiteral("CREATE TABLE types (%1)").arg(columns.join(QStringLiteral(", ")));
}

}  // namespace

class TestFields : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<DbFixture>();
        m_path = m_fixture->create({
            typesTable(),
            QStringLiteral("INSERT INTO types (id) VALUES (1)"),
            QStringLiteral("CREATE TABLE nums (id INTEGER PRIMARY KEY, v)"),
            QStringLiteral("INSERT INTO nums (v) VALUES (NULL), (2147483648), (-2147483648), (12), ('12'), ('abc'),"
                           " (3.0), (3.5), (-2147483649)"),
        });
        m_connection = m_fixture->connect(m_path);
        m_table = m_fixture->openTable(m_connection.get(), QStringLiteral("types"));
    }
    void cleanup()
    {
        m_table.reset();
        m_connection.reset();
        m_fixture.reset();
    }

    void typesFollowTheDeclaredTypes_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<TFieldType>("type");
        QTest::addColumn<int>("size");
        const std::vector<std::pair<TFieldType, int>> expected = {
            {TFieldType::ftInteger, 0}, {TFieldType::ftInteger, 0}, {TFieldType::ftLargeint, 0}, {TFieldType::ftFloat, 0},
            {TFieldType::ftFloat, 0}, {TFieldType::ftFloat, 0}, {TFieldType::ftCurrency, 0}, {TFieldType::ftCurrency, 0},
            {TFieldType::ftCurrency, 0}, {TFieldType::ftCurrency, 0}, {TFieldType::ftWideString, 0}, {TFieldType::ftWideString, 3},
            {TFieldType::ftWideString, 20}, {TFieldType::ftWideString, 5}, {TFieldType::ftDate, 0}, {TFieldType::ftDateTime, 0},
            {TFieldType::ftDateTime, 0}, {TFieldType::ftBoolean, 0}, {TFieldType::ftBoolean, 0}, {TFieldType::ftBlob, 0},
            {TFieldType::ftUnknown, 0},
        };
        for (size_t i = 0; i < declaredTypes.size(); ++i)
            QTest::newRow(qPrintable(columnName(declaredTypes[qsizetype(i)]))) << declaredTypes[qsizetype(i)] << expected[i].first << expected[i].second;
    }

    void typesFollowTheDeclaredTypes()
    {
        QFETCH(QString, declared);
        const TField *field = m_table->FieldByName(columnName(declared));
        QTEST(field->DataType(), "type");
        QTEST(field->Size(), "size");
    }

    void typedTextIsStoredInTheColumnsForm_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored");  // as SQLite holds it; an invalid QVariant for NULL
        QTest::addColumn<QString>("shown");
        QTest::newRow("integer") << "INTEGER" << " -42 " << QVariant(qlonglong(-42)) << "-42";
        QTest::newRow("large integer") << "BIGINT" << "9000000000" << QVariant(qlonglong(9000000000)) << "9000000000";
        QTest::newRow("empty integer") << "INT" << "" << QVariant() << "";
        QTest::newRow("real") << "REAL" << "0.125" << QVariant(0.125) << "0.125";
        QTest::newRow("money") << "MONEY" << "12.5" << QVariant(12.5) << "12.50";
        QTest::newRow("date") << "DATE" << "2026-1-5" << QVariant(QStringLiteral("2026-01-05")) << "2026-01-05";
        QTest::newRow("date with slashes") << "DATE" << "2026/12/31" << QVariant(QStringLiteral("2026-12-31")) << "2026-12-31";
        QTest::newRow("date and time") << "DATETIME" << "2026-01-05 13:45:10" << QVariant(QStringLiteral("2026-01-05 13:45:10"))
                                       << "2026-01-05 13:45:10";
        QTest::newRow("date alone into date and time") << "TIMESTAMP" << "2026-01-05"
                                                       << QVariant(QStringLiteral("2026-01-05 00:00:00")) << "2026-01-05 00:00:00";
        QTest::newRow("boolean yes") << "BOOLEAN" << "是" << QVariant(qlonglong(1)) << "True";
        QTest::newRow("boolean false") << "BIT" << "false" << QVariant(qlonglong(0)) << "False";
        QTest::newRow("text at its size") << "VARCHAR(3)" << "😀中a" << QVariant(QStringLiteral("😀中a")) << "😀中a";
        QTest::newRow("empty text") << "TEXT" << "" << QVariant() << "";
        QTest::newRow("spaces kept in text") << "TEXT" << "  " << QVariant(QStringLiteral("  ")) << "  ";
    }

    void typedTextIsStoredInTheColumnsForm()
    {
        QFETCH(QString, declared);
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        TField *field = m_table->FieldByName(columnName(declared));
        field->setAsString(typed);
        m_table->Post();
        QCOMPARE(field->DisplayText(), shown);
        const QVariant actual = DbFixture::scalar(m_path, QStringLiteral("SELECT \"%1\" FROM types").arg(columnName(declared)));
        if (!stored.isValid())
            QVERIFY(actual.isNull());
        else
            QCOMPARE(actual, stored);
    }

    void asIntegerOfStoredValues_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qint32>("value");
        QTest::newRow("empty") << 0 << true << 0;
        QTest::newRow("2^31") << 1 << true << 0;
        QTest::newRow("-2^31") << 2 << false << std::numeric_limits<qint32>::min();
        QTest::newRow("whole number") << 3 << false << 12;
        QTest::newRow("digits as text") << 4 << false << 12;
        QTest::newRow("letters") << 5 << true << 0;
        QTest::newRow("whole real") << 6 << false << 3;
        QTest::newRow("fraction") << 7 << true << 0;
        QTest::newRow("-2^31 - 1") << 8 << true << 0;
    }

    void asIntegerOfStoredValues()
    {
        QFETCH(int, row);
        QFETCH(bool, fails);
        QFETCH(qint32, value);
        auto nums = m_fixture->openTable(m_connection.get(), QStringLiteral("nums"));
        nums->moveTo(row);
        const TField *field = nums->Fields()[1];
        if (!fails) {
            QCOMPARE(field->AsInteger(), value);
            return;
        }
        try {
            field->AsInteger();
            QFAIL("converted");
        } catch (const EConvertError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("「v」")), qPrintable(error.message()));
        }
    }

    // Cells larger than the buffer's chunks, and many that cross them.
    void largeTextsReadBackWhole()
    {
        const QString big = QString(3 * 1024 * 1024, u'大');
        const QString medium = QString(300 * 1024, u'中');
        DbFixture::exec(m_path, QStringLiteral("CREATE TABLE texts (id INTEGER PRIMARY KEY, t TEXT)"));
        DbFixture::exec(m_path, QStringLiteral("INSERT INTO texts (t) VALUES ('%1'), ('%2'), ('%2'), ('%2'), ('small')").arg(big, medium));
        auto texts = m_fixture->openTable(m_connection.get(), QStringLiteral("texts"));
        QCOMPARE(texts->cellText(0, 1), big);
        for (int row = 1; row < 4; ++row)
            QCOMPARE(texts->cellText(row, 1), medium);
        QCOMPARE(texts->cellText(4, 1), QStringLiteral("small"));
    }

private:
    std::unique_ptr<DbFixture> m_fixture;
    QString m_path;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

QTEST_GUILESS_MAIN(TestFields)
#include "tst_fields.moc"
