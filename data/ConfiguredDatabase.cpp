#include "OrderDatabase.h"

#include "ConnectionString.h"
#include "Exceptions.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

const QString fileName = QStringLiteral("orderdesk/orderdesk.conf");
const QString key = QStringLiteral("Database/ConnectionString");

QString unreadable(const QString &file)
{
    return QStringLiteral("無法讀取設定檔「%1」，或它不是 INI 格式。").arg(file);
}
QString noConnectionString(const QString &file)
{
    return QStringLiteral("設定檔「%1」的 [Database] 段落中沒有 ConnectionString。").arg(file);
}
QString malformed(const QString &file)
{
    return QStringLiteral("設定檔「%1」中的連線字串格式不正確（含有分號的值請用雙引號括起來）。").arg(file);
}

// An unquoted value with commas reads as a list; it meant one text.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

}  // namespace

namespace OrderDatabase {

QString configurationFile()
{
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, fileName);
}

QString connectionStringInUse()
{
    const QString file = configurationFile();
    if (file.isEmpty())
        return connectionString;
    const QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        throw EDatabaseError(unreadable(file));
    const QString text = textOf(settings.value(key)).trimmed();
    if (text.isEmpty())
        throw EDatabaseError(noConnectionString(file));
    try {
        parseConnectionString(text);
    } catch (const EDatabaseError &) {
        throw EDatabaseError(malformed(file));
    }
    return text;
}

}  // namespace OrderDatabase
