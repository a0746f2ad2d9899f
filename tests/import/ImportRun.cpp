/*
 * Runs the import tool as a separate process and prepares its input by patching Jet fixture files
 * in memory. The builders return the changed bytes and leave the fixture on disk alone; an empty
 * array means it could not be opened. Patches keep the file's length, because the format finds its
 * data by position.
 */
#include "ImportRun.h"

#include "ConnectionString.h"
#include "OrderDatabase.h"

#include <QFile>
#include <QProcess>

ImportRun runImport(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(importTool(), arguments);
    ImportRun run;
    // Also false when the tool could not be started, so that case gives the same error text as a
    // run longer than two minutes.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        run.errors = QStringLiteral("the import did not end");
        return run;
    }
    // An exit code has no meaning after a crash, so a crash is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString importTool()
{
    return QStringLiteral(IMPORT_TOOL);
}

QString jetFixture(const QString &name)
{
    return QStringLiteral(JET_FIXTURES "/") + name;
}

namespace {

void replaceOnce(QByteArray &file, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = file.indexOf(from);
    // The text must occur exactly once, or the wrong place might be patched, and a replacement of
    // another length would shift everything behind it.
    Q_ASSERT(at >= 0 && file.indexOf(from, at + 1) < 0 && from.size() == to.size());
    file.replace(at, from.size(), to);
}

}  // namespace

QByteArray big5Jet3File(quint16 codePage)
{
    QFile source(jetFixture(QStringLiteral("testV1997.mdb")));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray file = source.readAll();
    const QByteArray details("\xa9\xfa\xb2\xd3", 4);             // 明細
    const QByteArray orders("\xad\x71\xb3\x66\xa5\x44\xc0\xc9", 8);  // 訂貨主檔
    // The lengths have to match: 4 Big5 bytes plus "abc" make 7, and below 8 bytes plus "!" make
    // 9.
    replaceOnce(file, "abcdefg", details + "abc");
    replaceOnce(file, "hijklmnop", orders + "!");
    // The code page lies in the header's RC4-masked part: swap the plain
    // value the fixture holds (1252) for the new one under the same mask.
    constexpr int codePageAt = 0x3c;
    const quint16 fixturePage = 1252;
    // Low byte first. XOR with the old value leaves the bare mask and XOR with the new one applies
    // it, so no key is needed: from 1252 (0x04E4) to 950 (0x03B6), the stored bytes change by 0x52
    // and 0x07.
    for (int byte = 0; byte < 2; ++byte) {
        const int shift = 8 * byte;
        file[codePageAt + byte] = char(quint8(file[codePageAt + byte]) ^ quint8(fixturePage >> shift) ^ quint8(codePage >> shift));
    }
    return file;
}

QByteArray jet3FileWithText(const QByteArray &sevenBytes)
{
    QFile source(jetFixture(QStringLiteral("testV1997.mdb")));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray file = source.readAll();
    // The argument must be exactly seven bytes long, but they need not be valid text in any
    // encoding.
    replaceOnce(file, "abcdefg", sevenBytes);
    return file;
}

QByteArray jet4FileWithUnreadableKey()
{
    QFile source(jetFixture(QStringLiteral("testV2003.mdb")));
    if (!source.open(QIODevice::ReadOnly))
        return {};
    QByteArray file = source.readAll();
    // Table1's definition is page 24; its first real index's columns begin
    // 348 bytes in (header, index counts, columns and their names before),
    // four bytes after the index's own.
    constexpr qsizetype keyColumnAt = 24 * 4096 + 348 + 4;
    // 24 * 4096 + 352 = 98656. The expected 0 confirms that the offset still fits the fixture
    // before it is overwritten.
    Q_ASSERT(file[keyColumnAt] == 0);
    file[keyColumnAt] = char(0xff);
    return file;
}

QString programDatabaseUnder(const QString &dataHome)
{
    // Changes this test process's own environment and stays set after the return. It must come
    // before the path is resolved, and an environment already copied for runImport doesn't pick it
    // up.
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    return resolveDataSourcePath(parseConnectionString(OrderDatabase::connectionString).dataSource);
}
