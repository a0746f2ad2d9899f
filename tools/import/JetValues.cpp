/*
 * Turns raw Jet column values into text or doubles: scaled integers, Singles, day counts, GUID
 * bytes, UTF-16 and code page strings. Numbers go through one digit writer, whose decimal text
 * exactDouble can then test for a lossless trip through a double. Unicode text passes unit by unit
 * through a writer that pairs surrogates, while code page text goes through an iconv converter
 * held by its object and reset on each call. Values that cannot be represented come back as
 * nullopt or false; only an unknown code page throws.
 */
#include "JetValues.h"

#include "Exceptions.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace JetValues {

namespace {

using Magnitude = unsigned __int128;

// Collects digits from the lowest up, padding with zeros to at least scale + 1, so there is a
// digit before the point: magnitude 5 at scale 4 gives 0.0005. Zero never gets a minus sign. A
// 128-bit magnitude has at most 39 digits, but scale must stay below 64 to fit the buffer.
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
// Exclusive bound: the whole of 9999-12-31, day 2958465, lies below it.
constexpr double afterLastDay = 2958466.0;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 days, int &year, unsigned &month, unsigned &day)
{
    // Moves day zero to 0000-03-01. With years starting in March, the leap day comes last and
    // cannot shift the months before it.
    days += 719468;
    // An era is 400 years, 146097 days. The adjustment makes the division round down for negative
    // days, so dayOfEra stays within 0 to 146096.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the March-based year, so they belong to the next civil year.
    year = int(qint64(yearOfEra) + era * 400 + (month <= 2));
}

}  // namespace

QByteArray currencyDigits(qint64 tenThousandths)
{
    const bool negative = tenThousandths < 0;
    // Adding 1 before negating keeps the lowest qint64 from overflowing; the 1 is put back in the
    // wider type.
    const Magnitude magnitude = negative ? Magnitude(-(tenThousandths + 1)) + 1 : Magnitude(tenThousandths);
    return digitsOf(magnitude, negative, 4);
}

// Byte 0 carries the sign in its top bit. The 16 bytes after it are four 32-bit words, the most
// significant word first, but each word little-endian.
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

// Accepts the nearest double only if printing it with the same number of decimals restores every
// digit. 0.1 passes although binary cannot hold it exactly; 9007199254740993 fails, as it comes
// back ending in 2.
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

// Goes through the shortest decimal that identifies the float, so a Single 0.1 becomes the double
// 0.1 and not 0.10000000149011612, which a plain cast would give.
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
    // The sign applies to the whole days only; the fraction always counts forward from midnight.
    // So -1.25 is 1899-12-29 06:00:00, not a time on the day before.
    const double whole = std::trunc(days);
    qint64 milliseconds = std::llround(std::fabs(days - whole) * double(millisecondsPerDay));
    qint64 day = qint64(whole);
    // Rounding to milliseconds can reach a full 24 hours, which must carry into the next day. On
    // the last day that carry gives year 10000, hence the year check below.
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

// The first three groups are stored little-endian and so are reversed here; the last eight bytes
// keep their order. The length 38 is 32 hex digits, four hyphens and two braces.
QByteArray guidText(const unsigned char *b)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return QByteArray(text, 38);
}

namespace {

// UTF-16 code units to UTF-8, pairing surrogates; false at a lone one.
class Utf8Writer
{
public:
    // Three bytes per unit is enough, since a surrogate pair needs four for its two units. put()
    // checks no bounds, so no more than the given number of units may be written, and the array
    // must not be resized before finish().
    explicit Utf8Writer(QByteArray &out, qsizetype units) : m_out(out)
    {
        m_out.resize(units * 3);
        m_at = m_out.data();
    }
    bool unit(char16_t unit)
    {
        if (m_high) {
            if (unit < 0xDC00 || unit > 0xDFFF)
                return false;
            // Example: D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            put(0x10000 + ((char32_t(m_high) - 0xD800) << 10) + (unit - 0xDC00));
            m_high = 0;
            return true;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_high = unit;
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        put(unit);
        return true;
    }
    bool finish()
    {
        // Until this cut the array keeps its full reserved size, so after a failed unit() its
        // content is not usable.
        m_out.truncate(m_at - m_out.data());
        return m_high == 0;
    }

private:
    void put(char32_t c)
    {
        if (c < 0x80) {
            *m_at++ = char(c);
        } else if (c < 0x800) {
            *m_at++ = char(0xC0 | (c >> 6));
            *m_at++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *m_at++ = char(0xE0 | (c >> 12));
            *m_at++ = char(0x80 | ((c >> 6) & 0x3F));
            *m_at++ = char(0x80 | (c & 0x3F));
        } else {
            *m_at++ = char(0xF0 | (c >> 18));
            *m_at++ = char(0x80 | ((c >> 12) & 0x3F));
            *m_at++ = char(0x80 | ((c >> 6) & 0x3F));
            *m_at++ = char(0x80 | (c & 0x3F));
        }
    }

    QByteArray &m_out;
    char *m_at;
    char16_t m_high = 0;
};

}  // namespace

// Text starting with FF FE is compressed: each byte is one unit up to 00FF, until a zero byte
// switches to two-byte units or back. FF FE 41 00 16 04 reads as A, then U+0416. Other text is
// plain little-endian UTF-16, where an odd size fails and an empty input gives empty text.
bool unicodeText(const unsigned char *data, qsizetype size, QByteArray &utf8)
{
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        Utf8Writer writer(utf8, size);
        bool compressed = true;
        for (qsizetype at = 2; at < size;) {
            // Tested in both modes, but only where a unit would begin; a zero high byte is
            // consumed with its unit.
            if (data[at] == 0) {
                compressed = !compressed;
                ++at;
            } else if (compressed) {
                if (!writer.unit(data[at++]))
                    return false;
            } else if (at + 1 < size) {
                if (!writer.unit(char16_t(data[at] | (data[at + 1] << 8))))
                    return false;
                at += 2;
            } else {
                return false;
            }
        }
        return writer.finish();
    }
    if (size % 2 != 0)
        return false;
    Utf8Writer writer(utf8, size / 2);
    for (qsizetype index = 0; index < size; index += 2) {
        if (!writer.unit(char16_t(data[index] | (data[index + 1] << 8))))
            return false;
    }
    return writer.finish();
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
    // Returns the shared converter to its initial state, so nothing left from an earlier string
    // affects this one.
    iconv(iconv_t(m_converter), nullptr, nullptr, nullptr, nullptr);
    // On an invalid byte iconv stops with the pointers at it, so the loop can write that byte
    // itself, such as 81 as C2 81, and resume after it.
    while (iconv(iconv_t(m_converter), &in, &inLeft, &write, &outLeft) == size_t(-1)) {
        // Windows reads the five bytes code page 1252 leaves undefined as the
        // C1 controls of the same value, and Access 97 wrote them so.
        const unsigned char byte = quint8(*in);
        if (errno != EILSEQ || m_codePage != 1252
            || (byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D) || outLeft < 2)
            return std::nullopt;
        *write++ = char(0xC2);
        *write++ = char(byte);
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    if (inLeft != 0)
        return std::nullopt;
    // Flushes whatever the converter still holds back, which has to land in the buffer before it
    // is cut to length.
    if (iconv(iconv_t(m_converter), nullptr, nullptr, &write, &outLeft) == size_t(-1))
        return std::nullopt;
    out.truncate(write - out.data());
    return out;
}

}  // namespace JetValues
