// orderdesk-export: writes one table of the database orderdesk opens as CSV,
// the way the program's export writes it, for scripts.
#include "ADODataSets.h"
#include "Connection.h"
#include "CsvExport.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "OrderDatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

// As parseOptions returns it, table is never empty.
struct Options
{
    QString table;
    QString out;  // "-" for standard output
};

// process() ends the program itself for --help, --version and an unknown option, so the checks
// after it see only a command line that parsed. What it lets through, such as a stray argument or
// a missing table, is thrown as EError and reported by main.
Options parseOptions(const QCoreApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes every row of one table of the database orderdesk opens (its configuration file included)\n"
        "as CSV: RFC 4180, UTF-8 with a byte-order mark, the field names first, ISO dates, plain numbers,\n"
        "NULL as an empty field. A file appears whole or not at all, replacing one of its name."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption table(QStringLiteral("table"), QStringLiteral("The table to write."), QStringLiteral("name"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The file to write; - (the default) for standard output."),
                                 QStringLiteral("file"), QStringLiteral("-"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("The format: csv, the only one so far."), QStringLiteral("format"),
                                QStringLiteral("csv"));
    parser.addOptions({table, out, to});
    parser.process(application);
    if (!parser.positionalArguments().isEmpty())
        throw EError(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));
    if (!parser.isSet(table) || parser.value(table).isEmpty())
        throw EError(QStringLiteral("give the table with --table NAME (see --help)"));
    if (parser.value(to) != QLatin1String("csv"))
        throw EError(QStringLiteral("unknown format \"%1\": csv is the only one").arg(parser.value(to)));
    return {parser.value(table), parser.value(out)};
}

// Indexes in field order, so a table of three fields gives 0, 1, 2.
QList<int> everyColumn(const TDataSet &dataSet)
{
    QList<int> columns;
    for (int column = 0; column < dataSet.Fields().Count(); ++column)
        columns.append(column);
    return columns;
}

// The path serves only the error message; the bytes go to the device, which the caller has opened
// and must flush or commit.
void writeTo(QIODevice &device, const TDataSet &dataSet, const QString &path)
{
    CsvWriter writer(dataSet, everyColumn(dataSet));
    try {
        writer.writeAll(device);
    } catch (const EError &error) {
        throw EError(DbTexts::exportNotWritten(path, error.message()));
    }
}

int run(const QCoreApplication &application)
{
    const Options options = parseOptions(application);
    // Declared before the table that points to it, so it is destroyed after it.
    TADOConnection connection(nullptr, QStringLiteral("ADOConnection1"));
    connection.setConnectionString(OrderDatabase::connectionStringInUse());
    // A script has nobody to answer a prompt, so it is turned off before connecting.
    connection.setLoginPrompt(false);
    connection.setConnected(true);
    TADOTable table(nullptr, QStringLiteral("ADOTable1"));
    table.setConnection(&connection);
    table.setTableName(options.table);
    table.setCursorType(TCursorType::ctStatic);
    table.Open();
    // Open() can return while rows are still coming; without this wait the CSV could lack the
    // later ones.
    table.finishReading(TDataSet::ReadScope::ThisDataSet);
    if (options.out == QLatin1String("-")) {
        QFile output;
        if (!output.open(stdout, QIODevice::WriteOnly))
            throw EError(output.errorString());
        writeTo(output, table, QStringLiteral("-"));
        // Buffered output may fail only when flushed, on a full disk for instance. Flushing here
        // turns that into an error and a failing exit status, which the destructor could not
        // report.
        if (!output.flush())
            throw EError(DbTexts::exportNotWritten(QStringLiteral("-"), output.errorString()));
        return 0;
    }
    // Opened once the table has been read, so a wrong table name fails before the file is touched.
    // If writing throws, commit() is not reached.
    ExportFile file(options.out);
    writeTo(file.device(), table, options.out);
    file.commit();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Set before run(), since --version prints both and exits during parsing.
    QCoreApplication::setApplicationName(QStringLiteral("orderdesk-export"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORDERDESK_VERSION));
    try {
        return run(application);
    } catch (const EError &error) {
        // Errors go to standard error, because standard output may be carrying the CSV.
        QTextStream(stderr) << "orderdesk-export: " << error.message() << '\n';
        return 1;
    }
}
