#include "PostgresEngine.h"

#include "ConnectionString.h"
#include "DbTexts.h"
#include "Exceptions.h"
#include "FieldValues.h"
#include "Libpq.h"
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStringList>
#include <QTimeZone>

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>

namespace {

// Rows per round trip of a stream; a slice may take several.
constexpr int fetchRows = 4096;

// The SQLSTATE classes and codes the store's explanation turns on.
const QString serializationFailure = QStringLiteral("40001");
const QString deadlockDetected = QStringLiteral("40P01");
const QString lockNotAvailable = QStringLiteral("55P03");
const QString readOnlyTransaction = QStringLiteral("25006");
const QString insufficientPrivilege = QStringLiteral("42501");
const QString diskFull = QStringLiteral("53100");
const QString uniqueViolation = QStringLiteral("23505");
const QString notNullViolation = QStringLiteral("23502");
const QString checkViolation = QStringLiteral("23514");
const QString foreignKeyViolation = QStringLiteral("23503");
const QString dataCorrupted = QStringLiteral("XX001");
const QString indexCorrupted = QStringLiteral("XX002");
const QString dataExceptionClass = QStringLiteral("22");
const QString connectionExceptionClass = QStringLiteral("08");
const QString operatorInterventionClass = QStringLiteral("57P");

struct ClearResult
{
    void operator()(PGresult *result) const { libpq().PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// What a failed libpq call said: the SQLSTATE (empty where the server sent
// none, as when the connection broke) and the message.
struct Failure
{
    QString sqlState;
    QString message;
};

Failure failureOf(PGconn *connection, const PGresult *result)
{
    const char *state = result ? libpq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char *message = result ? libpq().PQresultErrorMessage(result) : libpq().PQerrorMessage(connection);
    if (!message || !*message)
        message = libpq().PQerrorMessage(connection);
    return {QString::fromLatin1(state ? state : ""), QString::fromUtf8(message).trimmed()};
}

// Runs one statement: its result, or null with what went wrong in `failure`.
Result run(PGconn *connection, const QString &statement, Failure &failure)
{
    Result result(libpq().PQexec(connection, statement.toUtf8().constData()));
    const ExecStatusType status = result ? libpq().PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    failure = failureOf(connection, result.get());
    return nullptr;
}

QString libpqQuoted(const char *value)
{
    QString text = QString::fromUtf8(value);
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + text + u'\'';
}


// How the text form of a column's cells becomes a cell of the buffer.
enum class CellReading { Integer, Boolean, Real, Bytes, Text };

CellReading cellReadingOf(TFieldType type)
{
    switch (type) {
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint:
        return CellReading::Integer;
    case TFieldType::ftBoolean:
        return CellReading::Boolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
        return CellReading::Real;
    case TFieldType::ftBlob:
        return CellReading::Bytes;
    default:
        break;
    }
    return CellReading::Text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// bytea in its hex output form, "\x0a1b".
QByteArray bytesOfHex(const char *text, int length)
{
    QByteArray bytes;
    if (length < 2 || text[0] != '\\' || text[1] != 'x')
        return QByteArray(text, length);
    bytes.reserve((length - 2) / 2);
    for (int i = 2; i + 1 < length; i += 2)
        bytes.append(char(hexDigit(text[i]) << 4 | hexDigit(text[i + 1])));
    return bytes;
}

bool isPasswordKeyword(const char *keyword)
{
    return qstrcmp(keyword, "password") == 0 || qstrcmp(keyword, "sslpassword") == 0;
}

// Percent escapes decoded where they are well formed, the rest kept.
QString lenientlyDecoded(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && hexDigit(bytes[i + 1]) >= 0 && hexDigit(bytes[i + 2]) >= 0) {
            decoded += char(hexDigit(bytes[i + 1]) << 4 | hexDigit(bytes[i + 2]));
            i += 2;
        } else {
            decoded += bytes[i];
        }
    }
    return QString::fromUtf8(decoded);
}

// Whether a data source, well formed or not, may hold a password: a
// password keyword in any case, or in a URI a colon in what precedes an @.
// A harmless string that looks so is refused too.
bool mayHoldPassword(const QString &dataSource)
{
    static const QRegularExpression keyword(QStringLiteral("(^|[\\s&?;])(ssl)?password\\s*="),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString text = dataSource.trimmed();
    static const QRegularExpression scheme(QStringLiteral("^postgres(ql)?://"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch uri = scheme.match(text);
    if (!uri.hasMatch())
        return keyword.match(text).hasMatch();
    const QString rest = text.mid(uri.capturedLength());
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0 && rest.left(at).contains(u':'))
        return true;
    return keyword.match(lenientlyDecoded(rest)).hasMatch();
}

// A socket folder is this machine's; its path says nothing to the clerk.
QString serverNameOf(const QString &hosts)
{
    QStringList names;
    for (const QString &host : hosts.split(u',')) {
        const QString name = host.trimmed();
        names << (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'@') ? DbTexts::thisMachine() : name);
    }
    names.removeDuplicates();
    return names.join(QStringLiteral(", "));
}

// The program and the clerk, so that an administrator tells the desks apart.
QString applicationNameOfThisDesk()
{
    QString program = QCoreApplication::applicationName();
    if (program.isEmpty())
        program = QStringLiteral("orderdesk");
    const passwd *account = ::getpwuid(::geteuid());
    const QString clerk = account && account->pw_name ? QString::fromLocal8Bit(account->pw_name) : QString::number(::geteuid());
    return QStringLiteral("%1 (%2)").arg(program, clerk);
}

// A cell that does not parse as its column's kind is kept as the text the
// server sent, so nothing is lost.
void appendCell(RowBuffer &buffer, int column, CellReading reading, const char *text, int length)
{
    const char *end = text + length;
    switch (reading) {
    case CellReading::Integer: {
        qint64 value = 0;
        const auto parsed = std::from_chars(text, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            return buffer.appendInteger(column, value);
        break;
    }
    case CellReading::Boolean:
        if (length == 1 && (*text == 't' || *text == 'f'))
            return buffer.appendInteger(column, *text == 't' ? 1 : 0);
        break;
    case CellReading::Real: {
        double value = 0;
        const auto parsed = std::from_chars(text, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            return buffer.appendReal(column, value);
        break;
    }
    case CellReading::Bytes: {
        const QByteArray bytes = bytesOfHex(text, length);
        return buffer.appendBlob(column, bytes.constData(), bytes.size());
    }
    case CellReading::Text:
        break;
    }
    buffer.appendText(column, text, length);
}

// Values as libpq takes them: text, bytes as binary, which the server
// reads as the type it infers for the placeholder.
class Parameters
{
public:
    explicit Parameters(const QVariantList &values)
    {
        m_texts.reserve(size_t(values.size()));
        for (const QVariant &value : values)
            add(value);
        for (const QByteArray &text : m_texts)
            m_pointers.push_back(text.isNull() ? nullptr : text.constData());
    }
    int count() const { return int(m_texts.size()); }
    const char *const *values() const { return m_pointers.data(); }
    const int *lengths() const { return m_lengths.data(); }
    const int *formats() const { return m_formats.data(); }

private:
    void add(const QVariant &value)
    {
        int format = 0;
        QByteArray text;
        const int type = value.typeId();
        if (value.isNull()) {
        } else if (type == QMetaType::Bool) {
            text = value.toBool() ? "t" : "f";
        } else if (isIntegerType(type)) {
            text = QByteArray::number(value.toLongLong());
        } else if (isRealType(type)) {
            text = realText(value.toDouble());
        } else if (type == QMetaType::QByteArray) {
            text = value.toByteArray();
            if (text.isNull())
                text = QByteArray("");
            format = 1;
        } else if (type == QMetaType::QDate) {
            text = value.toDate().toString(Qt::ISODate).toUtf8();
        } else if (type == QMetaType::QDateTime) {
            text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        } else {
            text = value.toString().toUtf8();
            if (text.isNull())
                text = QByteArray("");
        }
        m_texts.push_back(text);
        m_lengths.push_back(int(text.size()));
        m_formats.push_back(format);
    }

    // The shortest text that reads back as the same double.
    static QByteArray realText(double value)
    {
        if (std::isnan(value))
            return "NaN";
        if (std::isinf(value))
            return value > 0 ? "Infinity" : "-Infinity";
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        return QByteArray(digits, int(written.ptr - digits));
    }

    std::vector<QByteArray> m_texts;
    std::vector<const char *> m_pointers;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
};

// Builtin type numbers of the server, for the columns of a result.
constexpr unsigned boolOid = 16, byteaOid = 17, int8Oid = 20, int2Oid = 21, int4Oid = 23, oidOid = 26, float4Oid = 700,
                   float8Oid = 701, moneyOid = 790, dateOid = 1082, timestampOid = 1114, timestamptzOid = 1184, numericOid = 1700;

// As the toolkit's driver typed a result's columns.
TFieldType fieldTypeOfOid(unsigned oid)
{
    switch (oid) {
    case boolOid:
        return TFieldType::ftBoolean;
    case int2Oid:
    case int4Oid:
        return TFieldType::ftInteger;
    case int8Oid:
    case oidOid:
        return TFieldType::ftLargeint;
    case float4Oid:
    case float8Oid:
    case moneyOid:
    case numericOid:
        return TFieldType::ftFloat;
    case dateOid:
        return TFieldType::ftDate;
    case timestampOid:
    case timestamptzOid:
        return TFieldType::ftDateTime;
    case byteaOid:
        return TFieldType::ftBlob;
    default:
        break;
    }
    return TFieldType::ftWideString;
}

// A cell of a result in storage form; one that does not parse as its
// column's kind is kept as the text the server sent.
QVariant cellOf(const PGresult *result, int row, int column, TFieldType type)
{
    const Libpq &pq = libpq();
    if (pq.PQgetisnull(result, row, column))
        return QVariant();
    const char *text = pq.PQgetvalue(result, row, column);
    const int length = pq.PQgetlength(result, row, column);
    const char *end = text + length;
    switch (type) {
    case TFieldType::ftBoolean:
        if (length == 1 && (*text == 't' || *text == 'f'))
            return qlonglong(*text == 't' ? 1 : 0);
        break;
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        qint64 value = 0;
        const auto parsed = std::from_chars(text, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            return qlonglong(value);
        break;
    }
    case TFieldType::ftFloat: {
        double value = 0;
        const auto parsed = std::from_chars(text, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            return value;
        break;
    }
    case TFieldType::ftBlob:
        return bytesOfHex(text, length);
    default:
        break;
    }
    return QString::fromUtf8(text, length);
}

StatementResult statementResultOf(const PGresult *result)
{
    const Libpq &pq = libpq();
    StatementResult outcome;
    const char *changed = pq.PQcmdTuples(const_cast<PGresult *>(result));
    outcome.rowsAffected = changed && *changed ? QByteArray(changed).toLongLong() : -1;
    if (pq.PQresultStatus(result) != PGRES_TUPLES_OK)
        return outcome;
    const int columns = pq.PQnfields(result);
    for (int column = 0; column < columns; ++column) {
        FieldDef def;
        def.name = QString::fromUtf8(pq.PQfname(result, column));
        def.type = fieldTypeOfOid(pq.PQftype(result, column));
        outcome.columns.push_back(def);
    }
    const int rows = pq.PQntuples(result);
    outcome.rows.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row) {
        std::vector<QVariant> cells;
        cells.reserve(size_t(columns));
        for (int column = 0; column < columns; ++column)
            cells.push_back(cellOf(result, row, column, outcome.columns[size_t(column)].type));
        outcome.rows.push_back(std::move(cells));
    }
    return outcome;
}

QString nextCursorName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("orderdesk_rows_%1").arg(++counter);
}

// A server-side cursor, fetched a few thousand rows per round trip, so that
// the rows are never held twice. Outside a transaction it runs in one of its
// own, repeatable-read and read-only.
class PostgresRowStream final : public RowStream
{
public:
    PostgresRowStream(PostgresEngine &engine, PGconn *connection, const QString &table, const QString &select,
                      std::vector<CellReading> readings, RowBuffer &buffer)
        : RowStream(buffer), m_engine(engine), m_connection(connection), m_table(table), m_cursor(nextCursorName()),
          m_readings(std::move(readings))
    {
        m_ownTransaction = !engine.inTransaction();
        if (m_ownTransaction)
            engine.beginStreamTransaction();
        const QString declare = QStringLiteral("DECLARE %1 NO SCROLL CURSOR FOR %2").arg(m_cursor, select);
        const PostgresEngine::Sent sent = engine.send(declare, {});
        if (sent.result)
            libpq().PQclear(sent.result);
        else
            fail({sent.sqlState, sent.message}, declare);
    }
    ~PostgresRowStream() override
    {
        if (!m_finished && libpq().PQstatus(m_connection) == CONNECTION_OK)
            endQuietly();
    }
    bool readsOnAnyThread() const override { return true; }

    bool readSlice(int maxRows, const QDeadlineTimer &deadline) override
    {
        if (m_finished)
            return true;
        int read = 0;
        for (;;) {
            // FETCH 0 would fetch the current row again.
            const int wanted = std::clamp(maxRows - read, 1, fetchRows);
            const Result rows = execute(QStringLiteral("FETCH FORWARD %1 FROM %2").arg(wanted).arg(m_cursor));
            const int count = libpq().PQntuples(rows.get());
            appendRows(rows.get(), count);
            read += count;
            if (count < wanted)
                return finish();
            if (read >= maxRows || deadline.hasExpired())
                return false;
        }
    }

private:
    void appendRows(const PGresult *rows, int count)
    {
        const Libpq &pq = libpq();
        const int columns = std::min(pq.PQnfields(rows), int(m_readings.size()));
        RowBuffer &target = buffer();
        for (int row = 0; row < count; ++row) {
            for (int column = 0; column < columns; ++column) {
                if (pq.PQgetisnull(rows, row, column))
                    target.appendNull(column);
                else
                    appendCell(target, column, m_readings[size_t(column)], pq.PQgetvalue(rows, row, column),
                               pq.PQgetlength(rows, row, column));
            }
            target.endRow();
        }
    }

    bool finish()
    {
        m_finished = true;
        execute(m_ownTransaction ? QStringLiteral("CLOSE %1; COMMIT").arg(m_cursor) : QStringLiteral("CLOSE %1").arg(m_cursor));
        return true;
    }

    void endQuietly()
    {
        m_finished = true;
        Failure ignored;
        run(m_connection, m_ownTransaction ? QStringLiteral("ROLLBACK") : QStringLiteral("CLOSE %1").arg(m_cursor), ignored);
    }

    // A failure ends the stream; the rows appended before stay.
    Result execute(const QString &statement)
    {
        Failure failure;
        Result result = run(m_connection, statement, failure);
        if (result)
            return result;
        fail(failure, statement);
    }

    [[noreturn]] void fail(const Failure &failure, const QString &statement)
    {
        if (!m_finished && libpq().PQstatus(m_connection) == CONNECTION_OK)
            endQuietly();
        m_finished = true;
        if (libpq().PQstatus(m_connection) != CONNECTION_OK)
            throw EDatabaseError(DbTexts::serverGone(m_engine.path()), failure.message);
        const QString details = failure.message + u'\n' + statement;
        if (failure.sqlState == insufficientPrivilege)
            throw EDatabaseError(DbTexts::noReadPermission(m_table), details);
        throw EDatabaseError(DbTexts::statementRefused(), details);
    }

    const PostgresEngine &m_engine;
    PGconn *m_connection;
    QString m_table;
    QString m_cursor;
    std::vector<CellReading> m_readings;
    bool m_ownTransaction = false;
    bool m_finished = false;
};

// The server's type names, as the catalog spells them, to field types.
TFieldType fieldTypeOfServerType(const QString &type)
{
    static const std::pair<const char *, TFieldType> types[] = {
        {"int2", TFieldType::ftInteger},       {"int4", TFieldType::ftInteger},     {"int8", TFieldType::ftLargeint},
        {"oid", TFieldType::ftLargeint},       {"numeric", TFieldType::ftCurrency}, {"money", TFieldType::ftCurrency},
        {"float4", TFieldType::ftFloat},       {"float8", TFieldType::ftFloat},     {"bool", TFieldType::ftBoolean},
        {"date", TFieldType::ftDate},          {"timestamp", TFieldType::ftDateTime},
        {"timestamptz", TFieldType::ftDateTime}, {"bytea", TFieldType::ftBlob},
    };
    for (const auto &[name, fieldType] : types) {
        if (type == QLatin1String(name))
            return fieldType;
    }
    return TFieldType::ftWideString;
}

// A varchar(n) or char(n) keeps n + 4 as its type modifier.
int textSizeOf(const QString &type, int typeModifier)
{
    const bool sized = type == QLatin1String("varchar") || type == QLatin1String("bpchar");
    return sized && typeModifier > 4 ? typeModifier - 4 : 0;
}

// The program's placeholders as the server's numbered ones: "?" takes the
// next of `values`, ":name" the named value (the same number each time it
// recurs); none inside literals, quoted names and comments, nor a "::" cast.
QString numberedPlaceholders(const QString &statement, const QVariantList &values, const NamedValues &named, QVariantList &ordered)
{
    QString numbered;
    numbered.reserve(statement.size() + 8);
    QStringList namesSent;
    QList<int> numbersSent;
    qsizetype next = 0;
    qsizetype markerEnd = 0;
    scanStatement(statement, [&](TextPart part, qsizetype begin, qsizetype end) {
        if (begin < markerEnd)
            return;
        if (part != TextPart::Code) {
            numbered += QStringView(statement).mid(begin, end - begin);
            return;
        }
        const QChar c = statement[begin];
        if (c == u'?' && next < values.size()) {
            ordered << values[next++];
            numbered += u'$' + QString::number(ordered.size());
            return;
        }
        const bool marker = c == u':' && begin + 1 < statement.size() && (statement[begin + 1].isLetter() || statement[begin + 1] == u'_')
            && (begin == 0 || statement[begin - 1] != u':');
        if (!marker) {
            numbered += c;
            return;
        }
        markerEnd = begin + 1;
        while (markerEnd < statement.size() && (statement[markerEnd].isLetterOrNumber() || statement[markerEnd] == u'_'))
            ++markerEnd;
        const QString name = statement.mid(begin + 1, markerEnd - begin - 1);
        const auto value = std::find_if(named.begin(), named.end(), [&](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
        if (value == named.end()) {
            numbered += QStringView(statement).mid(begin, markerEnd - begin);
            return;
        }
        const qsizetype sent = namesSent.indexOf(value->first);
        if (sent < 0) {
            ordered << value->second;
            namesSent << value->first;
            numbersSent << int(ordered.size());
        }
        numbered += u'$' + QString::number(sent < 0 ? numbersSent.back() : numbersSent[sent]);
    });
    return numbered;
}

}  // namespace

QString checkedServerAddress(const QString &dataSource)
{
    return checkedServerOptions(dataSource).address;
}

ServerOptions checkedServerOptions(const QString &dataSource)
{
    // libpq's complaint about a malformed string repeats the part it choked
    // on, which may be the password: such a string never reaches it.
    if (mayHoldPassword(dataSource))
        throw EDatabaseError(DbTexts::passwordInConnectionString());
    char *error = nullptr;
    PQconninfoOption *options = libpq().PQconninfoParse(dataSource.trimmed().toUtf8().constData(), &error);
    if (!options) {
        const QString message = error ? QString::fromUtf8(error) : QString();
        libpq().PQfreemem(error);
        throw EDatabaseError(DbTexts::malformedServerAddress(message));
    }
    ServerOptions checked;
    QStringList pairs;
    bool holdsPassword = false;
    bool hasTimeout = false;
    bool hasFallbackName = false;
    QString host;
    QString database;
    QString user;
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString value = QString::fromUtf8(option->val);
        if (isPasswordKeyword(option->keyword) && *option->val)
            holdsPassword = true;
        else
            pairs << QString::fromLatin1(option->keyword) + u'=' + libpqQuoted(option->val);
        if (qstrcmp(option->keyword, "connect_timeout") == 0)
            hasTimeout = !value.trimmed().isEmpty();
        else if (qstrcmp(option->keyword, "fallback_application_name") == 0)
            hasFallbackName = true;
        else if (qstrcmp(option->keyword, "host") == 0 || (qstrcmp(option->keyword, "hostaddr") == 0 && host.isEmpty()))
            host = value;
        else if (qstrcmp(option->keyword, "dbname") == 0)
            database = value;
        else if (qstrcmp(option->keyword, "user") == 0)
            user = value;
    }
    libpq().PQconninfoFree(options);
    if (holdsPassword)
        throw EDatabaseError(DbTexts::passwordInConnectionString());
    // A server that takes the connection and never answers would otherwise
    // keep the clerk waiting with neither window nor box.
    if (!hasTimeout)
        pairs << QStringLiteral("connect_timeout='%1'").arg(defaultConnectTimeoutSeconds);
    if (!hasFallbackName)
        pairs << QStringLiteral("fallback_application_name=") + libpqQuoted(applicationNameOfThisDesk().toUtf8().constData());
    checked.address = pairs.join(u' ');
    checked.serverAndDatabase = DbTexts::serverAndDatabase(serverNameOf(host), database.isEmpty() ? user : database);
    return checked;
}

QString serverAddressOf(const QString &connectionString)
{
    ConnectionStringParts parts;
    try {
        parts = parseConnectionString(connectionString);
    } catch (const EDatabaseError &) {
        throw EDatabaseError(QStringLiteral("the connection string is malformed (it is not repeated here, as it may hold what it must not)"));
    }
    if (!PostgresEngine::servesProvider(parts.provider))
        throw EError(QStringLiteral("the connection string must name Provider=PostgreSQL"));
    return checkedServerAddress(parts.dataSource);
}

bool PostgresEngine::servesProvider(const QString &provider)
{
    return provider.trimmed().compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0;
}

void PostgresEngine::open(const QString &dataSource)
{
    const ServerOptions options = checkedServerOptions(dataSource);
    m_dataSource = dataSource;
    setPath(options.serverAndDatabase);
    database().setConnectOptions(options.address);
    connect();
}

void PostgresEngine::connect()
{
    if (!database().open())
        throw EDatabaseError(DbTexts::serverUnreachable(path()), database().lastError().databaseText().trimmed());
    setUpSession();
}

// The zone and the rest, set anew by each transaction, as the session's
// own settings would not pass a pooler in transaction mode. The clock of
// the lock wait is the server's. A zone the server does not know leaves
// the server's.
void PostgresEngine::setUpSession()
{
    const auto settingsWith = [](const QByteArray &zone) {
        QByteArray settings = QByteArrayLiteral("SELECT set_config('lock_timeout', '") + QByteArray::number(lockWaitMilliseconds)
            + QByteArrayLiteral("', true), set_config('DateStyle', 'ISO, YMD', true), set_config('IntervalStyle', 'postgres', true),"
                                " set_config('bytea_output', 'hex', true), set_config('extra_float_digits', '1', true),"
                                " set_config('client_encoding', 'UTF8', true)");
        if (!zone.isEmpty())
            settings += QByteArrayLiteral(", set_config('TimeZone', ") + zone + QByteArrayLiteral(", true)");
        return settings;
    };
    const auto tried = [&](const QByteArray &settings, Failure &failure) {
        const bool taken = run(handle(), QString::fromUtf8("BEGIN; " + settings + "; ROLLBACK"), failure) != nullptr;
        if (!taken && !connectionLost()) {
            Failure ignored;
            run(handle(), QStringLiteral("ROLLBACK"), ignored);
        }
        return taken;
    };
    Failure failure;
    m_transactionSettings = settingsWith(clerksTimeZoneLiteral());
    if (tried(m_transactionSettings, failure))
        return;
    m_transactionSettings = settingsWith({});
    if (!connectionLost() && tried(m_transactionSettings, failure))
        return;
    database().close();
    throw EDatabaseError(DbTexts::serverUnreachable(path()), failure.message);
}

// A date and time typed into a column with a zone is the clerk's own time,
// and reads back so.
QByteArray PostgresEngine::clerksTimeZoneLiteral() const
{
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone.isEmpty())
        return {};
    char *literal = libpq().PQescapeLiteral(handle(), zone.constData(), size_t(zone.size()));
    if (!literal)
        return {};
    const QByteArray quoted(literal);
    libpq().PQfreemem(literal);
    return quoted;
}

pg_conn *PostgresEngine::handle() const
{
    const QVariant value = const_cast<PostgresEngine *>(this)->database().driver()->handle();
    const bool isConnection = qstrcmp(value.typeName(), "pg_conn*") == 0 || qstrcmp(value.typeName(), "PGconn*") == 0;
    if (!value.isValid() || !isConnection)
        return nullptr;
    return *static_cast<PGconn *const *>(value.constData());
}

bool PostgresEngine::connectionLost() const
{
    PGconn *connection = handle();
    return !connection || libpq().PQstatus(connection) != CONNECTION_OK;
}

// A server restarted since the last action has said goodbye to an idle
// session, which still looks whole until it is used. The server sends an
// idle session nothing unasked but that and the odd notice, so only then is
// it worth a round trip (an empty statement) to tell.
bool PostgresEngine::idleSessionEnded() const
{
    PGconn *connection = handle();
    if (!connection || libpq().PQstatus(connection) != CONNECTION_OK || libpq().PQtransactionStatus(connection) != PQTRANS_IDLE)
        return false;
    pollfd waiting{libpq().PQsocket(connection), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0)
        return false;
    Failure ignored;
    run(connection, QString(), ignored);
    return connectionLost();
}

// The server went away and perhaps came back: a fresh session, as at open.
// Where it is still away, the action is told it was not done.
void PostgresEngine::restoreIfLost()
{
    if (!connectionLost() && !idleSessionEnded())
        return;
    database().close();
    try {
        connect();
    } catch (const EDatabaseError &error) {
        throw EDatabaseError(DbTexts::serverGone(path()), error.details());
    }
}

TableSchema PostgresEngine::describeTable(const QString &table)
{
    static const QString statement = QStringLiteral(
        "SELECT a.attname, coalesce(b.typname, t.typname), a.atttypmod, a.attnotnull,"
        " coalesce(a.attnum = ANY (i.indkey), false), c.relkind = 'r',"
        " pg_catalog.pg_is_in_recovery() OR current_setting('default_transaction_read_only')::bool"
        " OR NOT has_table_privilege(c.oid, 'INSERT, UPDATE, DELETE')"
        " FROM pg_catalog.pg_attribute a"
        " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
        " JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
        " LEFT JOIN pg_catalog.pg_type b ON b.oid = t.typbasetype AND t.typtype = 'd'"
        " LEFT JOIN pg_catalog.pg_index i ON i.indrelid = a.attrelid AND i.indisprimary"
        " WHERE a.attrelid = to_regclass(quote_ident(?)) AND a.attnum > 0 AND NOT a.attisdropped"
        " ORDER BY a.attnum");
    const StatementResult result = execute(statement, {table});
    if (result.failed())
        throwStatementError(result.error, statement);
    TableSchema schema;
    schema.name = table;
    bool plainTable = false;
    for (const std::vector<QVariant> &row : result.rows) {
        plainTable = row[5].toBool();
        schema.readOnly = row[6].toBool();
        FieldDef def;
        def.name = row[0].toString();
        const QString type = row[1].toString();
        def.type = fieldTypeOfServerType(type);
        def.size = textSizeOf(type, row[2].toInt());
        def.required = row[3].toBool();
        def.primaryKey = row[4].toBool();
        if (def.primaryKey)
            schema.keyColumns.push_back(int(schema.fields.size()));
        schema.fields.push_back(def);
    }
    if (schema.fields.empty())
        throw EDatabaseError(DbTexts::noSuchTable(table));
    // No column may take a system column's name. A view has no ctid, and
    // one of a partitioned table is only unique within its partition.
    if (schema.keyColumns.empty() && plainTable) {
        schema.rowLocator = QStringLiteral("ctid");
        schema.locatorKind = StorageKind::Text;
    }
    return schema;
}

// In key order: the server's own order puts a changed row last, so that a
// refresh would move the row the clerk just stored to the end of the grid.
// The key's index serves it without a sort, and the first rows come at once.
std::unique_ptr<RowStream> PostgresEngine::streamTable(const TableSchema &schema, RowBuffer &buffer)
{
    buffer.reset(storageKindsOf(schema));
    std::vector<CellReading> readings;
    for (const FieldDef &def : schema.fields)
        readings.push_back(cellReadingOf(def.type));
    if (schema.locatorColumn() >= 0)
        readings.push_back(CellReading::Text);
    QStringList keys;
    for (int column : schema.keyColumns)
        keys << dialect().quotedName(schema.fields[size_t(column)].name);
    QString select = selectStatementOf(dialect(), schema);
    if (!keys.isEmpty())
        select += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
    if (connectionLost())
        throw EDatabaseError(DbTexts::serverGone(path()));
    return std::make_unique<PostgresRowStream>(*this, handle(), schema.name, select, std::move(readings), buffer);
}

// Sent with the first stream's cursor.
void PostgresEngine::beginSnapshot()
{
    m_waitingBegin = QByteArrayLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

void PostgresEngine::beginStreamTransaction()
{
    beginSnapshot();
}

void PostgresEngine::endSnapshot()
{
    if (!m_waitingBegin.isEmpty())
        m_waitingBegin.clear();
    else if (inTransaction())
        runStoreStatement(QStringLiteral("COMMIT"));
}

QString PostgresEngine::storeErrorText(const QSqlError &error) const
{
    if (connectionLost())
        return DbTexts::serverGone(path()) + u'\n' + error.databaseText().trimmed();
    return storeErrorTextOf(error.nativeErrorCode(), error.databaseText().trimmed());
}

// Another clerk's lock or change, or the server gone, is said as for a store;
// a statement the server could not make sense of gets the plain sentence,
// the driver's text in the details.
QString PostgresEngine::statementErrorText(const QSqlError &error, const QString &statement) const
{
    const QString state = error.nativeErrorCode();
    const bool told = connectionLost() || state == serializationFailure || state == deadlockDetected || state == lockNotAvailable
        || state == readOnlyTransaction || state == insufficientPrivilege || state == diskFull
        || state.startsWith(connectionExceptionClass) || state.startsWith(operatorInterventionClass);
    return told ? storeErrorText(error) : Engine::statementErrorText(error, statement);
}

namespace {

// The text between the first `open` after `marker` and the next `close`.
QString between(const QString &text, const QString &marker, QChar open, QChar close)
{
    const qsizetype at = text.indexOf(marker);
    const qsizetype start = at < 0 ? -1 : text.indexOf(open, at + marker.size());
    const qsizetype end = start < 0 ? -1 : text.indexOf(close, start + 1);
    return end < 0 ? QString() : text.mid(start + 1, end - start - 1);
}

}  // namespace

// The server names the columns in its detail ("Key (a, b)=(1, 2) already
// exists") or its message ("null value in column "a" ...").
Refusal PostgresEngine::refusalOf(const QSqlError &error) const
{
    const QString state = error.nativeErrorCode();
    const QString text = error.databaseText();
    if (state == uniqueViolation)
        return {Refusal::Kind::Duplicate, between(text, QStringLiteral("Key "), u'(', u')').split(QStringLiteral(", "), Qt::SkipEmptyParts), {}};
    if (state == notNullViolation)
        return {Refusal::Kind::Required, {between(text, QStringLiteral("column "), u'"', u'"')}, {}};
    if (state == checkViolation)
        return {Refusal::Kind::Check, {}, between(text, QStringLiteral("constraint "), u'"', u'"')};
    if (state == foreignKeyViolation)
        return {Refusal::Kind::ForeignKey, {}, {}};
    if (state == lockNotAvailable)
        return {Refusal::Kind::Locked, {}, {}};
    if (state == readOnlyTransaction)
        return {Refusal::Kind::ReadOnly, {}, {}};
    if (state == diskFull)
        return {Refusal::Kind::DiskFull, {}, {}};
    if (state == dataCorrupted || state == indexCorrupted)
        return {Refusal::Kind::Damaged, {}, {}};
    return {};
}

QString PostgresEngine::storeErrorTextOf(const QString &sqlState, const QString &message) const
{
    const QString reason = u'\n' + message;
    if (sqlState == serializationFailure || sqlState == deadlockDetected)
        return DbTexts::changedAtTheSameTime() + reason;
    if (sqlState == lockNotAvailable)
        return DbTexts::rowsLocked() + reason;
    if (sqlState == readOnlyTransaction)
        return DbTexts::serverReadOnly() + reason;
    if (sqlState == insufficientPrivilege)
        return DbTexts::noWritePermission() + reason;
    if (sqlState == diskFull)
        return DbTexts::serverDiskFull() + reason;
    if (sqlState == uniqueViolation)
        return DbTexts::duplicateKey() + reason;
    if (sqlState == notNullViolation)
        return DbTexts::requiredValueMissing() + reason;
    if (sqlState.startsWith(dataExceptionClass))
        return DbTexts::valueOutOfRange() + reason;
    if (sqlState.startsWith(connectionExceptionClass) || sqlState.startsWith(operatorInterventionClass))
        return DbTexts::serverGone(path()) + reason;
    return DbTexts::storeFailed(message);
}

bool PostgresEngine::inTransaction()
{
    if (!m_waitingBegin.isEmpty())
        return true;
    PGconn *connection = handle();
    if (!connection)
        return false;
    const PGTransactionStatusType status = libpq().PQtransactionStatus(connection);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

namespace {

const QByteArray writeBegin = QByteArrayLiteral("BEGIN ISOLATION LEVEL SERIALIZABLE");

}  // namespace

// Serializable, so that a check and the store it guards see the database
// as one clerk at a time. Sent with the transaction's first statement.
void PostgresEngine::beginWrite()
{
    m_waitingBegin = writeBegin;
}

// The server turns the commit of a failed transaction into a rollback
// without an error; that is a refused store. A transaction nothing was
// sent in was never begun on the server.
void PostgresEngine::commit()
{
    if (!m_waitingBegin.isEmpty()) {
        m_waitingBegin.clear();
        return;
    }
    PGconn *connection = handle();
    if (connection && libpq().PQtransactionStatus(connection) == PQTRANS_INERROR)
        throw EDatabaseError(DbTexts::transactionAborted());
    runStoreStatement(QStringLiteral("COMMIT"));
}

void PostgresEngine::rollback()
{
    if (!m_waitingBegin.isEmpty())
        m_waitingBegin.clear();
    else if (inTransaction())
        runStoreStatement(QStringLiteral("ROLLBACK"));
}

PostgresEngine::Sent PostgresEngine::send(const QString &statement, const QVariantList &values)
{
    const Libpq &pq = libpq();
    PGconn *connection = handle();
    if (!connection || pq.PQstatus(connection) != CONNECTION_OK)
        return {nullptr, {}, connection ? QString::fromUtf8(pq.PQerrorMessage(connection)).trimmed() : QString()};
    const QByteArray text = statement.toUtf8();
    if (m_waitingBegin.isEmpty() && pq.PQtransactionStatus(connection) != PQTRANS_IDLE) {
        const Parameters parameters(values);
        Result result(pq.PQexecParams(connection, text.constData(), parameters.count(), nullptr, parameters.values(),
                                      parameters.lengths(), parameters.formats(), 0));
        const ExecStatusType status = result ? pq.PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return {result.release(), {}, {}};
        const Failure failure = failureOf(connection, result.get());
        return {nullptr, failure.sqlState, failure.message};
    }
    const bool ownTransaction = m_waitingBegin.isEmpty();
    const QByteArray begin = ownTransaction ? writeBegin : std::exchange(m_waitingBegin, QByteArray());
    Sent sent = sendInPipeline(text, values, begin, ownTransaction);
    // A statement of its own that failed leaves its transaction failed.
    if (ownTransaction && !sent.result && pq.PQstatus(connection) == CONNECTION_OK
        && pq.PQtransactionStatus(connection) == PQTRANS_INERROR) {
        Failure ignored;
        run(connection, QStringLiteral("ROLLBACK"), ignored);
    }
    return sent;
}

// One round trip: the begin, the settings, the statement and, for a
// statement in a transaction of its own, the commit, up to one sync.
PostgresEngine::Sent PostgresEngine::sendInPipeline(const QByteArray &statement, const QVariantList &values, const QByteArray &begin,
                                                    bool commit)
{
    const Libpq &pq = libpq();
    PGconn *connection = handle();
    const Parameters parameters(values);
    const auto sendPlain = [&](const QByteArray &text) {
        return pq.PQsendQueryParams(connection, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    if (pq.PQenterPipelineMode(connection) != 1)
        return {nullptr, {}, QString::fromUtf8(pq.PQerrorMessage(connection)).trimmed()};
    const bool queued = sendPlain(begin) && sendPlain(m_transactionSettings)
        && pq.PQsendQueryParams(connection, statement.constData(), parameters.count(), nullptr, parameters.values(),
                                parameters.lengths(), parameters.formats(), 0)
            == 1
        && (!commit || sendPlain(QByteArrayLiteral("COMMIT")));
    const bool synced = pq.PQpipelineSync(connection) == 1;
    Sent sent;
    bool failed = !queued || !synced;
    if (failed)
        sent.message = QString::fromUtf8(pq.PQerrorMessage(connection)).trimmed();
    // The statement's results are the third; each query's end with a null.
    constexpr int statementIndex = 2;
    int index = 0;
    int nullsInARow = 0;
    while (synced && pq.PQstatus(connection) == CONNECTION_OK) {
        PGresult *result = pq.PQgetResult(connection);
        if (!result) {
            if (++nullsInARow > 1)
                break;
            ++index;
            continue;
        }
        nullsInARow = 0;
        const ExecStatusType status = pq.PQresultStatus(result);
        if (status == PGRES_PIPELINE_SYNC) {
            pq.PQclear(result);
            break;
        }
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok && !failed) {
            failed = true;
            const Failure failure = failureOf(connection, result);
            sent.sqlState = failure.sqlState;
            sent.message = failure.message;
        }
        if (ok && index == statementIndex && !sent.result)
            sent.result = result;
        else
            pq.PQclear(result);
    }
    if (pq.PQstatus(connection) == CONNECTION_OK)
        pq.PQexitPipelineMode(connection);
    else if (!failed)
        failed = true, sent.message = QString::fromUtf8(pq.PQerrorMessage(connection)).trimmed();
    if (failed && sent.result) {
        pq.PQclear(sent.result);
        sent.result = nullptr;
    }
    if (failed && sent.message.isEmpty())
        sent.message = QString::fromUtf8(pq.PQerrorMessage(connection)).trimmed();
    return sent;
}

StatementResult PostgresEngine::execute(const QString &statement, const QVariantList &values, const NamedValues &named)
{
    QVariantList ordered;
    const QString numbered = numberedPlaceholders(statement, values, named, ordered);
    const Sent sent = send(numbered, ordered);
    if (!sent.result) {
        StatementResult failed;
        failed.error = QSqlError(QString(), sent.message, QSqlError::StatementError, sent.sqlState);
        return failed;
    }
    const Result result(sent.result);
    return statementResultOf(result.get());
}

void PostgresEngine::runStoreStatement(const QString &statement)
{
    if (connectionLost())
        throw EDatabaseError(DbTexts::serverGone(path()));
    Failure failure;
    if (run(handle(), statement, failure))
        return;
    if (connectionLost())
        throw EDatabaseError(DbTexts::serverGone(path()), failure.message);
    const QString explanation = storeErrorTextOf(failure.sqlState, failure.message);
    throw EDatabaseError(explanation.section(u'\n', 0, 0), explanation.section(u'\n', 1));
}

const SqlDialect &PostgresEngine::dialect() const
{
    return SqlDialect::server();
}
