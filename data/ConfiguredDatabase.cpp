#include "OrderDatabase.h"

#include "ConnectionString.h"
#include "Exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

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
QString notAFile(const QString &file)
{
    return QStringLiteral("設定檔「%1」不是一般的檔案（而是資料夾、裝置或管道等），無法讀取。").arg(file);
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

// Anything at the place counts, a folder or a dangling link too: a place
// the administrator filled is never passed over for the next one, whose
// database would then be opened without a word.
QString configurationFile()
{
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        const QString file = QDir(folder).filePath(fileName);
        struct stat status {};
        if (::lstat(QFile::encodeName(file).constData(), &status) == 0)
            return file;
    }
    return {};
}

QString connectionStringInUse()
{
    const QString file = configurationFile();
    if (file.isEmpty())
        return connectionString;
    // Only a regular file, a link to one included, is read: a device would
    // never end and a pipe would wait for a writer.
    struct stat status {};
    if (::stat(QFile::encodeName(file).constData(), &status) != 0)
        throw EDatabaseError(unreadable(file));
    if (!S_ISREG(status.st_mode))
        throw EDatabaseError(notAFile(file));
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
