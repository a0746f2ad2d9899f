// The value conversions of the import, on bytes as Jet lays them out.
#include "Engine.h"
#include "Exceptions.h"
#include "ImportDesign.h"
#include "JetValues.h"
#include "SqliteTarget.h"

#include <QtTest>
#include <cstring>

using namespace JetValues;

// Lets the two enums be stored in the data columns of declaredTypes_data and fetched again by
// QFETCH.
Q_DECLARE_METATYPE(ColumnKind)
Q_DECLARE_METATYPE(TFieldType)

namespace {

// Sign byte, then the 96-bit magnitude as four little-endian words, most significant first.
QByteArray decimalBytes(bool negative, quint32 w0, quint32 w1, quint32 w2, quint32 w3)
{
    QByteArray bytes(1, char(negative ? 0x80 : 0));
    // Gives 17 bytes with the sign. The words go from most to least significant, but each word's
    // low byte comes first: 1234 is 0x04D2, so as w3 it ends the array with D2 04 00 00.
    for (quint32 word : {w0, w1, w2, w3})
        for (int shift = 0; shift < 32; shift += 8)
            bytes += char((word >> shift) & 0xff);
    return bytes;
}

// Works on UTF-16 units, not characters, so U+1F600 becomes the four bytes 3D D8 00 DE.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xff);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// Only a view of the array's bytes, valid while the array lives. A temporary passed within a call
// lasts until that whole expression ends, which is why the tests can write raw(QByteArray(...)) in
// place.
const unsigned char *raw(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

}  // namespace

class TestJetValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The raw value counts ten-thousandths, so 35000 reads 3.5000. The exact column says whether a
    // double can give the digits back: the 16 digits of the large sum still fit, as doubles near
    // 1.2e11 lie about 0.000015 apart, but the 19 digits of the two extremes do not.
    void currency_data()
    {
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<QByteArray>("digits");
        QTest::addColumn<bool>("exact");
        QTest::newRow("zero") << qint64(0) << QByteArray("0.0000") << true;
        QTest::newRow("3.5") << qint64(35000) << QByteArray("3.5000") << true;
        QTest::newRow("a cent") << qint64(100) << QByteArray("0.0100") << true;
        QTest::newRow("negative fraction") << qint64(-1) << QByteArray("-0.0001") << true;
        QTest::newRow("a shop's large sum") << qint64(1234567890123456) << QByteArray("123456789012.3456") << true;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QByteArray("922337203685477.5807") << false;
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << QByteArray("-922337203685477.5808") << false;
    }
    void currency()
    {
        QFETCH(qint64, raw);
        QFETCH(QByteArray, digits);
        QFETCH(bool, exact);
        QCOMPARE(currencyDigits(raw), digits);
        const std::optional<double> value = exactDouble(digits);
        QCOMPARE(value.has_value(), exact);
        // Printed again with four decimals, the double must give the same digits, so a value that
        // is merely close fails.
        if (exact)
            QCOMPARE(QByteArray::number(*value, 'f', 4), digits);
    }

    void decimal_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QByteArray>("digits");
        QTest::newRow("12.34, scale 2") << decimalBytes(false, 0, 0, 0, 1234) << 2 << QByteArray("12.34");
        QTest::newRow("negative") << decimalBytes(true, 0, 0, 0, 5) << 3 << QByteArray("-0.005");
        // The sign byte is set but the magnitude is zero, and no minus sign may appear.
        QTest::newRow("negative zero is zero") << decimalBytes(true, 0, 0, 0, 0) << 2 << QByteArray("0.00");
        QTest::newRow("whole") << decimalBytes(false, 0, 0, 0, 42) << 0 << QByteArray("42");
        // A one in the third word stands for 2 to the 32nd, which fails if the words are joined in
        // the wrong order.
        QTest::newRow("spans words") << decimalBytes(false, 0, 0, 1, 0) << 0 << QByteArray("4294967296");
        // The three words together are 10 to the 28th, too large for 64-bit arithmetic. Scale 28
        // then puts the point right after the leading 1, and all 28 zeros are kept.
        QTest::newRow("28 digits") << decimalBytes(false, 0, 0x204FCE5E, 0x3E250261, 0x10000000) << 28
                                   << QByteArray("1.0000000000000000000000000000");
    }
    void decimal()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, scale);
        QFETCH(QByteArray, digits);
        QCOMPARE(decimalDigits(raw(bytes), scale), digits);
    }

    // 0.1000 passes although binary has no exact 0.1: what counts is that the decimal digits can
    // be had back. The two refused values have 19 and 20 significant digits, more than a double
    // can carry.
    void exactDoubleRefusesWhatADoubleCannotHold()
    {
        QVERIFY(exactDouble("0.1000"));
        QVERIFY(exactDouble("99999999999.9999"));
        QVERIFY(!exactDouble("0.1234567890123456789"));
        QVERIFY(!exactDouble("12345678901234567890"));
    }

    void singleKeepsItsShortestDecimal()
    {
        // Plain widening of 0.1f would give 0.10000000149011612; the shortest decimal that names
        // the float is wanted instead.
        QCOMPARE(singleAsDouble(0.1f), 0.1);
        QCOMPARE(singleAsDouble(444.555f), 444.555);
        // The largest float is compared after narrowing, so only the way back to the same float is
        // required.
        QCOMPARE(float(singleAsDouble(3.4028235e38f)), 3.4028235e38f);
        QCOMPARE(singleAsDouble(-2.5f), -2.5);
    }

    void dateTime_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("the epoch") << 0.0 << QByteArray("1899-12-30 00:00:00");
        QTest::newRow("a date") << 27293.0 << QByteArray("1974-09-21 00:00:00");
        QTest::newRow("noon") << 29932.5 << QByteArray("1981-12-12 12:00:00");
        QTest::newRow("a second before midnight") << 45000.0 + 86399.0 / 86400 << QByteArray("2023-03-15 23:59:59");
        // A fraction of a second adds three decimals, while whole seconds, as in the other rows,
        // show none.
        QTest::newRow("milliseconds kept") << 45000.0 + 1.5 / 86400 << QByteArray("2023-03-15 00:00:01.500");
        // The value lies about 9 microseconds before midnight. Rounded to milliseconds the time is
        // a full day, which must carry into the date and not read 24:00:00.
        QTest::newRow("rounds up into the next day") << 45000.9999999999 << QByteArray("2023-03-16 00:00:00");
        // The whole part, -1, gives the day before the epoch, and the fraction counts forward from
        // its midnight: 0.25 is 06:00. Simply adding -1.25 days to the epoch would give 1899-12-28
        // 18:00.
        QTest::newRow("before 1899: the fraction is still the time") << -1.25 << QByteArray("1899-12-29 06:00:00");
        QTest::newRow("four-digit year 100") << -657434.0 << QByteArray("0100-01-01 00:00:00");
        QTest::newRow("last day") << 2958465.0 << QByteArray("9999-12-31 00:00:00");
        QTest::newRow("leap day") << 36585.0 << QByteArray("2000-02-29 00:00:00");
    }
    void dateTime()
    {
        QFETCH(double, days);
        QFETCH(QByteArray, text);
        QCOMPARE(dateTimeText(days).value_or("none"), text);
    }
    void dateTimeOutsideJetsYearsIsNone()
    {
        // One day beyond each end of the range in the rows above. NaN is tried as well because it
        // compares false with both limits, so a check that only looks for values too small or too
        // large would let it through.
        QVERIFY(!dateTimeText(-657435.0));
        QVERIFY(!dateTimeText(2958466.0));
        QVERIFY(!dateTimeText(std::numeric_limits<double>::quiet_NaN()));
    }

    void guid()
    {
        // The first three groups are stored little-endian, so 33221100 reads 00112233, 5544 reads
        // 4455 and 7766 reads 6677; the last eight bytes are in reading order.
        const QByteArray bytes = QByteArray::fromHex("33221100554477668899aabbccddeeff");
        QCOMPARE(guidText(raw(bytes)), QByteArray("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    }

    void unicode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString emoji = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("a");
        QTest::newRow("plain UTF-16") << utf16le(QStringLiteral("訂貨")) << QStringLiteral("訂貨");
        QTest::newRow("beyond the BMP") << utf16le(emoji) << emoji;
        QTest::newRow("empty") << QByteArray() << QString();
        // FF FE marks compressed text, one byte to a character. The literal is split after the
        // mark because a, b and c are hex digits and would be read as part of the escape.
        QTest::newRow("compressed Latin") << QByteArray("\xff\xfe" "abc", 5) << QStringLiteral("abc");
        QTest::newRow("compressed, Latin-1 byte") << QByteArray("\xff\xfe\xe4", 3) << QStringLiteral("ä");
        // A zero byte switches between compressed and plain UTF-16: after a, the pair 1C 04 is
        // U+041C, and the next zero switches back for b. The zeros inside are why the length is
        // given.
        QTest::newRow("compressed, switching") << QByteArray("\xff\xfe" "a\0\x1c\x04\0b", 8) << QStringLiteral("a") + QChar(0x041c) + QStringLiteral("b");
        // The plain part may run to the end with no closing zero; 3D D8 01 DE is the surrogate
        // pair of U+1F601.
        QTest::newRow("compressed, ends uncompressed") << QByteArray("\xff\xfe" "a\0\x3d\xd8\x01\xde", 8)
                                                       << QStringLiteral("a") + QString::fromUcs4(U"\U0001F601");
    }
    void unicode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // The buffer starts with other text in it, so the comparison fails if unicodeText appends
        // to it or leaves a rest behind.
        QByteArray utf8("room from before");
        QVERIFY(unicodeText(raw(bytes), bytes.size(), utf8));
        QCOMPARE(QString::fromUtf8(utf8), text);
    }
    void unicodeCutInsideACharacterOrALoneSurrogateIsRefused()
    {
        QByteArray utf8;
        // In turn: half a unit at the end of plain text, half a unit after a switch out of
        // compression, a high surrogate followed by a letter, a low surrogate alone, and a high
        // surrogate at the very end.
        QVERIFY(!unicodeText(raw(QByteArray("a\0b", 3)), 3, utf8));
        QVERIFY(!unicodeText(raw(QByteArray("\xff\xfe" "a\0\x3d", 5)), 5, utf8));
        QVERIFY(!unicodeText(raw(QByteArray("\x3d\xd8" "a\0", 4)), 4, utf8));
        QVERIFY(!unicodeText(raw(QByteArray("\x01\xde", 2)), 2, utf8));
        QVERIFY(!unicodeText(raw(QByteArray("a\0\x3d\xd8", 4)), 4, utf8));
    }

    void codePages()
    {
        CodePageText big5(950);
        // Each of the two characters takes two bytes in Big5, AD 71 and B3 66; the next check
        // passes just the first byte of a pair.
        QCOMPARE(big5.utf8("\xad\x71\xb3\x66", 4).value_or("none"), QStringLiteral("訂貨").toUtf8());
        QVERIFY2(!big5.utf8("\xad", 1), "half a Big5 character passed");
        CodePageText western(1252);
        QCOMPARE(western.utf8("\x80\xe4", 2).value_or("none"), QStringLiteral("€ä").toUtf8());
        // The five bytes 1252 leaves undefined are the C1 controls, as Windows reads them; other code pages stay exact.
        QCOMPARE(western.utf8("a\x81\x8d\x8f\x90\x9d\x80", 7).value_or("none"), QStringLiteral("a\u0081\u008d\u008f\u0090\u009d€").toUtf8());
        QVERIFY2(!CodePageText(1250).utf8("\x81", 1), "an undefined byte of code page 1250 passed");
        QVERIFY2(!big5.utf8("\x81", 1), "half a Big5 character passed");
        // An unknown code page is refused when the converter is made, before any text is given to
        // it.
        QVERIFY_THROWS_EXCEPTION(EError, CodePageText(12345));
    }

    // The declared types of the SQLite file read back as the field each Jet
    // type would have given, through the data components' own mapping.
    void declaredTypes_data()
    {
        QTest::addColumn<ColumnKind>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<TFieldType>("field");
        QTest::addColumn<int>("fieldSize");
        QTest::newRow("Yes/No") << ColumnKind::Boolean << 0 << TFieldType::ftBoolean << 0;
        QTest::newRow("Byte") << ColumnKind::Byte << 0 << TFieldType::ftInteger << 0;
        QTest::newRow("Integer") << ColumnKind::Integer << 0 << TFieldType::ftInteger << 0;
        QTest::newRow("Long Integer") << ColumnKind::LongInteger << 0 << TFieldType::ftInteger << 0;
        QTest::newRow("Currency") << ColumnKind::Currency << 0 << TFieldType::ftCurrency << 0;
        QTest::newRow("Decimal") << ColumnKind::Decimal << 0 << TFieldType::ftCurrency << 0;
        QTest::newRow("Single") << ColumnKind::Single << 0 << TFieldType::ftFloat << 0;
        QTest::newRow("Double") << ColumnKind::Double << 0 << TFieldType::ftFloat << 0;
        QTest::newRow("Date/Time") << ColumnKind::DateTime << 0 << TFieldType::ftDateTime << 0;
        QTest::newRow("Text(50)") << ColumnKind::Text << 50 << TFieldType::ftWideString << 50;
        QTest::newRow("Memo") << ColumnKind::Memo << 0 << TFieldType::ftWideString << 0;
        // The 16 stored bytes become text of 38 characters: 32 hex digits, four hyphens and two
        // braces.
        QTest::newRow("Replication ID") << ColumnKind::Guid << 16 << TFieldType::ftWideString << 38;
        // Unlike the size of Text, the size of a binary column does not come back: 8 goes in and 0
        // is read.
        QTest::newRow("Binary") << ColumnKind::Binary << 8 << TFieldType::ftBlob << 0;
        QTest::newRow("OLE object") << ColumnKind::LongBinary << 0 << TFieldType::ftBlob << 0;
    }
    void declaredTypes()
    {
        QFETCH(ColumnKind, kind);
        QFETCH(int, size);
        QFETCH(TFieldType, field);
        QFETCH(int, fieldSize);
        ColumnDesign column;
        column.name = QStringLiteral("c");
        column.kind = kind;
        column.size = size;
        column.precision = 18;
        column.scale = 4;
        // No row expects -1, so a size that declaredFieldType left unset would fail the
        // comparison.
        int readSize = -1;
        QCOMPARE(declaredFieldType(sqliteDeclaredType(column), readSize), field);
        QCOMPARE(readSize, fieldSize);
    }
};

QTEST_GUILESS_MAIN(TestJetValues)
#include "tst_jetvalues.moc"
