#include "CellFormat.h"

#include "FieldValues.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLocale>
#include <QStringList>

namespace {

// Wider text is elided, the whole of it in the cell's tooltip and editor.
constexpr int widestTextInCharacters = 15;
constexpr int unsizedTextInCharacters = 12;

QString shownDate(const QDate &date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString shownDateTime(const QDateTime &value)
{
    const QTime time = value.time();
    if (time == QTime(0, 0))
        return shownDate(value.date());
    const QString format = time.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
    return shownDate(value.date()) + u' ' + time.toString(format);
}

// The widest date the locale writes: two-digit days and months, each month's name.
int dateWidth(const QFontMetrics &metrics)
{
    int widest = 0;
    for (int month = 1; month <= 12; ++month)
        widest = qMax(widest, metrics.horizontalAdvance(shownDate(QDate(2000, month, 28))));
    return widest;
}

int digitWidth(const QFontMetrics &metrics)
{
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = qMax(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

// Digits and a sign or a point: the longest text a value of the type shows.
int numberCharacters(TFieldType type)
{
    switch (type) {
    case TFieldType::ftInteger: return 11;   // -2147483648
    case TFieldType::ftLargeint: return 20;  // -9223372036854775808
    default: return 12;                      // money and fractions, to about ten digits
    }
}

// Declared sizes count characters, and a Chinese one is the widest.
int textWidth(const FieldDef &def, const QFontMetrics &metrics)
{
    const int characters = def.size > 0 ? qMin(def.size, widestTextInCharacters) : unsizedTextInCharacters;
    return characters * metrics.horizontalAdvance(QChar(u'字'));
}

}  // namespace

QString CellFormat::shownText(const FieldDef &def, const QVariant &value)
{
    if (value.typeId() == QMetaType::QDate)
        return shownDate(value.toDate());
    if (value.typeId() == QMetaType::QDateTime)
        return shownDateTime(value.toDateTime());
    return displayTextOf(def, value);
}

int CellFormat::contentWidth(const FieldDef &def, const QFontMetrics &metrics)
{
    switch (def.type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
        return numberCharacters(def.type) * digitWidth(metrics);
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
        return dateWidth(metrics);
    case TFieldType::ftBoolean:
        return metrics.horizontalAdvance(QStringLiteral("False"));
    case TFieldType::ftWideString:
    case TFieldType::ftBlob:
    case TFieldType::ftUnknown:
        break;
    }
    return textWidth(def, metrics);
}

QString CellFormat::tabSeparatedLine(const QStringList &cells)
{
    QStringList quoted;
    for (const QString &text : cells) {
        const bool splits = text.contains(u'\t') || text.contains(u'\n') || text.contains(u'\r') || text.contains(u'"');
        quoted.append(splits ? u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"' : text);
    }
    return quoted.join(u'\t');
}
