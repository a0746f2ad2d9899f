#include "ConnectionString.h"

#include "DbTexts.h"
#include "Exceptions.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Splits at separators outside quoted values. A quote opens a quoted value
// only right after the equals sign, so a path may hold an apostrophe.
QStringList splitOutsideQuotes(const QString &text, QChar separator)
{
    QStringList parts;
    QString part;
    QChar quote;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            quote = c == quote ? QChar() : quote;
        } else if ((c == u'"' || c == u'\'') && part.trimmed().endsWith(u'=')) {
            quote = c;
        } else if (c == separator) {
            parts << part;
            part.clear();
            continue;
        }
        part += c;
    }
    parts << part;
    return parts;
}

// A value in quotes may hold the separator; a doubled quote stands for one.
QString unquoted(const QString &value)
{
    if (value.size() < 2)
        return value;
    const QChar quote = value.front();
    if ((quote != u'"' && quote != u'\'') || value.back() != quote)
        return value;
    QString inner = value.mid(1, value.size() - 2);
    return inner.replace(QString(2, quote), QString(quote));
}

bool isTrue(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1");
}

void assign(ConnectionStringParts &parts, const QString &key, const QString &value)
{
    const QString name = key.simplified().toLower();
    if (name == QLatin1String("provider"))
        parts.provider = value;
    else if (name == QLatin1String("data source"))
        parts.dataSource = value;
    else if (name == QLatin1String("persist security info"))
        parts.persistSecurityInfo = isTrue(value);
}

}  // namespace

ConnectionStringParts parseConnectionString(const QString &text)
{
    ConnectionStringParts parts;
    for (const QString &part : splitOutsideQuotes(text, u';')) {
        if (part.trimmed().isEmpty())
            continue;
        const qsizetype equals = part.indexOf(u'=');
        if (equals <= 0 || part.left(equals).trimmed().isEmpty())
            throw EDatabaseError(DbTexts::malformedConnectionString(text));
        assign(parts, part.left(equals), unquoted(part.mid(equals + 1).trimmed()));
    }
    return parts;
}

// A line break is part of the path like any other character. "X:dir" without
// a separator is still on drive X. The ".." of a drive path may not climb out
// of that drive's folder: the data source may come from a file the clerk did
// not write.
QString resolveDataSourcePath(const QString &dataSource)
{
    static const QRegularExpression drivePath(QStringLiteral("^([A-Za-z]):(.*)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    const QString source = dataSource.trimmed();
    const QRegularExpressionMatch match = drivePath.match(source);
    if (!match.hasMatch())
        return source;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString driveFolder = QDir::cleanPath(dataHome + QStringLiteral("/orderdesk/drive_") + match.captured(1).toLower());
    QString rest = match.captured(2);
    rest.replace(u'\\', u'/');
    const QString path = QDir::cleanPath(driveFolder + u'/' + rest);
    if (path != driveFolder && !path.startsWith(driveFolder + u'/'))
        throw EDatabaseError(DbTexts::dataSourceOutsideItsFolder(source, driveFolder));
    return path;
}
