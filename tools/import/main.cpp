// orderdesk-import: turns a Jet or ACE database into the SQLite file
// orderdesk opens, by default at the place the program looks for it.
#include "ConnectionString.h"
#include "Exceptions.h"
#include "Importer.h"
#include "JetSource.h"
#include "NewFile.h"
#include "OrderDatabase.h"
#include "ServerTarget.h"
#include "SqliteTarget.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Options
{
    QString source;
    QString destination;
    QString server;  // a connection string, in place of the destination
    std::optional<int> jet3CodePage;
};

QString programDatabasePath()
{
    return resolveDataSourcePath(parseConnectionString(OrderDatabase::connectionString).dataSource);
}

std::optional<int> parseCodePage(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    if (!parser.isSet(option))
        return std::nullopt;
    bool ok = false;
    const int codePage = parser.value(option).toInt(&ok);
    if (!ok || codePage <= 0 || codePage > 65535)
        throw EError(QStringLiteral("bad code page \"%1\": use its number, such as 950 or 1252").arg(parser.value(option)));
    return codePage;
}

Options parseOptions(const QCoreApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Imports a Jet (.mdb) or ACE (.accdb) database into a new SQLite file; never replaces a file.\n"
        "Without --out it goes where orderdesk opens its database. Where SOURCE is that very file,\n"
        "the original is kept beside it under a new name, which is printed."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("The Jet or ACE file."));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Write to this path instead."), QStringLiteral("file"));
    const QCommandLineOption codePage(QStringLiteral("jet3-codepage"),
                                      QStringLiteral("The code page of a Jet 3 file's text, where the file does not say "
                                                     "or says wrong (950 for Traditional Chinese)."),
                                      QStringLiteral("n"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Create every table on a database server instead, in one transaction;\n"
                                               "CONNECTIONSTRING as in orderdesk.conf: Provider=PostgreSQL;Data Source=LIBPQ-STRING."),
                                QStringLiteral("CONNECTIONSTRING"));
    parser.addOptions({out, to, codePage});
    parser.process(application);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1)
        throw EError(QStringLiteral("give one SOURCE file (see --help)"));
    if (parser.isSet(out) && parser.isSet(to))
        throw EError(QStringLiteral("--out and --to exclude each other"));
    return {arguments.first(), parser.isSet(out) ? parser.value(out) : programDatabasePath(), parser.value(to),
            parseCodePage(parser, codePage)};
}

bool sameFile(const QString &first, const QString &second)
{
    struct stat a, b;
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0
           && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every table whole, or nothing: a table read short means a damaged file.
void importInto(ImportTarget &target, JetSource &source, const Options &options, QTextStream &output)
{
    Progress progress(::isatty(STDERR_FILENO) == 1);
    const std::vector<TableOutcome> outcomes = importTables(source, target, progress);
    output << "from " << options.source << ", " << source.formatName();
    if (source.textCodePage())
        output << ", text in code page " << source.textCodePage();
    output << ":\n";
    printSummary(output, outcomes, source.relationships());
    output.flush();
    for (const TableOutcome &outcome : outcomes) {
        if (!outcome.complete())
            throw EError(QStringLiteral("table \"%1\": the file says %2 rows, %3 were read and %4 written; "
                                        "the file is damaged, and nothing was written")
                             .arg(outcome.name)
                             .arg(outcome.declaredRows)
                             .arg(outcome.rowsRead)
                             .arg(outcome.rowsWritten));
    }
    target.commit();
}

// The connection string is never echoed: a mistyped one might hold what it must not.
int importToServer(const Options &options, QTextStream &output)
{
    JetSource source(options.source, options.jet3CodePage);
    ServerTarget target(options.server);
    importInto(target, source, options, output);
    output << "wrote every table to the server\n";
    return 0;
}

int run(const QCoreApplication &application)
{
    QTextStream output(stdout);
    const Options options = parseOptions(application);
    if (!options.server.isEmpty())
        return importToServer(options, output);
    const bool replacingSource = sameFile(options.source, options.destination);
    if (!replacingSource && pathTaken(options.destination))
        throw EError(QStringLiteral("%1 already exists; it is left as it is").arg(options.destination));

    JetSource source(options.source, options.jet3CodePage);
    NewFile file(options.destination);
    {
        SqliteTarget target(file.temporaryPath());
        importInto(target, source, options, output);
    }
    if (replacingSource) {
        if (!sameFile(options.source, options.destination))
            throw EError(QStringLiteral("%1 changed during the import; nothing was written").arg(options.destination));
        const QString kept = file.placeKeepingOriginal();
        output << "the Jet original is kept as " << kept << '\n';
    } else {
        file.placeAsNew();
    }
    output << "wrote " << options.destination << '\n';
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orderdesk-import"));
    try {
        return run(application);
    } catch (const EError &error) {
        QTextStream(stdout).flush();
        QTextStream(stderr) << "orderdesk-import: " << error.message() << '\n';
        return 1;
    }
}
