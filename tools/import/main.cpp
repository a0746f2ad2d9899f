// orderdesk-import: turns a Jet or ACE database into the SQLite file
// orderdesk opens, by default at the place the program looks for it.
#include "ConnectionString.h"
#include "Exceptions.h"
#include "Importer.h"
#include "JetSource.h"
#include "LibraryMessages.h"
#include "NewFile.h"
#include "OrderDatabase.h"
#include "ServerTarget.h"
#include "SqliteTarget.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exit statuses, as --help gives them.
constexpr int importedWhole = 0;
constexpr int failed = 1;
constexpr int importedWithLeftBehind = 2;

// More lines than a damaged file's first complaints, fewer than a second of them repeated.
constexpr qint64 libraryFloodLimit = 100000;

// parseOptions() fills this by position, so a field added or moved here must be added or moved in
// its return statement too.
struct Options
{
    QString source;
    // Holds the default path even with --to, but run() tests server first and then leaves this
    // alone.
    QString destination;
    QString server;  // a connection string, in place of the destination
    // Empty unless --jet3-codepage is given.
    std::optional<int> jet3CodePage;
    std::vector<std::pair<QString, QString>> renames;
    bool strict = false;
};

// Splits each value at its first "=", so a target may contain one and a source may not: A=B=C
// renames A to B=C. The pairs keep the order of the command line.
std::vector<std::pair<QString, QString>> parseRenames(const QStringList &values)
{
    std::vector<std::pair<QString, QString>> renames;
    for (const QString &value : values) {
        const qsizetype equals = value.indexOf(u'=');
        // indexOf() gives -1 without an "=" and 0 for an empty source, as in "=Orders"; the second
        // test catches an empty target, as in "Orders=".
        if (equals <= 0 || equals == value.size() - 1)
            throw EError(QStringLiteral("bad --rename \"%1\": give SOURCE=TARGET, such as Orders=訂貨主檔").arg(value));
        const QString from = value.left(equals);
        if (std::any_of(renames.begin(), renames.end(), [&](const auto &rename) { return rename.first == from; }))
            throw EError(QStringLiteral("--rename names table \"%1\" twice").arg(from));
        renames.emplace_back(from, value.mid(equals + 1));
    }
    return renames;
}

// Goes through the program's own connection string and path rules, so the default destination
// follows them if they change.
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
    // Refuses "cp950", 0, -1 and 65536 alike. Only the form and range of the number are tested
    // here, not whether the system knows the code page.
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
        "the original is kept beside it under a new name, which is printed.\n"
        "\n"
        "Exit status:\n"
        "  0  every table imported whole, with its key and indexes\n"
        "  1  nothing imported: the file is damaged, or holds what cannot be carried over, or the\n"
        "     destination cannot be written; the message says what and where\n"
        "  2  imported, with what was left behind listed under LEFT BEHIND in the summary and on\n"
        "     standard error (keys and indexes libmdb could not read, -0 stored as 0);\n"
        "     with --strict this is status 1 and nothing is written"));
    parser.addHelpOption();
    parser.addVersionOption();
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
    const QCommandLineOption rename(QStringLiteral("rename"),
                                    QStringLiteral("Import the table SOURCE as TARGET; repeatable. orderdesk opens the tables "
                                                   "訂貨主檔 and 訂貨明細."),
                                    QStringLiteral("SOURCE=TARGET"));
    const QCommandLineOption strict(QStringLiteral("strict"),
                                    QStringLiteral("Import nothing unless everything can be carried over (status 1 in place of 2)."));
    parser.addOptions({out, to, codePage, rename, strict});
    // Ends the process itself for --help, --version and an unknown option, so nothing below runs
    // then. run() calls this function before LibraryMessages takes over stderr, which leaves those
    // messages their usual way out.
    parser.process(application);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1)
        throw EError(QStringLiteral("give one SOURCE file (see --help)"));
    if (parser.isSet(out) && parser.isSet(to))
        throw EError(QStringLiteral("--out and --to exclude each other"));
    return {arguments.first(), parser.isSet(out) ? parser.value(out) : programDatabasePath(), parser.value(to),
            parseCodePage(parser, codePage), parseRenames(parser.values(rename)), parser.isSet(strict)};
}

// Compares device and inode rather than the paths, so a link or another spelling of the path still
// counts as the same file. False where either path cannot be read by stat(), such as a destination
// that does not exist yet.
bool sameFile(const QString &first, const QString &second)
{
    struct stat a, b;
    return ::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0
           && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The real standard error, whatever libmdb's words go to meanwhile.
FILE *const realStandardError = stderr;

// realStandardError gets its value before main() runs, and so before LibraryMessages replaces
// stderr; what is written here is not taken for libmdb's words. The stream buffers, so callers
// flush it after each message.
QTextStream &standardError()
{
    static QTextStream stream(realStandardError);
    return stream;
}

// Every table whole, or nothing: a table read short means a damaged file.
// Returns the exit status of what was carried over.
int importInto(ImportTarget &target, JetSource &source, const Options &options, QTextStream &output)
{
    // Comes before the tables are imported and the relationships read, so that both are asked for
    // after the renaming.
    source.renameTables(options.renames);
    // isatty() looks at the descriptor, which LibraryMessages leaves alone: it replaces only the
    // stream.
    Progress progress(::isatty(STDERR_FILENO) == 1, realStandardError);
    const std::vector<TableOutcome> outcomes = importTables(source, target, progress);
    const std::vector<Relationship> relationships = source.relationships();
    output << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion() << ", from "
           << options.source << ", " << source.formatName();
    if (source.textCodePage())
        output << ", text in code page " << source.textCodePage();
    output << ":\n";
    printSummary(output, outcomes, source.linkedTables(), relationships);
    // The summary covers every table and goes out before any outcome is judged, so it is there to
    // read when one of the errors below ends the import. The --strict message relies on this when
    // it points to LEFT BEHIND above.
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
    QStringList leftBehind;
    for (const TableOutcome &outcome : outcomes) {
        if (outcome.leftBehind())
            leftBehind << outcome.name;
    }
    if (!leftBehind.isEmpty()) {
        const QString tables = leftBehind.join(QStringLiteral(", "));
        // Thrown ahead of commit(), so the target is given up just as for a damaged file.
        if (options.strict)
            throw EError(QStringLiteral("--strict: not everything of %1 can be carried over (see LEFT BEHIND above); "
                                        "nothing was written").arg(tables));
        standardError() << "orderdesk-import: imported, but not everything of " << tables
                        << " (see LEFT BEHIND in the summary)\n";
        standardError().flush();
    }
    // The last step that can fail here; every check above throws before it, which is what keeps a
    // refused import from being seen.
    target.commit();
    return leftBehind.isEmpty() ? importedWhole : importedWithLeftBehind;
}

// The connection string is never echoed: a mistyped one might hold what it must not.
int importToServer(const Options &options, QTextStream &output)
{
    // The source is opened first, so a file that cannot be read ends the import before any
    // connection is made.
    JetSource source(options.source, options.jet3CodePage);
    ServerTarget target(options.server);
    const int status = importInto(target, source, options, output);
    output << "wrote every table to the server\n";
    return status;
}

int run(const QCoreApplication &application)
{
    QTextStream output(stdout);
    const Options options = parseOptions(application);
    // Declared before the source, so it is destroyed after it and still catches what libmdb says
    // while the file is being closed.
    LibraryMessages messages(libraryFloodLimit);
    // Set before libmdb first touches the file. A source of 200,000,000 bytes gets 5000 + 10000
    // ms, or 15 seconds for one call, and 800,000,000 bytes of memory on top of the fixed
    // allowance.
    messages.bound(QFileInfo(options.source).size());
    if (!options.server.isEmpty())
        return importToServer(options, output);
    // Settled before the test for an existing file, because a destination that is the source
    // itself does exist and is still allowed.
    const bool replacingSource = sameFile(options.source, options.destination);
    if (!replacingSource && pathTaken(options.destination))
        throw EError(QStringLiteral("%1 already exists; it is left as it is").arg(options.destination));

    // An unreadable source throws here, before the new file is begun.
    JetSource source(options.source, options.jet3CodePage);
    NewFile file(options.destination);
    int status = failed;
    {
        // SqliteTarget opens without creating, so the temporary file must exist by now. The inner
        // block closes the database before the file is put in its place; without it the connection
        // would still be open during the move.
        SqliteTarget target(file.temporaryPath(), options.destination);
        status = importInto(target, source, options, output);
    }
    if (replacingSource) {
        // Asked again because an import takes time: if the two paths no longer lead to one file,
        // putting the new one in place could displace something other than the source.
        if (!sameFile(options.source, options.destination))
            throw EError(QStringLiteral("%1 changed during the import; nothing was written").arg(options.destination));
        const QString kept = file.placeKeepingOriginal();
        output << "the Jet original is kept as " << kept << '\n';
    } else {
        file.placeAsNew();
    }
    // Said only once the file is in place, since either way of placing it may still throw.
    output << "wrote " << options.destination << '\n';
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Has to exist before the options are parsed; the name and version set next also head the
    // summary.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orderdesk-import"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORDERDESK_VERSION));
    try {
        return run(application);
    } catch (const EError &error) {
        // run()'s own stream was flushed when the exception destroyed it, so the summary comes
        // before the error where both go to one terminal. Its LibraryMessages is gone by now as
        // well, and stderr is the real one again.
        QTextStream(stdout).flush();
        standardError() << "orderdesk-import: " << error.message() << '\n';
        standardError().flush();
        return failed;
    }
}
