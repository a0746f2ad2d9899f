#include "Connection.h"

#include "ConnectionString.h"
#include "DbTexts.h"
#include "Engine.h"
#include "Exceptions.h"
#include "RowBuffer.h"
#include "WriteStep.h"

#include <atomic>
#include <utility>

namespace {

QString nextSqlConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("orderdesk-connection-%1").arg(++counter);
}

}  // namespace

TADOConnection::TADOConnection(QObject *owner, const QString &name)
    : TComponent(owner, name), m_sqlName(nextSqlConnectionName()),
      m_scheduler(new SnapshotScheduler([this] { return openReader(); }, this))
{
}

TADOConnection::~TADOConnection()
{
    close();
    for (ConnectionClient *client : QList<ConnectionClient *>(m_clients))
        client->connectionGone();
}

void TADOConnection::setConnectionString(const QString &text)
{
    if (text == m_connectionString)
        return;
    close();
    m_connectionString = text;
}

QString TADOConnection::Provider() const
{
    try {
        return parseConnectionString(m_connectionString).provider;
    } catch (const EDatabaseError &) {
        return {};
    }
}

bool TADOConnection::Connected() const
{
    return m_engine != nullptr;
}

void TADOConnection::setConnected(bool on)
{
    if (on)
        open();
    else
        close();
}

QString TADOConnection::databasePath() const
{
    if (m_engine)
        return m_engine->path();
    return resolveDataSourcePath(parseConnectionString(m_connectionString).dataSource);
}

QSqlDatabase &TADOConnection::database()
{
    return engine().database();
}

Engine &TADOConnection::engine()
{
    if (!m_engine)
        throw EDatabaseError(DbTexts::notConnected());
    return *m_engine;
}

void TADOConnection::attach(ConnectionClient *client)
{
    if (!m_clients.contains(client))
        m_clients.append(client);
}

void TADOConnection::detach(ConnectionClient *client)
{
    m_clients.removeAll(client);
}

// A transaction already open was checked when it began.
void TADOConnection::prepareWrite(SnapshotStream *asking)
{
    m_scheduler->stopJoining();
    if (engine().readersBlockWriters())
        m_scheduler->finishAll(asking);
    if (!engine().inTransaction())
        checkFileUnchanged();
}

void TADOConnection::prepareStatement()
{
    m_scheduler->stopJoining();
    if (engine().readersBlockWriters())
        m_scheduler->finishAll();
}

std::shared_ptr<Snapshot> TADOConnection::snapshot(SnapshotScheduler::Which which)
{
    if (engine().inTransaction())
        return nullptr;
    return m_scheduler->snapshot(which);
}

void TADOConnection::addStream(SnapshotStream *stream)
{
    m_scheduler->add(stream);
}

void TADOConnection::removeStream(SnapshotStream *stream)
{
    m_scheduler->remove(stream);
}

std::vector<RowBatch> TADOConnection::holdStream(SnapshotStream *stream)
{
    return m_scheduler->hold(stream);
}

void TADOConnection::finishStreams(SnapshotStream *asking)
{
    m_scheduler->finishAll(asking);
}

// Opens the engine the provider names on the file the data source names;
// an open connection whose server went away is opened again. Throws
// EDatabaseError; the connection stays closed then.
void TADOConnection::open()
{
    // Inside a write step a lost connection took its transaction along:
    // the step fails as a whole rather than going on without it on a new
    // connection. A delete committed already has nothing left to lose:
    // what its handler reads next may reconnect.
    if (m_engine) {
        if (!WriteStep::transactionOpenOn(*m_engine))
            m_engine->restoreIfLost();
        return;
    }
    m_engine = openEngine(m_sqlName);
    m_fileChanged = false;
}

std::unique_ptr<Engine> TADOConnection::openEngine(const QString &sqlName)
{
    const ConnectionStringParts parts = parseConnectionString(m_connectionString);
    if (parts.dataSource.trimmed().isEmpty())
        throw EDatabaseError(DbTexts::missingDataSource());
    const QString path = resolveDataSourcePath(parts.dataSource);
    std::unique_ptr<Engine> engine = Engine::forProvider(parts.provider, sqlName);
    if (!engine)
        throw EDatabaseError(DbTexts::unknownProvider(parts.provider, path));
    engine->open(path);
    return engine;
}

// On the database the writing engine has open, the file it checked.
std::unique_ptr<Engine> TADOConnection::openReader()
{
    std::unique_ptr<Engine> reader = Engine::forProvider(Provider(), nextSqlConnectionName());
    if (!reader)
        throw EDatabaseError(DbTexts::unknownProvider(Provider(), engine().path()));
    reader->openReader(engine().readerSource());
    return reader;
}

void TADOConnection::checkFileUnchanged()
{
    switch (engine().fileAtPath()) {
    case Engine::FileAtPath::Same:
        return;
    case Engine::FileAtPath::Replaced:
        m_fileChanged = true;
        throw EDatabaseError(DbTexts::fileReplaced(m_engine->path()));
    case Engine::FileAtPath::Removed:
        m_fileChanged = true;
        throw EDatabaseError(DbTexts::fileRemoved(m_engine->path()));
    }
}

// The new file opens under a name of its own beside the old one, which
// goes only once the new one is open. Streams begun on the old file go on
// reading it on their readers; every snapshot from now on is of the new
// one. Datasets keep the rows they read; what they store from now on goes
// to the new file, checked as ever against what they read.
void TADOConnection::followFileAtPath()
{
    if (!m_fileChanged || WriteStep::openOn(engine()))
        return checkFileUnchanged();
    const QString sqlName = nextSqlConnectionName();
    std::unique_ptr<Engine> engine = openEngine(sqlName);
    m_sqlName = sqlName;
    m_scheduler->forgetReaders();
    m_engine = std::move(engine);
    m_fileChanged = false;
}

// The datasets close first, so that none reads from a closed connection,
// and the readers go before the writing engine, which leaves the file as
// one file where it is the last to have it open.
void TADOConnection::close()
{
    if (!m_engine)
        return;
    for (ConnectionClient *client : QList<ConnectionClient *>(m_clients))
        client->connectionClosing();
    m_scheduler->forgetReaders();
    m_engine.reset();
}
