// libFuzzer target: the connection string parser and the mapping of its data
// source to a file of this machine. Bad strings and data sources leading out
// of the data folder may be refused with EDatabaseError; nothing else may happen.
#include "ConnectionString.h"
#include "Exceptions.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

// A drive path lands in that drive's folder under the data home, never above
// it, or is refused.
void checkResolved(const QString &dataSource)
{
    static const QRegularExpression drivePath(QStringLiteral("^([A-Za-z]):.*$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    QString path;
    try {
        path = resolveDataSourcePath(dataSource);
    } catch (const EDatabaseError &) {
        return;
    }
    const QRegularExpressionMatch match = drivePath.match(dataSource.trimmed());
    if (!match.hasMatch())
        return;
    const QString driveFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/orderdesk/drive_") + match.captured(1).toLower();
    if (path != driveFolder && !path.startsWith(driveFolder + u'/'))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkResolved(text);
    try {
        const ConnectionStringParts parts = parseConnectionString(text);
        checkResolved(parts.dataSource);
    } catch (const EDatabaseError &) {
    }
    return 0;
}
