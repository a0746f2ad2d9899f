#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The values of a Jet row, from their bytes in the file to what the import
// stores. Pure functions: nothing here reads a file.
namespace JetValues {

// Exact decimal digits, "-" and "." included, of an integer count of
// 10^-scale units. Currency is 8 bytes of ten-thousandths; Decimal is a sign
// byte (0x80 negative) and four little-endian 32-bit words, most significant
// first.
QByteArray currencyDigits(qint64 tenThousandths);
QByteArray decimalDigits(const unsigned char *bytes17, int scale);

// The double that prints back as exactly these digits at their own scale;
// none where a double cannot hold them (more than about 15 significant digits).
std::optional<double> exactDouble(const QByteArray &digits);

// A Single as the double nearest its shortest decimal form, so 0.1 stays 0.1.
double singleAsDouble(float value);

// Days since 1899-12-30, the fraction the time of day whatever the sign, as
// "yyyy-MM-dd HH:mm:ss" with ".zzz" where there are milliseconds. None
// outside the years 100 to 9999.
std::optional<QByteArray> dateTimeText(double days);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the first three groups little-endian.
QByteArray guidText(const unsigned char *bytes16);

// Jet 4 / ACE text: UTF-16LE, or "compressed" (0xFF 0xFE, then runs of
// one-byte Latin-1 characters and UTF-16 pairs, each 0x00 switching), as
// UTF-8 into utf8, whose room is reused. False where the bytes end inside a
// character or hold a lone surrogate.
bool unicodeText(const unsigned char *data, qsizetype size, QByteArray &utf8);

// Jet 3 text in a Windows code page. Throws EError where the code page is
// unknown to the system.
class CodePageText
{
public:
    explicit CodePageText(int codePage);
    ~CodePageText();
    CodePageText(const CodePageText &) = delete;
    CodePageText &operator=(const CodePageText &) = delete;

    int codePage() const { return m_codePage; }
    // None where the bytes are not text of that code page.
    std::optional<QByteArray> utf8(const char *data, qsizetype size);

private:
    int m_codePage;
    void *m_converter;
};

}  // namespace JetValues
