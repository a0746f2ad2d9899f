#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real orderdesk-import, run as a clerk runs it.
struct ImportRun
{
    int exitCode = -1;
    QString output;
    QString errors;

    bool succeeded() const { return exitCode == 0; }
    QString all() const { return output + errors; }
};

ImportRun runImport(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
QString importTool();

// A file of the Jet fixtures, which tests only read.
QString jetFixture(const QString &name);

// A copy of the Jet 3 fixture whose Table1 texts are Big5 ("明細abc" and
// "訂貨主檔!" in place of "abcdefg" and "hijklmnop") and whose header says
// code page `codePage` (0: says none).
QByteArray big5Jet3File(quint16 codePage);

// A copy of the Jet 3 fixture (code page 1252) whose Table1 text "abcdefg"
// is these seven bytes.
QByteArray jet3FileWithText(const QByteArray &sevenBytes);

// A copy of the Jet 4 fixture in which libmdb cannot read Table1's key: its
// primary key's first column is numbered 255.
QByteArray jet4FileWithUnreadableKey();

// The program's database path under a data home.
QString programDatabaseUnder(const QString &dataHome);
