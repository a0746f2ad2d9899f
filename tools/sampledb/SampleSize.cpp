/*
 * Turns a size given as text into row counts the generator can meet, or throws EError.
 */
#include "SampleSize.h"

#include "Exceptions.h"

#include <QStringList>
#include <limits>

namespace {

// Zero is accepted; a number too large for int fails in toInt and is refused like any other bad
// text.
int parseCount(const QString &text, const QString &whole)
{
    bool ok = false;
    const int count = text.toInt(&ok);
    if (!ok || count < 0)
        throw EError(QStringLiteral("bad size \"%1\": \"%2\" is not a row count").arg(whole, text));
    return count;
}

SampleSize parseCounts(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        throw EError(QStringLiteral("bad size \"%1\": use small, large or ORDERS:DETAILS").arg(text));
    const SampleSize size{parseCount(parts[0], text), parseCount(parts[1], text)};
    if (size.orders > std::numeric_limits<qint32>::max() - firstOrderNumber)
        throw EError(QStringLiteral("bad size \"%1\": too many orders for 32-bit order numbers").arg(text));
    // Compared in 64 bits, since the product can exceed int. Ten orders allow up to 770 details,
    // and allocateDetailCounts relies on this limit to find room for them all.
    if (qint64(size.details) > qint64(size.orders) * productCount)
        throw EError(QStringLiteral("bad size \"%1\": at most %2 details per order (one per product)")
                         .arg(text)
                         .arg(productCount));
    return size;
}

}  // namespace

SampleSize parseSampleSize(const QString &text)
{
    if (text == QLatin1String("small"))
        return {830, 2155};
    if (text == QLatin1String("large"))
        return {100000, 1000000};
    return parseCounts(text);
}
