#pragma once

class Engine;

// The transaction of one user action on the writing connection: a store
// from before its before-post handler until its write, or a delete with
// what its after-delete handler writes. Begun, it holds the write lock, so
// that no other program changes the database between a check and the write
// it guards. Inside a transaction already open it begins nothing and joins
// it; commit and rollback are then the opener's. Out of scope without a
// commit, it rolls back.
//
// While the user is asked something (a message box, a modal window: see
// UserWait) no step holds the lock: a store's is rolled back, its write
// takes it again (retake); a delete's is committed, since the user is about
// to be told its result.
class WriteStep
{
public:
    enum class Kind { Store, Delete };

    // Throws EDatabaseError where the engine cannot begin.
    WriteStep(Engine &engine, Kind kind);
    ~WriteStep();
    WriteStep(const WriteStep &) = delete;
    WriteStep &operator=(const WriteStep &) = delete;

    // Began a transaction of its own (did not join one).
    bool own() const { return m_own; }
    // A commit that fails leaves the step open, for the rollback that
    // follows. Nothing where the step is not its own or was committed on
    // the way to a box.
    void commit();
    // Nothing where the step was released or committed already.
    void rollback();
    // A store's lock again, after a box released it; nothing otherwise.
    void retake();
    // A delete not yet committed: a failure now can still undo all of it.
    bool uncommitted() const { return m_state == State::Open && m_kind == Kind::Delete; }

    // Whether a step of this process is open on the engine.
    static bool openOn(const Engine &engine);
    // Whether one of them still holds a transaction there: not a delete
    // committed on the way to a box, nor a store released for one.
    static bool transactionOpenOn(const Engine &engine);

private:
    friend class UserWait;
    enum class State { Open, Released, Committed, Ended };

    // Throws EDatabaseError where the rollback or the commit fails; a failed
    // commit leaves the step open for the delete's rollback.
    void releaseForUser();

    Engine &m_engine;
    Kind m_kind;
    bool m_own = false;
    State m_state = State::Ended;
    WriteStep *m_previous = nullptr;  // the steps open, newest first
};

// The time the user is asked something: message boxes and modal windows
// open one around their wait, and every open step lets its lock go first.
// Throws EDatabaseError where a step cannot be released.
class UserWait
{
public:
    UserWait();
    UserWait(const UserWait &) = delete;
    UserWait &operator=(const UserWait &) = delete;
};
