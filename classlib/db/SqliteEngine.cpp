#include "SqliteEngine.h"

#include "DbTexts.h"
#include "Exceptions.h"
#include "SqlDialect.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUrl>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

namespace {

enum class FileKind { Sqlite, Jet, Other };

std::atomic<bool> writeAheadLogAllowed{true};

// File systems whose locks and shared memory reach other machines, or may
// not: the log's index is shared memory, which only one machine sees.
bool isNetworkFileSystem(const struct statfs &info)
{
    static constexpr unsigned long networkTypes[] = {
        0x6969,      // NFS
        0x517b,      // SMB
        0xff534d42,  // CIFS
        0xfe534d42,  // SMB2
        0x73757245,  // Coda
        0x5346414f,  // AFS
        0x01021997,  // 9P
        0x65735546,  // FUSE (sshfs and its kin)
        0x00c36400,  // Ceph
        0x01161970,  // GFS2
        0x7461636f,  // OCFS2
        0x0bd00bd0,  // Lustre
        0x47504653,  // GPFS
    };
    const auto type = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
    return std::find(std::begin(networkTypes), std::end(networkTypes), type) != std::end(networkTypes);
}

FileKind fileKindOf(const QByteArray &head)
{
    static const QByteArray sqliteHeader("SQLite format 3\0", 16);
    if (head.startsWith(sqliteHeader))
        return FileKind::Sqlite;
    const QByteArray signature = head.mid(4, 15);
    if (signature == "Standard Jet DB" || signature == "Standard ACE DB")
        return FileKind::Jet;
    return FileKind::Other;
}

// Root may write any file, and Qt reports that as the user's permission; a
// file without a write bit for anyone is still read-only, as its owner meant.
bool isWritableFile(const QFileInfo &info)
{
    const auto writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return info.isWritable() && (info.permissions() & writeBits);
}

// A file: URI keeps SQLite from creating the file, whatever the driver's flags.
QString uriOf(const QString &path, bool readOnly)
{
    const QString mode = readOnly ? QStringLiteral("ro") : QStringLiteral("rw");
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=") + mode;
}

QString connectOptions(bool readOnly)
{
    QString options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(Engine::lockWaitMilliseconds);
    if (readOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    return options;
}

void appendCell(sqlite3_stmt *statement, int column, RowBuffer &buffer)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        buffer.appendInteger(column, sqlite3_column_int64(statement, column));
        break;
    case SQLITE_FLOAT:
        buffer.appendReal(column, sqlite3_column_double(statement, column));
        break;
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        buffer.appendText(column, text, sqlite3_column_bytes(statement, column));
        break;
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, column));
        buffer.appendBlob(column, data, sqlite3_column_bytes(statement, column));
        break;
    }
    default:
        buffer.appendNull(column);
        break;
    }
}

// A read refused for a lock held past the busy timeout, or for a damaged
// file, is said as such; any other refusal names the statement.
QString readFailureText(int code, const QString &path, const QString &driverText, const QString &statement)
{
    code &= 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return DbTexts::fileLocked(path) + QLatin1Char('\n') + driverText;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        return DbTexts::damagedFile(path, driverText);
    return DbTexts::statementFailed(driverText, statement);
}

[[noreturn]] void throwReadError(const QSqlError &error, const QString &path, const QString &statement)
{
    throw EDatabaseError(readFailureText(error.nativeErrorCode().toInt(), path, error.text(), statement));
}

// The bulk read: nothing per cell beyond the engine's column calls and an append.
class SqliteRowStream final : public RowStream
{
public:
    SqliteRowStream(sqlite3 *db, const QString &statement, const QString &path, RowBuffer &buffer)
        : RowStream(buffer), m_db(db), m_text(statement), m_path(path)
    {
        const QByteArray sql = statement.toUtf8();
        const int prepared = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &m_statement, nullptr);
        if (prepared != SQLITE_OK)
            throw EDatabaseError(readFailureText(prepared, path, errorMessage(), statement));
        m_columns = sqlite3_column_count(m_statement);
    }
    ~SqliteRowStream() override { sqlite3_finalize(m_statement); }
    bool readsOnAnyThread() const override { return true; }

    bool readSlice(int maxRows, const QDeadlineTimer &deadline) override
    {
        if (!m_statement)
            return true;
        return sliceOf(maxRows, deadline, [this] {
            const int status = sqlite3_step(m_statement);
            if (status != SQLITE_ROW) {
                finish(status);
                return false;
            }
            RowBuffer &rows = buffer();
            for (int column = 0; column < m_columns; ++column)
                appendCell(m_statement, column, rows);
            rows.endRow();
            return true;
        });
    }

private:
    QString errorMessage() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

    // The statement goes at once, so that it holds no lock past its end.
    void finish(int status)
    {
        const QString message = errorMessage();
        sqlite3_finalize(std::exchange(m_statement, nullptr));
        if (status != SQLITE_DONE)
            throw EDatabaseError(readFailureText(status, m_path, message, m_text));
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    int m_columns = 0;
    QString m_text;
    QString m_path;
};

}  // namespace

// The embedded engine's SQLite files answer to the provider name the
// connection strings of this program carry.
bool SqliteEngine::servesProvider(const QString &provider)
{
    static const QString embeddedProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");
    return provider.trimmed().compare(embeddedProvider, Qt::CaseInsensitive) == 0;
}

void SqliteEngine::setWriteAheadLogAllowed(bool allowed)
{
    writeAheadLogAllowed = allowed;
}

// The log and its index live beside the file, so its folder must take new
// files; the index is shared memory, which a network file system does not
// share between machines. Where the type cannot be told, the journal stays.
bool SqliteEngine::writeAheadLogSafeFor(const QString &path)
{
    const QFileInfo info(path);
    if (!isWritableFile(info))
        return false;
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    struct statvfs volume {};
    if (::statvfs(folder.constData(), &volume) != 0 || (volume.f_flag & ST_RDONLY))
        return false;
    if (::access(folder.constData(), W_OK) != 0)
        return false;
    struct statfs system {};
    return ::statfs(folder.constData(), &system) == 0 && !isNetworkFileSystem(system);
}

void SqliteEngine::open(const QString &path)
{
    checkFile(path);
    checkPathLength(path);
    const bool readOnly = !isWritableFile(QFileInfo(path));
    openSession(path, readOnly);
    checkReadable(path);
    rememberFileIdentity(path);
    setPath(path);
    m_writer = !readOnly;
    if (!readOnly && writeAheadLogAllowed && writeAheadLogSafeFor(path))
        useWriteAheadLog();
    m_writeAheadLog = journalMode() == QLatin1String("wal");
}

// The writing engine checked the file; the reader refuses to write, and
// reads the file read-write only so that it may share the log's index.
void SqliteEngine::openReader(const QString &path)
{
    const bool readOnly = !isWritableFile(QFileInfo(path));
    openSession(path, readOnly);
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA query_only = 1")))
        throwReadError(query.lastError(), path, query.lastQuery());
    rememberFileIdentity(path);
    setPath(path);
    m_writeAheadLog = journalMode() == QLatin1String("wal");
}

const SqlDialect &SqliteEngine::dialect() const
{
    return SqlDialect::embedded();
}

void SqliteEngine::openSession(const QString &path, bool readOnly)
{
    database().setDatabaseName(uriOf(path, readOnly));
    database().setConnectOptions(connectOptions(readOnly));
    if (!database().open())
        throw EDatabaseError(DbTexts::openFailed(path, database().lastError().text()));
}

// A file another program holds locked past the busy timeout keeps its
// journal for this session; that is no failure. With the log, a commit is
// synced as with the journal, so that a commit the clerk was told of
// survives a power cut.
void SqliteEngine::useWriteAheadLog()
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return;
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return;
    query.finish();
    QSqlQuery sync(database());
    if (!sync.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
        // Never the log with commits that a power cut could take back.
        QSqlQuery back(database());
        back.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
}

QString SqliteEngine::journalMode()
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next())
        return {};
    return query.value(0).toString().toLower();
}

SqliteEngine::~SqliteEngine()
{
    if (m_writer && m_writeAheadLog)
        leaveAsOneFile();
}

// The last copy to close takes the log back into the file and returns it to
// the rollback journal, so that the file alone is the database again (to
// copy, to mail, to put on a read-only medium). The engine refuses the
// change while any other connection has the file open; that one does it
// when it closes. Nobody is waited for.
void SqliteEngine::leaveAsOneFile()
{
    sqlite3 *db = handle();
    if (!db || !database().isOpen())
        return;
    sqlite3_busy_timeout(db, 0);
    sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
}

void SqliteEngine::rememberFileIdentity(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        m_device = quint64(info.st_dev);
        m_inode = quint64(info.st_ino);
    }
}

Engine::FileAtPath SqliteEngine::fileAtPath() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(path()).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileAtPath::Removed : FileAtPath::Same;
    if (quint64(info.st_dev) != m_device || quint64(info.st_ino) != m_inode)
        return FileAtPath::Replaced;
    return FileAtPath::Same;
}

void SqliteEngine::checkFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EDatabaseError(DbTexts::fileAbsent(path));
    if (!info.isFile())
        throw EDatabaseError(DbTexts::notAFile(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EDatabaseError(DbTexts::unreadable(path, file.errorString()));
    switch (fileKindOf(file.read(100))) {
    case FileKind::Sqlite:
        return;
    case FileKind::Jet:
        throw EDatabaseError(DbTexts::jetFile(path));
    case FileKind::Other:
        break;
    }
    throw EDatabaseError(DbTexts::notADatabase(path));
}

// The engine opens a file by its full path with symbolic links resolved,
// and its journal beside it, within a fixed number of bytes; a longer path
// would fail as a file that cannot be opened.
int SqliteEngine::maxPathBytes()
{
    constexpr int journalSuffix = 8;  // "-journal"
    const sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
    return vfs ? vfs->mxPathname - journalSuffix : std::numeric_limits<int>::max();
}

void SqliteEngine::checkPathLength(const QString &path)
{
    const QString full = QFileInfo(path).canonicalFilePath();
    const qsizetype bytes = QFile::encodeName(full.isEmpty() ? QFileInfo(path).absoluteFilePath() : full).size();
    if (bytes > maxPathBytes())
        throw EDatabaseError(DbTexts::pathTooLong(path, int(bytes), maxPathBytes()));
}

// The header alone does not prove the file is whole; reading the schema does.
void SqliteEngine::checkReadable(const QString &path)
{
    QString failure;
    {
        QSqlQuery query(database());
        if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            return;
        failure = openFailureText(path, query.lastError());
    }
    database().close();
    throw EDatabaseError(failure);
}

// A lock held past the busy timeout, or a damaged file, said as such.
QString SqliteEngine::openFailureText(const QString &path, const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return DbTexts::fileLocked(path) + QLatin1Char('\n') + error.text();
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        return DbTexts::damagedFile(path, error.text());
    return DbTexts::openFailed(path, error.text());
}

TableSchema SqliteEngine::describeTable(const QString &table)
{
    TableSchema schema;
    schema.name = table;
    schema.fields = readColumns(table);
    if (schema.fields.empty())
        throw EDatabaseError(DbTexts::noSuchTable(table));
    schema.keyColumns = keyColumnsOf(schema.fields);
    schema.rowLocator = rowLocatorOf(table, schema.fields);
    return schema;
}

std::vector<FieldDef> SqliteEngine::readColumns(const QString &table)
{
    const QString statement = QStringLiteral("PRAGMA table_xinfo(%1)").arg(dialect().quotedName(table));
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(statement))
        throwReadError(query.lastError(), path(), statement);
    std::vector<FieldDef> fields;
    while (query.next()) {
        // Hidden columns of virtual tables are not part of a row.
        if (query.value(6).toInt() == 1)
            continue;
        FieldDef def;
        def.name = query.value(1).toString();
        def.type = declaredFieldType(query.value(2).toString(), def.size);
        def.required = query.value(3).toInt() != 0;
        def.primaryKey = query.value(5).toInt() > 0;
        fields.push_back(def);
    }
    if (query.lastError().isValid())
        throwReadError(query.lastError(), path(), statement);
    return fields;
}

// The key's columns as the table's own description marks them.
std::vector<int> SqliteEngine::keyColumnsOf(const std::vector<FieldDef> &fields)
{
    std::vector<int> keys;
    for (int column = 0; column < int(fields.size()); ++column) {
        if (fields[size_t(column)].primaryKey)
            keys.push_back(column);
    }
    return keys;
}

// The rowid under one of its names that no column of the table hides.
QString SqliteEngine::rowLocatorOf(const QString &table, const std::vector<FieldDef> &fields)
{
    for (const QString &alias : {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
        const bool hidden = std::any_of(fields.begin(), fields.end(), [&](const FieldDef &def) {
            return def.name.compare(alias, Qt::CaseInsensitive) == 0;
        });
        if (hidden)
            continue;
        // A table without rowid refuses the statement; that is the answer.
        QSqlQuery probe(database());
        if (probe.prepare(QStringLiteral("SELECT %1 FROM %2 LIMIT 0").arg(alias, dialect().quotedName(table))))
            return alias;
        return {};  // a table without rowid
    }
    return {};
}

std::unique_ptr<RowStream> SqliteEngine::streamTable(const TableSchema &schema, RowBuffer &buffer)
{
    buffer.reset(storageKindsOf(schema));
    const QString statement = selectStatementOf(dialect(), schema);
    if (sqlite3 *db = handle())
        return std::make_unique<SqliteRowStream>(db, statement, path(), buffer);
    auto query = std::make_unique<QSqlQuery>(database());
    query->setForwardOnly(true);
    if (!query->exec(statement))
        throwReadError(query->lastError(), path(), statement);
    return queryRowStream(std::move(query), buffer);
}

sqlite3 *SqliteEngine::handle() const
{
    const QVariant handle = database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// The first read takes the snapshot, so that every table read in it,
// however late, shows the database as it was at its beginning.
void SqliteEngine::beginSnapshot()
{
    runSnapshotStatement(QStringLiteral("BEGIN DEFERRED"));
    QSqlQuery first(database());
    if (!first.exec(QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"))) {
        const QSqlError error = first.lastError();
        first.finish();
        endSnapshot();
        throwReadError(error, path(), QStringLiteral("SELECT 1 FROM sqlite_master LIMIT 1"));
    }
    while (first.next()) {
    }
}

// A read-only transaction has nothing to lose; its end only lets the lock
// go, so where the commit fails (a damaged page met) a rollback does it.
void SqliteEngine::endSnapshot()
{
    if (!inTransaction())
        return;
    QSqlQuery commit(database());
    if (commit.exec(QStringLiteral("COMMIT")) || !inTransaction())
        return;
    runSnapshotStatement(QStringLiteral("ROLLBACK"));
}

void SqliteEngine::runSnapshotStatement(const QString &statement)
{
    QSqlQuery query(database());
    if (!query.exec(statement))
        throwReadError(query.lastError(), path(), statement);
}

QString SqliteEngine::storeErrorText(const QSqlError &error) const
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    const QString reason = QLatin1Char('\n') + error.text();
    if (!QFileInfo::exists(path()))
        return DbTexts::fileRemoved(path()) + reason;
    if (code == SQLITE_READONLY)
        return DbTexts::readOnlyFile(path()) + reason;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return DbTexts::fileLocked(path()) + reason;
    if (code == SQLITE_FULL)
        return DbTexts::diskFull(path()) + reason;
    if (code == SQLITE_IOERR || code == SQLITE_CANTOPEN)
        return DbTexts::notWritable(path()) + reason;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        return DbTexts::damagedFile(path(), error.text());
    return DbTexts::storeFailed(error.text());
}

namespace {

// "UNIQUE constraint failed: t.a, t.b" names the columns after the colon;
// a check names its constraint there.
QString afterColon(const QString &message)
{
    const qsizetype colon = message.indexOf(QStringLiteral(": "));
    return colon < 0 ? QString() : message.mid(colon + 2).trimmed();
}

}  // namespace

// The extended code tells which constraint; it is the connection's last
// failure, the one just reported.
Refusal SqliteEngine::refusalOf(const QSqlError &error) const
{
    const int primary = error.nativeErrorCode().toInt() & 0xff;
    sqlite3 *db = handle();
    const int extended = db && (sqlite3_extended_errcode(db) & 0xff) == primary ? sqlite3_extended_errcode(db) : primary;
    const QString named = afterColon(error.databaseText());
    switch (extended) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE: return {Refusal::Kind::Duplicate, named.split(QStringLiteral(", "), Qt::SkipEmptyParts), {}};
    case SQLITE_CONSTRAINT_NOTNULL: return {Refusal::Kind::Required, {named}, {}};
    case SQLITE_CONSTRAINT_CHECK: return {Refusal::Kind::Check, {}, named};
    case SQLITE_CONSTRAINT_FOREIGNKEY: return {Refusal::Kind::ForeignKey, {}, {}};
    default: break;
    }
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return {Refusal::Kind::Locked, {}, {}};
    case SQLITE_READONLY: return {Refusal::Kind::ReadOnly, {}, {}};
    case SQLITE_FULL: return {Refusal::Kind::DiskFull, {}, {}};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return {Refusal::Kind::Damaged, {}, {}};
    default: break;
    }
    return {};
}

bool SqliteEngine::inTransaction()
{
    sqlite3 *db = handle();
    return db && sqlite3_get_autocommit(db) == 0;
}

// IMMEDIATE takes the write lock at once, waiting up to the busy timeout.
void SqliteEngine::beginWrite()
{
    runStoreStatement(QStringLiteral("BEGIN IMMEDIATE"));
}

void SqliteEngine::commit()
{
    runStoreStatement(QStringLiteral("COMMIT"));
}

// A full disk or an I/O error ends the transaction in the engine itself.
void SqliteEngine::rollback()
{
    if (inTransaction())
        runStoreStatement(QStringLiteral("ROLLBACK"));
}

void SqliteEngine::runStoreStatement(const QString &statement)
{
    QSqlQuery query(database());
    const StoreAttempt transactionStep;
    if (!query.exec(statement))
        throw refusal(query.lastError(), statement, &transactionStep);
}
