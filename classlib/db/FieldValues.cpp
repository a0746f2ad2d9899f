/*
 * Carries column values between typed text, field form, storage form and the text a cell shows.
 * Typed text has its width folded and is trimmed, except for text columns, then goes to the parser
 * for the column's type; an assigned string takes the same path, while other values are checked by
 * their QVariant type. A separate group of functions reads field-form values for the accessors and
 * reuses the typed-text parsers for what is still text. No state is kept between calls, and input
 * that does not convert is raised as EConvertError naming the column.
 */
#include "FieldValues.h"

#include "DbTexts.h"
#include "Exceptions.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <optional>
#include <limits>

namespace {

// Both storage and display use these formats, so a change alters what is written as well as what
// is shown. storedDateTime has the second layout built in by position and must change with it.
const QString storedDateFormat = QStringLiteral("yyyy-MM-dd");
const QString storedDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

bool fitsInt32(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

QDate parseDate(const QString &text)
{
    // A single M or d takes one or two digits, so 2024-3-5 and 2024-03-05 give the same date. The
    // year must come first, and a day the calendar lacks, such as 2023-02-30, is refused.
    for (const auto *format : {"yyyy-M-d", "yyyy/M/d"}) {
        const QDate date = QDate::fromString(text, QLatin1String(format));
        if (date.isValid())
            return date;
    }
    return {};
}

QTime parseTime(const QString &text)
{
    // Parts left out are zero: 9:5 fails the first format, passes the second and means 09:05:00.
    for (const auto *format : {"H:m:s", "H:m", "H:m:s.z"}) {
        const QTime time = QTime::fromString(text, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    return {};
}

// The digits of text[at, at + count), or -1.
int digitsAt(const QString &text, qsizetype at, qsizetype count)
{
    // The caller must make sure the range lies inside the text; storedDateTime does so by checking
    // for 19 characters first. Its longest run is four digits, so the int cannot overflow.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form the database stores, "yyyy-MM-dd HH:mm:ss", read without the
// general parse: a grid reads it for every date cell it paints.
QDateTime storedDateTime(const QString &text)
{
    if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' || text[13] != u':' || text[16] != u':')
        return {};
    const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
    const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

// A date alone means its midnight; date and time part at a space or a 'T'.
QDateTime parseDateTime(const QString &text)
{
    // Anything not in the stored layout goes on to the general parse: 2024-3-5 14:30 is too short
    // for it, is split at the space and becomes 14:30:00 on that day. A third part makes the whole
    // text invalid.
    if (const QDateTime stored = storedDateTime(text); stored.isValid())
        return stored;
    static const QRegularExpression separator(QStringLiteral("[ T]+"));
    const QStringList parts = text.split(separator, Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 2)
        return {};
    const QDate date = parseDate(parts[0]);
    const QTime time = parts.size() == 2 ? parseTime(parts[1]) : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return {};
    // As typed, in no time zone: a time the local clock skips (a
    // daylight-saving gap) is a time like any other.
    return QDateTime(date, time, Qt::UTC);
}

// Accepted the way people type them; the display text is "True"/"False".
std::optional<bool> parseBoolean(const QString &text)
{
    const QString t = text.toLower();
    for (const auto *yes : {"true", "t", "yes", "y", "1", "是", "真"}) {
        if (t == QString::fromUtf8(yes))
            return true;
    }
    for (const auto *no : {"false", "f", "no", "n", "0", "否", "假"}) {
        if (t == QString::fromUtf8(no))
            return false;
    }
    return std::nullopt;
}

// Full-width digits, signs and separators, as Chinese input methods type
// them, read as their ASCII forms. Only the width variants of compatibility
// normalisation: the rest of it would read "10²" as 102.
QString widthFolded(const QString &text)
{
    QString folded;
    folded.reserve(text.size());
    for (const QChar character : text) {
        const QChar::Decomposition tag = character.decompositionTag();
        // The ideographic space is a width variant too, so a date and time typed with one between
        // them still split at a plain space later. Surrogates carry no such tag and pass through
        // unchanged.
        if (tag == QChar::Wide || tag == QChar::Narrow)
            folded += QString(character).normalized(QString::NormalizationForm_KC);
        else
            folded += character;
    }
    return folded;
}

qsizetype characterCount(const QString &text)
{
    // Counts code points, not UTF-16 units: a rare Chinese character held as a surrogate pair
    // counts once, so a column of size 10 takes ten of them although size() says 20.
    return text.toUcs4().size();
}

// A lone surrogate cannot be stored: the engine would keep a replacement
// character in its place, not what was typed.
QVariant checkedText(const FieldDef &def, const QString &text)
{
    if (!text.isValidUtf16())
        throw EConvertError(DbTexts::invalidCharacters(def.name));
    // A size of 0 means no declared length, so no limit applies.
    if (def.size > 0 && characterCount(text) > def.size)
        throw EConvertError(DbTexts::textTooLong(def.name, text, def.size));
    return text;
}

QVariant typedInteger(const FieldDef &def, const QString &text)
{
    // The pattern only chooses the message. Twenty nines are a whole number that does not fit 64
    // bits and are reported as out of range, while 12a is reported as no integer.
    static const QRegularExpression digits(QStringLiteral("^[+-]?\\d+$"));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw EConvertError(digits.match(text).hasMatch() ? DbTexts::integerOutOfRange(def.name, text)
                                                          : DbTexts::notAnInteger(def.name, text));
    // The parse is 64 bits wide for both integer types, so the narrower one needs its own check:
    // 3000000000 is accepted for ftLargeint and refused for ftInteger.
    if (def.type == TFieldType::ftInteger && !fitsInt32(value))
        throw EConvertError(DbTexts::integerOutOfRange(def.name, text));
    return QVariant(qlonglong(value));
}

// A column declared with no type keeps what it is given as it is, so typed
// text that reads as a number becomes one, the way the engine's numeric
// affinity reads it: a whole number, or one with a fraction or an exponent,
// which stays whole where it has no fraction.
std::optional<QVariant> numberByAffinity(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    static const QRegularExpression real(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    bool ok = false;
    // A whole number too long for 64 bits is not refused here but falls through to the real
    // pattern and becomes a double.
    if (integer.match(text).hasMatch()) {
        const qint64 whole = text.toLongLong(&ok);
        if (ok)
            return QVariant(qlonglong(whole));
    }
    if (!real.match(text).hasMatch())
        return std::nullopt;
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. Thus 1e3
    // becomes the integer 1000, 1.5 stays a double, and so does 1e20, whole as it is.
    if (std::trunc(value) == value && std::abs(value) < 9.2e18)
        return QVariant(qlonglong(value));
    return value;
}

QVariant typedNumber(const FieldDef &def, const QString &text)
{
    bool ok = false;
    // The C locale keeps the decimal sign a point whatever the user's settings. The parser also
    // reads words such as inf and nan, which the finite check turns away.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        throw EConvertError(DbTexts::notANumber(def.name, text));
    return value;
}

QVariant typedDate(const FieldDef &def, const QString &text)
{
    const QDate date = parseDate(text);
    if (!date.isValid())
        throw EConvertError(DbTexts::notADate(def.name, text));
    return date;
}

QVariant typedDateTime(const FieldDef &def, const QString &text)
{
    const QDateTime dateTime = parseDateTime(text);
    if (!dateTime.isValid())
        throw EConvertError(DbTexts::notADateTime(def.name, text));
    return dateTime;
}

QVariant typedBoolean(const FieldDef &def, const QString &text)
{
    const std::optional<bool> value = parseBoolean(text);
    if (!value)
        throw EConvertError(DbTexts::notABoolean(def.name, text));
    return *value;
}

// Milliseconds are kept where they were typed, so none is lost on the way to the file.
QString dateTimeText(const QDateTime &value)
{
    // With no milliseconds the result is the 19-character form that storedDateTime reads directly;
    // otherwise the longer text goes through the general parse when read back.
    if (value.time().msec() == 0)
        return value.toString(storedDateTimeFormat);
    return value.toString(storedDateTimeFormat + QStringLiteral(".zzz"));
}

QString numberText(double value)
{
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives 0.3, not
    // 0.30000000000000004.
    return QString::number(value, 'g', 15);
}

// Money shows two decimals, more only where the value has them.
QString currencyText(double value)
{
    QString text = QString::number(value, 'f', 4);
    // Zeros are cut until two decimals are left: 12.5 starts as 12.5000 and ends as 12.50, while
    // 12.345 starts as 12.3450 and stops at 12.345. Anything past the fourth decimal has already
    // been rounded away.
    while (text.endsWith(u'0') && text.size() - text.indexOf(u'.') > 3)
        text.chop(1);
    return text;
}

QString valueText(const QVariant &value)
{
    if (isRealType(value.typeId()))
        return numberText(value.toDouble());
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("(BLOB)");
    return value.toString();
}

// Booleans count as whole numbers, so true becomes 1. A real value passes only without a fraction:
// 3.0 becomes 3, and 3.5 is refused rather than rounded.
QVariant coercedInteger(const FieldDef &def, const QVariant &value)
{
    if (isIntegerType(value.typeId())) {
        const qint64 number = value.toLongLong();
        if (def.type == TFieldType::ftInteger && !fitsInt32(number))
            throw EConvertError(DbTexts::integerOutOfRange(def.name, QString::number(number)));
        return QVariant(qlonglong(number));
    }
    if (isRealType(value.typeId())) {
        const double number = value.toDouble();
        if (std::trunc(number) != number)
            throw EConvertError(DbTexts::notAnInteger(def.name, numberText(number)));
        return typedInteger(def, QString::number(qint64(number)));
    }
    throw EConvertError(DbTexts::notAnInteger(def.name, valueText(value)));
}

QVariant coercedNumber(const FieldDef &def, const QVariant &value)
{
    if (isIntegerType(value.typeId()) || isRealType(value.typeId()))
        return value.toDouble();
    throw EConvertError(DbTexts::notANumber(def.name, valueText(value)));
}

QVariant coercedDate(const FieldDef &def, const QVariant &value)
{
    if (value.typeId() == QMetaType::QDate)
        return value;
    // The time of day is dropped without an error.
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().date();
    throw EConvertError(DbTexts::notADate(def.name, valueText(value)));
}

QVariant coercedDateTime(const FieldDef &def, const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value;
    // UTC matches what parseDateTime builds, so a date assigned here and the same date typed give
    // the same midnight, and no daylight-saving change can move it.
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().startOfDay(Qt::UTC);
    throw EConvertError(DbTexts::notADateTime(def.name, valueText(value)));
}

QVariant coercedBoolean(const FieldDef &def, const QVariant &value)
{
    // Any whole number other than 0 is true. A real value is refused, although booleanOf accepts
    // one when reading.
    if (isIntegerType(value.typeId()))
        return value.toLongLong() != 0;
    throw EConvertError(DbTexts::notABoolean(def.name, valueText(value)));
}

}  // namespace

bool isIntegerType(int typeId)
{
    switch (typeId) {
    // Because Bool is listed, storageFormOf writes true as 1, and the number columns accept a
    // boolean.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isRealType(int typeId)
{
    return typeId == QMetaType::Double || typeId == QMetaType::Float;
}


QVariant convertTypedText(const FieldDef &def, const QString &text)
{
    // An untyped column tries the number reading first, on a folded and trimmed copy. Where that
    // fails the text is kept exactly as typed, so full-width 12 becomes the integer 12 but "12
    // apples" keeps its width and spaces.
    if (def.type == TFieldType::ftUnknown) {
        if (const std::optional<QVariant> number = numberByAffinity(widthFolded(text).trimmed()))
            return *number;
    }
    if (def.type == TFieldType::ftWideString || def.type == TFieldType::ftUnknown)
        return text.isEmpty() ? QVariant() : checkedText(def, text);
    // Text columns have returned by now, so spaces alone are kept there but mean NULL in the other
    // types.
    const QString typed = widthFolded(text).trimmed();
    if (typed.isEmpty())
        return QVariant();
    switch (def.type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return typedInteger(def, typed);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
        return typedNumber(def, typed);
    case TFieldType::ftDate:
        return typedDate(def, typed);
    case TFieldType::ftDateTime:
        return typedDateTime(def, typed);
    case TFieldType::ftBoolean:
        return typedBoolean(def, typed);
    case TFieldType::ftBlob:
        // The bytes come from the text as typed, not from the folded copy.
        return text.toUtf8();
    default:
        break;
    }
    return text;
}

QVariant coercedFieldValue(const FieldDef &def, const QVariant &value)
{
    if (value.isNull())
        return QVariant();
    // A string is treated as if typed, whatever the column: "42" assigned to an integer field is
    // parsed, and an empty string becomes NULL. The cases below therefore see only values that are
    // not strings.
    if (value.typeId() == QMetaType::QString)
        return convertTypedText(def, value.toString());
    switch (def.type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return coercedInteger(def, value);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
        return coercedNumber(def, value);
    case TFieldType::ftWideString:
        return checkedText(def, valueText(value));
    case TFieldType::ftDate:
        return coercedDate(def, value);
    case TFieldType::ftDateTime:
        return coercedDateTime(def, value);
    case TFieldType::ftBoolean:
        return coercedBoolean(def, value);
    case TFieldType::ftBlob:
        return value.toByteArray();
    case TFieldType::ftUnknown:
        break;
    }
    return value;
}

// A stored value that does not read as the field's type is handed out as it
// is, so nothing the database holds is lost.
QVariant fieldFormOf(const FieldDef &def, const QVariant &stored)
{
    if (stored.isNull())
        return QVariant();
    const bool isText = stored.typeId() == QMetaType::QString;
    if (def.type == TFieldType::ftDate && isText) {
        // Only the part before the first space counts, so a date column holding 2024-03-05
        // 00:00:00 still gives 5 March.
        const QDate date = parseDate(stored.toString().section(u' ', 0, 0));
        return date.isValid() ? QVariant(date) : stored;
    }
    if (def.type == TFieldType::ftDateTime && isText) {
        const QDateTime dateTime = parseDateTime(stored.toString());
        return dateTime.isValid() ? QVariant(dateTime) : stored;
    }
    // Whole numbers are kept as qint64 in storage form, hence the single type tested. Text in a
    // boolean column stays text here, and booleanOf interprets it when asked.
    if (def.type == TFieldType::ftBoolean && stored.typeId() == QMetaType::LongLong)
        return stored.toLongLong() != 0;
    return stored;
}

QVariant storageFormOf(const QVariant &value)
{
    if (value.isNull())
        return QVariant();
    const int type = value.typeId();
    if (type == QMetaType::QDate)
        return value.toDate().toString(storedDateFormat);
    if (type == QMetaType::QDateTime)
        return dateTimeText(value.toDateTime());
    // Every integer width ends as qint64 and, below, float as double, so the row buffer holds one
    // type for each kind of number.
    if (isIntegerType(type))
        return QVariant(qlonglong(value.toLongLong()));
    if (isRealType(type))
        return value.toDouble();
    if (type == QMetaType::QByteArray)
        return value;
    return value.toString();
}

QString displayTextOf(const FieldDef &def, const QVariant &value)
{
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(storedDateFormat);
    case QMetaType::QDateTime:
        return dateTimeText(value.toDateTime());
    // Needs its own case, since QVariant's own text for a boolean is lower case.
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return def.type == TFieldType::ftCurrency ? currencyText(value.toDouble()) : numberText(value.toDouble());
    default:
        break;
    }
    return valueText(value);
}


qint64 integerOf(const FieldDef &def, const QVariant &value)
{
    if (value.isNull())
        throw EConvertError(DbTexts::emptyAsInteger(def.name));
    if (isIntegerType(value.typeId()))
        return value.toLongLong();
    const QString text = value.typeId() == QMetaType::QString ? value.toString().trimmed() : valueText(value);
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (ok)
        return number;
    // Text such as 12.0 fails the integer parse but is still whole, so it is read as 12; 12.5 is
    // refused. The bound keeps the cast within 64 bits.
    const double real = QLocale::c().toDouble(text, &ok);
    if (ok && std::trunc(real) == real && std::abs(real) < 9.2e18)
        return qint64(real);
    throw EConvertError(DbTexts::notAnInteger(def.name, text));
}

qint32 integer32Of(const FieldDef &def, const QVariant &value)
{
    // NULL and fractions have already thrown in integerOf, so only the range is left to check.
    const qint64 number = integerOf(def, value);
    if (!fitsInt32(number))
        throw EConvertError(DbTexts::integerOutOfRange(def.name, QString::number(number)));
    return qint32(number);
}

double realOf(const FieldDef &def, const QVariant &value)
{
    if (value.isNull())
        return 0.0;
    if (isIntegerType(value.typeId()) || isRealType(value.typeId()))
        return value.toDouble();
    // NULL reads as 0, but text that is no number, the empty string included, throws.
    return typedNumber(def, valueText(value).trimmed()).toDouble();
}

bool booleanOf(const FieldDef &def, const QVariant &value)
{
    if (value.isNull())
        return false;
    if (isIntegerType(value.typeId()) || isRealType(value.typeId()))
        return value.toDouble() != 0.0;
    // Text takes the same words as typing does, so a stored "yes" reads as true and an unknown
    // word throws.
    return typedBoolean(def, valueText(value).trimmed()).toBool();
}

QDateTime dateTimeOf(const FieldDef &def, const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().startOfDay(Qt::UTC);
    // Reached for values fieldFormOf left as text, or for columns of other types; the parser for
    // typed input decides, and throws where it finds no date.
    return typedDateTime(def, valueText(value).trimmed()).toDateTime();
}
