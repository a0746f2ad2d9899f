#include "Connection.h"

#include "ConnectionString.h"
#include "DataSet.h"
#include "DbTexts.h"
#include "Engine.h"
#include "Exceptions.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <atomic>
#include <limits>
#include <utility>

namespace {

// A slice leaves the event loop most of a frame for input and painting.
constexpr int sliceMilliseconds = 2;

QString nextSqlConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("orderdesk-connection-%1").arg(++counter);
}

}  // namespace

TADOConnection::TADOConnection(QObject *owner, const QString &name)
    : TComponent(owner, name), m_sqlName(nextSqlConnectionName()), m_sliceTimer(new QTimer(this))
{
    liveConnections().append(this);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, [this] { readNextSlice(); });
}

TADOConnection::~TADOConnection()
{
    liveConnections().removeAll(this);
    close();
    for (TDataSet *dataSet : QList<TDataSet *>(m_dataSets))
        dataSet->connectionGone();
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

QList<TADOConnection *> &TADOConnection::liveConnections()
{
    static QList<TADOConnection *> connections;
    return connections;
}

// No store joins the snapshot's transaction, however it was reached.
bool TADOConnection::beginStoreStep()
{
    endSnapshot();
    if (engine().inTransaction())
        return false;
    checkFileUnchanged();
    engine().beginWrite();
    m_storeStep = StoreStep::Checking;
    return true;
}

// A commit that fails leaves the step open, for the rollback that follows.
void TADOConnection::commitStoreStep()
{
    if (m_storeStep == StoreStep::Checking)
        engine().commit();
    m_storeStep = StoreStep::None;
}

void TADOConnection::rollbackStoreStep()
{
    const StoreStep step = std::exchange(m_storeStep, StoreStep::None);
    if (step == StoreStep::Checking)
        engine().rollback();
}

void TADOConnection::retakeStoreStep()
{
    if (m_storeStep != StoreStep::Released)
        return;
    engine().beginWrite();
    m_storeStep = StoreStep::Checking;
}

bool TADOConnection::beginDeleteStep()
{
    endSnapshot();
    if (engine().inTransaction())
        return false;
    checkFileUnchanged();
    engine().beginWrite();
    m_storeStep = StoreStep::Deleting;
    return true;
}

// A commit that fails leaves the step open, for the rollback that follows.
void TADOConnection::commitDeleteStep()
{
    if (m_storeStep == StoreStep::Deleting)
        engine().commit();
    if (m_storeStep == StoreStep::Deleting || m_storeStep == StoreStep::Committed)
        m_storeStep = StoreStep::None;
}

void TADOConnection::rollbackDeleteStep()
{
    if (m_storeStep != StoreStep::Deleting && m_storeStep != StoreStep::Committed)
        return;
    const StoreStep step = std::exchange(m_storeStep, StoreStep::None);
    if (step == StoreStep::Deleting)
        engine().rollback();
}

void TADOConnection::releaseWaitingStores()
{
    for (TADOConnection *connection : liveConnections()) {
        if (connection->m_storeStep == StoreStep::Checking) {
            connection->m_storeStep = StoreStep::Released;
            connection->engine().rollback();
        } else if (connection->m_storeStep == StoreStep::Deleting) {
            connection->engine().commit();
            connection->m_storeStep = StoreStep::Committed;
        }
    }
}

void TADOConnection::attach(TDataSet *dataSet)
{
    if (!m_dataSets.contains(dataSet))
        m_dataSets.append(dataSet);
}

void TADOConnection::detach(TDataSet *dataSet)
{
    m_dataSets.removeAll(dataSet);
    removeStream(dataSet);
}

bool TADOConnection::joinSnapshot()
{
    if (m_inSnapshot)
        return true;
    if (engine().inTransaction())
        return false;
    engine().beginSnapshot();
    m_inSnapshot = true;
    return true;
}

void TADOConnection::addStream(TDataSet *dataSet)
{
    if (!m_streams.contains(dataSet))
        m_streams.append(dataSet);
    m_sliceTimer->start();
}

// Called on the way out of a failure and from destructors, so the end of
// the snapshot never throws here; the rows are read already.
void TADOConnection::removeStream(TDataSet *dataSet)
{
    if (m_streams.removeAll(dataSet) == 0)
        return;
    try {
        releaseSnapshot();
    } catch (...) {
        reportBackgroundError(std::current_exception());
    }
}

void TADOConnection::releaseSnapshot()
{
    if (m_streams.isEmpty())
        closeSnapshot();
}

void TADOConnection::endSnapshot(TDataSet *asking)
{
    if (!m_inSnapshot)
        return;
    std::exception_ptr askingFailure;
    while (!m_streams.isEmpty()) {
        TDataSet *dataSet = m_streams.first();
        try {
            dataSet->readRest();
        } catch (const EError &) {
            if (dataSet == asking)
                askingFailure = std::current_exception();
            else
                QTimer::singleShot(0, this, [failure = std::current_exception()] { reportBackgroundError(failure); });
        }
    }
    closeSnapshot();
    if (askingFailure)
        std::rethrow_exception(askingFailure);
}

// The error box of a failed slice may run the event loop; the slices of
// other streams go on meanwhile, never this one's again.
void TADOConnection::readNextSlice()
{
    if (m_readingSlice)
        return;
    std::exception_ptr failure;
    m_readingSlice = true;
    try {
        if (!m_streams.isEmpty())
            m_streams.first()->readSlice(QDeadlineTimer(sliceMilliseconds, Qt::PreciseTimer), std::numeric_limits<int>::max(),
                                         TDataSet::Announce::Periodically);
        releaseSnapshot();
    } catch (...) {
        failure = std::current_exception();
    }
    m_readingSlice = false;
    if (failure)
        reportBackgroundError(failure);
}

void TADOConnection::closeSnapshot()
{
    m_sliceTimer->stop();
    if (!std::exchange(m_inSnapshot, false) || !m_engine)
        return;
    m_engine->endSnapshot();
}

// Opens the engine the provider names on the file the data source names;
// an open connection whose server went away is opened again. Throws
// EDatabaseError; the connection stays closed then.
void TADOConnection::open()
{
    // Inside a store's step or a snapshot a lost connection took its
    // transaction along: the step fails as a whole rather than going on
    // without it on a new connection. A delete committed already has
    // nothing left to lose: what its handler reads next may reconnect.
    if (m_engine) {
        const bool noOpenStep = m_storeStep == StoreStep::None || m_storeStep == StoreStep::Committed;
        if (noOpenStep && !m_inSnapshot)
            m_engine->restoreIfLost();
        return;
    }
    m_engine = openEngine();
    m_fileChanged = false;
}

std::unique_ptr<Engine> TADOConnection::openEngine()
{
    const ConnectionStringParts parts = parseConnectionString(m_connectionString);
    if (parts.dataSource.trimmed().isEmpty())
        throw EDatabaseError(DbTexts::missingDataSource());
    const QString path = resolveDataSourcePath(parts.dataSource);
    std::unique_ptr<Engine> engine = Engine::forProvider(parts.provider, m_sqlName);
    if (!engine)
        throw EDatabaseError(DbTexts::unknownProvider(parts.provider, path));
    engine->open(path);
    return engine;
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
// goes only once the new one is open; every stream has read the old one
// whole by then. Datasets keep the rows they read;
// what they store from now on goes to the new file, checked as ever
// against what they read.
void TADOConnection::followFileAtPath()
{
    endSnapshot();
    if (!m_fileChanged || engine().inTransaction())
        return checkFileUnchanged();
    const QString previousName = std::exchange(m_sqlName, nextSqlConnectionName());
    try {
        m_engine = openEngine();
    } catch (...) {
        m_sqlName = previousName;
        throw;
    }
    m_fileChanged = false;
}

// The datasets close first, so that none reads from a closed connection.
void TADOConnection::close()
{
    if (!m_engine)
        return;
    for (TDataSet *dataSet : QList<TDataSet *>(m_dataSets))
        dataSet->Close();
    m_sliceTimer->stop();
    m_inSnapshot = false;
    m_engine.reset();
}
