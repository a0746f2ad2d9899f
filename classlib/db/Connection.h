#pragma once

#include "Component.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <memory>

class QTimer;
class TDataSet;
class Engine;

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

    // A store's step, from before its before-post handler until its write,
    // runs in a transaction that holds the write lock (see TDataSet::Post).
    // Begin returns false, and begins nothing, inside a transaction already
    // open, which the store then joins. Each throws EDatabaseError.
    bool beginStoreStep();
    void commitStoreStep();
    void rollbackStoreStep();  // nothing where the step was released
    // Takes the lock again for a step released meanwhile; nothing otherwise.
    void retakeStoreStep();

    // A delete's step: the removal of the row and whatever its after-delete
    // handler writes before it asks the user something are one transaction
    // (see TDataSet::Delete). Begin returns false, and begins nothing, inside
    // a transaction already open. Commit and rollback do nothing where the
    // step was committed on the way to a message box. Each throws
    // EDatabaseError.
    bool beginDeleteStep();
    void commitDeleteStep();
    void rollbackDeleteStep();
    // Not yet committed: a failure now can still undo the whole delete.
    bool deleteStepOpen() const { return m_storeStep == StoreStep::Deleting; }

    // Ends every step of this process that holds the write lock, so that no
    // lock is held while the user is asked something: a store's check is
    // rolled back (its write takes the lock again), a delete's statements are
    // committed, since the user is about to be told their result. Throws
    // EDatabaseError where a rollback or a commit fails; a failed commit
    // leaves its step open for the delete's rollback.
    static void releaseWaitingStores();

    // The snapshot the tables' streams read in: one view of the database for
    // every table opened while a stream is still reading, until the last
    // stream has ended (read whole, dropped, or finished because something
    // needs every row: see TDataSet::finishReading). Join returns false, and
    // begins nothing, inside a store's transaction: the table is then read
    // whole. Release ends the snapshot where no stream reads in it.
    bool joinSnapshot();
    void releaseSnapshot();
    // The rest of a stream is read a slice at a time on the event loop, the
    // streams in the order they were added.
    void addStream(TDataSet *dataSet);
    void removeStream(TDataSet *dataSet);
    // Reads every stream to its end, then ends the snapshot. A failure of
    // asking's stream is thrown once the snapshot has ended; another
    // dataset's is kept by that dataset and reported on the event loop.
    void endSnapshot(TDataSet *asking = nullptr);
    bool inSnapshot() const { return m_inSnapshot; }

    // For the data components.
    QSqlDatabase &database();
    Engine &engine();
    void attach(TDataSet *dataSet);
    void detach(TDataSet *dataSet);

private:
    enum class StoreStep { None, Checking, Released, Deleting, Committed };

    void open();
    std::unique_ptr<Engine> openEngine();
    void close();
    void readNextSlice();
    void closeSnapshot();
    static QList<TADOConnection *> &liveConnections();

    QString m_connectionString;
    bool m_loginPrompt = true;
    TConnectMode m_mode = TConnectMode::cmUnknown;
    QString m_sqlName;
    // The engine owns the Qt Sql connection named m_sqlName while open.
    std::unique_ptr<Engine> m_engine;
    QList<TDataSet *> m_dataSets;
    StoreStep m_storeStep = StoreStep::None;
    QList<TDataSet *> m_streams;
    QTimer *m_sliceTimer;
    bool m_inSnapshot = false;
    bool m_readingSlice = false;
    bool m_fileChanged = false;  // noticed, not yet followed
};
