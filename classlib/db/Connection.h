#pragma once

#include "Component.h"
#include "Snapshot.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <memory>

class Engine;

// What a connection asks of the datasets bound to it.
class ConnectionClient
{
public:
    // The connection closes: the client lets go of its rows first.
    virtual void connectionClosing() = 0;
    // The connection is destroyed.
    virtual void connectionGone() = 0;

protected:
    ~ConnectionClient() = default;
};

enum class TConnectMode { cmUnknown, cmRead, cmWrite, cmReadWrite, cmShareDenyRead, cmShareDenyWrite, cmShareExclusive, cmShareDenyNone };

// One database connection. Opening never creates a file.
class TADOConnection : public TComponent
{
    Q_OBJECT
public:
    explicit TADOConnection(QObject *owner = nullptr, const QString &name = {});
    ~TADOConnection() override;

    QString ConnectionString() const { return m_connectionString; }
    void setConnectionString(const QString &text);
    QString Provider() const;
    bool LoginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool on) { m_loginPrompt = on; }
    TConnectMode Mode() const { return m_mode; }
    void setMode(TConnectMode mode) { m_mode = mode; }

    // Opens or closes. Opening throws EDatabaseError with the file's path in the
    // message: file absent, not a database, a Jet file, unknown provider.
    // Closing closes every dataset bound to this connection first.
    bool Connected() const;
    void setConnected(bool on);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    // The path of the database file behind the data source.
    QString databasePath() const;

    // Throws EDatabaseError, in a sentence of its own, where the file at the
    // path is no longer the one opened (replaced or removed); the next
    // followFileAtPath then opens the file now there.
    void checkFileUnchanged();
    // For a refresh: opens the file now at the path where a change was
    // noticed, checks for one otherwise. Throws EDatabaseError; a failed
    // reopen keeps the connection on the old file.
    void followFileAtPath();

    // Before a store or a delete: where a reader keeps every writer out
    // (the rollback journal), every stream is read to its end first, so that
    // the snapshot lets the file go; asking's failure to read is thrown.
    // Elsewhere nothing waits. A table opened from now on reads in a new
    // snapshot, which shows the write. Throws EDatabaseError where the file
    // at the path is no longer the one opened.
    void prepareWrite(SnapshotStream *asking);
    // Before a statement of the windows' own that writes: as for a store.
    void prepareStatement();

    // The snapshots the tables' streams read in (see SnapshotScheduler);
    // none inside a transaction of the writing connection, where a table is
    // read whole by that connection so that it shows what the transaction
    // wrote. Throws EDatabaseError.
    std::shared_ptr<Snapshot> snapshot(SnapshotScheduler::Which which);
    void addStream(SnapshotStream *stream);
    void removeStream(SnapshotStream *stream);
    // Reads every stream to its end (see SnapshotScheduler::finishAll).
    void finishStreams(SnapshotStream *asking = nullptr);
    bool inSnapshot() const { return m_scheduler->streaming(); }

    // For the data components.
    QSqlDatabase &database();
    Engine &engine();
    void attach(ConnectionClient *client);
    void detach(ConnectionClient *client);

private:
    void open();
    std::unique_ptr<Engine> openEngine(const QString &sqlName);
    std::unique_ptr<Engine> openReader();
    void close();

    QString m_connectionString;
    bool m_loginPrompt = true;
    TConnectMode m_mode = TConnectMode::cmUnknown;
    QString m_sqlName;
    // The engine owns the Qt Sql connection named m_sqlName while open.
    std::unique_ptr<Engine> m_engine;
    QList<ConnectionClient *> m_clients;
    SnapshotScheduler *m_scheduler;
    bool m_fileChanged = false;  // noticed, not yet followed
};
