#include "JetValues.h"

#include "Exceptions.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

namespace JetValues {

namespace {

using Magnitude = unsigned __int128;

QByteArray digitsOf(Magnitude magnitude, bool negative, int scale)
{
    const bool zero = magnitude == 0;
    char reversed[64];
    int count = 0;
    do {
        reversed[count++] = char('0' + int(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0 || count <= scale);
    QByteArray text;
    if (negative && !zero)
        text += '-';
    for (int index = count - 1; index >= 0; --index) {
        text += reversed[index];
        if (index == scale && scale > 0)
            text += '.';
    }
    return text;
}

int scaleOf(const QByteArray &digits)
{
    const qsizetype point = digits.indexOf('.');
    return point < 0 ? 0 : int(digits.size() - point - 1);
}

constexpr qint64 millisecondsPerDay = 86'400'000;
// 0100-01-01 and 9999-12-31 23:59:59.999 as days since 1899-12-30.
constexpr double firstDay = -657434.0;
constexpr double afterLastDay = 2958466.0;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 days, int &year, unsigned &month, unsigned &day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = int(qint64(yearOfEra) + era * 400 + (month <= 2));
}

}  // namespace

QByteArray currencyDigits(qint64 tenThousandths)
{
    const bool negative = tenThousandths < 0;
    const Magnitude magnitude = negative ? Magnitude(-(tenThousandths + 1)) + 1 : Magnitude(tenThousandths);
    return digitsOf(magnitude, negative, 4);
}

QByteArray decimalDigits(const unsigned char *bytes17, int scale)
{
    Magnitude magnitude = 0;
    for (int word = 0; word < 4; ++word) {
        quint32 value = 0;
        for (int byte = 3; byte >= 0; --byte)
            value = (value << 8) | bytes17[1 + word * 4 + byte];
        magnitude = (magnitude << 32) | value;
    }
    return digitsOf(magnitude, (bytes17[0] & 0x80) != 0, scale);
}

std::optional<double> exactDouble(const QByteArray &digits)
{
    const double value = std::strtod(digits.constData(), nullptr);
    if (!std::isfinite(value))
        return std::nullopt;
    char back[400];
    std::snprintf(back, sizeof back, "%.*f", scaleOf(digits), value);
    if (digits != back)
        return std::nullopt;
    return value;
}

double singleAsDouble(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = 0;
    std::from_chars(text, written.ptr, result);
    return result;
}

std::optional<QByteArray> dateTimeText(double days)
{
    if (!std::isfinite(days) || days < firstDay || days >= afterLastDay)
        return std::nullopt;
    const double whole = std::trunc(days);
    qint64 milliseconds = std::llround(std::fabs(days - whole) * double(millisecondsPerDay));
    qint64 day = qint64(whole);
    if (milliseconds >= millisecondsPerDay) {
        milliseconds -= millisecondsPerDay;
        ++day;
    }
    int year = 0;
    unsigned month = 0, dayOfMonth = 0;
    civilFromDays(day - 25569, year, month, dayOfMonth);  // 1899-12-30 is 25569 days before 1970
    if (year > 9999)
        return std::nullopt;
    const qint64 seconds = milliseconds / 1000;
    char text[40];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", year, month, dayOfMonth,
                               int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    if (milliseconds % 1000 != 0)
        length += std::snprintf(text + length, sizeof text - size_t(length), ".%03d", int(milliseconds % 1000));
    return QByteArray(text, length);
}

QByteArray guidText(const unsigned char *b)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return QByteArray(text, 38);
}

std::optional<QString> unicodeText(const unsigned char *data, qsizetype size)
{
    QString text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        text.reserve(size);
        bool compressed = true;
        for (qsizetype at = 2; at < size;) {
            if (data[at] == 0) {
                compressed = !compressed;
                ++at;
            } else if (compressed) {
                text += QChar(char16_t(data[at++]));
            } else if (at + 1 < size) {
                text += QChar(char16_t(data[at] | (data[at + 1] << 8)));
                at += 2;
            } else {
                return std::nullopt;
            }
        }
        return text;
    }
    if (size % 2 != 0)
        return std::nullopt;
    text.resize(size / 2);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype index = 0; index < size / 2; ++index)
        out[index] = char16_t(data[2 * index] | (data[2 * index + 1] << 8));
    return text;
}

CodePageText::CodePageText(int codePage) : m_codePage(codePage)
{
    const QByteArray name = "CP" + QByteArray::number(codePage);
    const iconv_t converter = iconv_open("UTF-8", name.constData());
    if (converter == iconv_t(-1))
        throw EError(QStringLiteral("code page %1 is not known to this system").arg(codePage));
    m_converter = converter;
}

CodePageText::~CodePageText()
{
    iconv_close(iconv_t(m_converter));
}

std::optional<QByteArray> CodePageText::utf8(const char *data, qsizetype size)
{
    QByteArray out(size * 4 + 4, Qt::Uninitialized);
    char *in = const_cast<char *>(data);
    size_t inLeft = size_t(size);
    char *write = out.data();
    size_t outLeft = size_t(out.size());
    iconv(iconv_t(m_converter), nullptr, nullptr, nullptr, nullptr);
    if (iconv(iconv_t(m_converter), &in, &inLeft, &write, &outLeft) == size_t(-1) || inLeft != 0)
        return std::nullopt;
    if (iconv(iconv_t(m_converter), nullptr, nullptr, &write, &outLeft) == size_t(-1))
        return std::nullopt;
    out.truncate(write - out.data());
    return out;
}

}  // namespace JetValues
