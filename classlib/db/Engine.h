#pragma once

#include "FieldDef.h"
#include "RowBuffer.h"
#include "StatementResult.h"
#include "TableSchema.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QSqlQuery;
class EDatabaseError;
class SqlDialect;

// Why the database refused a statement, as far as the engine's stable codes
// tell. Columns are as the engine named them, maybe qualified by the table.
struct Refusal
{
    enum class Kind { Other, Duplicate, Required, Check, ForeignKey, Locked, ReadOnly, DiskFull, Damaged };
    Kind kind = Kind::Other;
    QStringList columns;
    QString constraint;  // a check's name or expression, where given
};

// A store the database refused: the table, and each field sent with the
// text of its value as the clerk typed it. Without a table, a statement of
// the store's transaction itself (begin, commit).
struct StoreAttempt
{
    QString table;
    QStringList keyFields;
    QList<QPair<QString, QString>> values;
};

// The rows of one table, read a slice at a time into the buffer the stream
// was opened on, inside the engine's snapshot.
class RowStream
{
public:
    virtual ~RowStream();
    // Where the next rows go: a batch read on the reader's thread, or the
    // buffer the stream was opened on. The buffer outlives its use.
    void setBuffer(RowBuffer &buffer) { m_buffer = &buffer; }
    // Whether a thread other than the one that opened the stream may read
    // it, one thread at a time: true where it reads through the engine's own
    // handle, false through Qt Sql, whose connections keep to their thread.
    virtual bool readsOnAnyThread() const { return false; }
    // Appends whole rows until maxRows are in or the deadline has passed,
    // at least one where any is left; true once the last row is in. Throws
    // EDatabaseError (a damaged page, a failed step); the stream has then
    // ended, and the rows appended before stay.
    virtual bool readSlice(int maxRows, const QDeadlineTimer &deadline) = 0;

protected:
    explicit RowStream(RowBuffer &buffer) : m_buffer(&buffer) {}
    RowBuffer &buffer() { return *m_buffer; }

    // A slice's loop for the engines: readRow appends a row and returns
    // true, or returns false with none left; the clock is read every 64 rows.
    template <typename ReadRow>
    static bool sliceOf(int maxRows, const QDeadlineTimer &deadline, ReadRow readRow)
    {
        for (int row = 0; row < maxRows; ++row) {
            if (row > 0 && row % 64 == 0 && deadline.hasExpired())
                return false;
            if (!readRow())
                return true;
        }
        return false;
    }

private:
    RowBuffer *m_buffer;
};

// The database engine behind a connection, chosen by the provider of the
// connection string. What is particular to one engine stays behind this
// interface; the data components speak Qt Sql.
class Engine
{
public:
    // nullptr where no engine serves the provider (see EngineFactory.cpp).
    static std::unique_ptr<Engine> forProvider(const QString &provider, const QString &connectionName);
    virtual ~Engine();

    // How long a statement waits for another program's lock before it fails.
    static constexpr int lockWaitMilliseconds = 5000;

    QSqlDatabase &database() { return m_database; }
    const QSqlDatabase &database() const { return m_database; }
    const QString &path() const { return m_path; }
    // How the engine's SQL is written (quoting, the bracket names, the
    // placeholders, the row address): one object per engine.
    virtual const SqlDialect &dialect() const = 0;
    // The user's explanation of a statement the program ran that failed:
    // a sentence saying so, or where the engine knows the cause (a lock, a
    // lost connection) the sentence a refused store gets. Its first line is
    // the message of refusal(); the driver's text goes to the details.
    virtual QString statementErrorText(const QSqlError &error, const QString &statement) const;
    // Runs a statement of the program's (native dialect) once, "?" taking
    // `values` in order and ":name" the named ones. A failure is in the
    // result's error, for the caller's refusal().
    virtual StatementResult execute(const QString &statement, const QVariantList &values, const NamedValues &named = {});
    // Called before each action on an open connection: an engine whose
    // connection was lost meanwhile opens it again. Throws EDatabaseError.
    virtual void restoreIfLost() {}
    // Whether the file at the path is still the one opened; an engine
    // without a file of its own always says so.
    enum class FileAtPath { Same, Replaced, Removed };
    virtual FileAtPath fileAtPath() const { return FileAtPath::Same; }

    // Opens the file at path; never creates one. Throws EDatabaseError with
    // the path in its message.
    virtual void open(const QString &path) = 0;
    // Opens a session of its own on the database a writing engine opened at
    // path, for snapshots: it only reads. Throws EDatabaseError.
    virtual void openReader(const QString &path) = 0;
    // What another engine's openReader takes to reach this database.
    virtual QString readerSource() const { return path(); }
    // Whether a reader's transaction keeps every writer out (the rollback
    // journal), so that a store must end the snapshots first.
    virtual bool readersBlockWriters() const { return false; }
    // Throws EDatabaseError where the table does not exist.
    virtual TableSchema describeTable(const QString &table) = 0;
    // The rows of a table as a stream, the buffer reset to its columns: the
    // fields in table order, then the row locator where the schema has one.
    // The buffer outlives the stream. Throws EDatabaseError.
    virtual std::unique_ptr<RowStream> streamTable(const TableSchema &schema, RowBuffer &buffer) = 0;
    // Every row at once, through the same stream.
    void readTable(const TableSchema &schema, RowBuffer &buffer);

    // On a reader: one consistent view of the database for every stream
    // opened from beginSnapshot until endSnapshot, which comes after the last
    // of them has been destroyed. What another program's write meanwhile
    // does (waits, or goes on beside it) is the engine's locking. Each
    // throws EDatabaseError.
    virtual void beginSnapshot() = 0;
    virtual void endSnapshot() = 0;
    // The user's explanation of a refused store.
    virtual QString storeErrorText(const QSqlError &error) const = 0;
    // The engine's codes of a refusal; Other where none is known.
    virtual Refusal refusalOf(const QSqlError &) const { return {}; }
    // A refused store (with its attempt) or statement, in the user's words:
    // a constraint names the table and the values typed, a state of the file
    // or server says so; the engine's own text and the statement go to the
    // details.
    EDatabaseError refusal(const QSqlError &error, const QString &statement, const StoreAttempt *attempt = nullptr) const;

    // The transaction of a store. Begun, it holds the write lock, so that no
    // other program changes the file between a before-post check and the
    // write. Each throws EDatabaseError with the store's explanation.
    virtual bool inTransaction() = 0;
    virtual void beginWrite() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;  // nothing where the engine ended it already

protected:
    Engine(const QString &driverName, const QString &connectionName);
    void setPath(const QString &path) { m_path = path; }

private:
    QString m_connectionName;
    QSqlDatabase m_database;
    QString m_path;
};

// Engine-neutral pieces shared by the datasets.
TFieldType declaredFieldType(const QString &declaredType, int &size);
StorageKind storageKindOf(TFieldType type);
std::vector<StorageKind> storageKindsOf(const TableSchema &schema);

// Every field, then the row locator where the schema reads one.
QString selectedColumnsOf(const SqlDialect &dialect, const TableSchema &schema);
QString selectStatementOf(const SqlDialect &dialect, const TableSchema &schema);

// A stream over an executed forward-only query, for engines whose driver
// hands out no faster way.
std::unique_ptr<RowStream> queryRowStream(std::unique_ptr<QSqlQuery> query, RowBuffer &buffer);

// Reads the rows of an executed query, with field definitions from its record.
void readQueryRows(QSqlQuery &query, RowBuffer &buffer, std::vector<FieldDef> &defs);
void readRows(QSqlQuery &query, RowBuffer &buffer);

// Turns a failed Qt Sql call into EDatabaseError with the driver's text.
[[noreturn]] void throwStatementError(const QSqlError &error, const QString &statement);
void prepareOrThrow(QSqlQuery &query, const QString &statement);
void execOrThrow(QSqlQuery &query, const QString &statement);
