// orderdesk-sampledb: writes a sample order database of any size, by default
// where the program looks for its database.
#include "ConnectionString.h"
#include "Exceptions.h"
#include "OrderDatabase.h"
#include "SampleData.h"
#include "SampleFile.h"
#include "ServerWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

// What parseOptions() hands to run(). When server is not empty it wins and path goes unused. The
// fields are filled by position, so their order matters.
struct Options
{
    QString path;
    QString server;  // a connection string, in place of the path
    SampleSize size;
    std::uint64_t seed = 1;
    bool ifAbsent = false;
};

// Takes the data source out of the program's own connection string and resolves it, so the default
// location follows a change to that string.
QString programDatabasePath()
{
    return resolveDataSourcePath(parseConnectionString(OrderDatabase::connectionString).dataSource);
}

// Accepts the unsigned 64-bit range, zero included. Empty text, "12x" or a number too large is an
// error here, because toULongLong returns 0 on failure and that would pass for a real seed.
std::uint64_t parseSeed(const QString &text)
{
    bool ok = false;
    const qulonglong seed = text.toULongLong(&ok);
    if (!ok)
        throw EError(QStringLiteral("bad seed \"%1\": use a whole number").arg(text));
    return seed;
}

Options parseOptions(const QCoreApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a sample order database; never replaces an existing file.\n"
        "Without --out it goes where orderdesk opens its database."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption ifAbsent(QStringLiteral("if-absent"),
                                      QStringLiteral("Do nothing, successfully, when the file is already there."));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("small, large or ORDERS:DETAILS."),
                                  QStringLiteral("size"), QStringLiteral("small"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Write to this path instead."),
                                 QStringLiteral("path"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Create the two tables on a database server instead, in one transaction;\n"
                                               "CONNECTIONSTRING as in orderdesk.conf: Provider=PostgreSQL;Data Source=LIBPQ-STRING."),
                                QStringLiteral("CONNECTIONSTRING"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the invented rows."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({ifAbsent, size, out, to, seed});
    // Ends the process itself for --help, --version and unknown options, so the checks below run
    // only on a command line that parsed.
    parser.process(application);
    if (!parser.positionalArguments().isEmpty())
        throw EError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (parser.isSet(out) && parser.isSet(to))
        throw EError(QStringLiteral("--out and --to exclude each other"));
    // The values stand in the order of the fields of Options. Without --to the server is an empty
    // string, which run() takes as a request for a file. Without --size and --seed the defaults
    // "small" and "1" go through the same parsing as typed values.
    return {parser.isSet(out) ? parser.value(out) : programDatabasePath(), parser.value(to), parseSampleSize(parser.value(size)),
            parseSeed(parser.value(seed)), parser.isSet(ifAbsent)};
}

// The connection string is never echoed: it is the server's address only,
// but a mistyped one might hold what it must not.
int writeToServer(const Options &options, QTextStream &output)
{
    ServerWriter writer(options.server);
    // Asked before begin(), so that with --if-absent existing tables end the run successfully and
    // no rows are generated.
    if (options.ifAbsent && writer.tablesExist()) {
        output << "the tables are already on the server; left as they are\n";
        return 0;
    }
    writer.begin();
    // The generator feeds its rows to the writer as a SampleSink, through order() and detail().
    // finish() must follow; an exception on the way skips it, and the success line as well.
    SampleGenerator generator(options.size, options.seed);
    generator.generate(writer);
    writer.finish();
    output << "wrote " << options.size.orders << " orders and " << options.size.details << " order details to the server\n";
    return 0;
}

int run(const QCoreApplication &application)
{
    QTextStream output(stdout);
    const Options options = parseOptions(application);
    if (!options.server.isEmpty())
        return writeToServer(options, output);
    // A false result means the file was there and stays untouched, which still counts as success.
    if (!writeSampleFile(options.path, options.size, options.seed, options.ifAbsent ? WhenPresent::LeaveIt : WhenPresent::Refuse)) {
        output << options.path << " is already there; left as it is\n";
        return 0;
    }
    output << "wrote " << options.size.orders << " orders and " << options.size.details << " order details to "
           << options.path << '\n';
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // The application object has to exist before the command line is processed, and the name and
    // version are set before run() because --version prints them.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orderdesk-sampledb"));
    // ORDERDESK_VERSION must expand to a string literal, since QStringLiteral puts a prefix
    // directly in front of it.
    QCoreApplication::setApplicationVersion(QStringLiteral(ORDERDESK_VERSION));
    try {
        return run(application);
    } catch (const EError &error) {
        // Errors go to stderr with exit status 1, which leaves stdout to the result lines.
        QTextStream(stderr) << "orderdesk-sampledb: " << error.message() << '\n';
        return 1;
    }
}
