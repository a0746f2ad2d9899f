#include "WriteStep.h"

#include "Engine.h"
#include "Exceptions.h"

#include <utility>

namespace {

// The steps of this process that are open, newest first. Steps nest only
// as the calls that open them do, so the list is a stack.
WriteStep *&newestStep()
{
    static WriteStep *newest = nullptr;
    return newest;
}

}  // namespace

WriteStep::WriteStep(Engine &engine, Kind kind) : m_engine(engine), m_kind(kind)
{
    if (!engine.inTransaction()) {
        engine.beginWrite();
        m_own = true;
        m_state = State::Open;
    }
    m_previous = std::exchange(newestStep(), this);
}

// Called on the way out of a failure too: a rollback that fails then has
// been told by the caller's own rollback already.
WriteStep::~WriteStep()
{
    newestStep() = m_previous;
    if (m_own && m_state == State::Open) {
        try {
            m_engine.rollback();
        } catch (...) {
        }
    }
}

void WriteStep::commit()
{
    if (m_own && m_state == State::Open)
        m_engine.commit();
    m_state = State::Ended;
}

void WriteStep::rollback()
{
    const State state = std::exchange(m_state, State::Ended);
    if (m_own && state == State::Open)
        m_engine.rollback();
}

void WriteStep::retake()
{
    if (m_state != State::Released)
        return;
    m_engine.beginWrite();
    m_state = State::Open;
}

bool WriteStep::openOn(const Engine &engine)
{
    for (const WriteStep *step = newestStep(); step; step = step->m_previous) {
        if (&step->m_engine == &engine)
            return true;
    }
    return false;
}

bool WriteStep::transactionOpenOn(const Engine &engine)
{
    for (const WriteStep *step = newestStep(); step; step = step->m_previous) {
        if (&step->m_engine == &engine && (!step->m_own || step->m_state == State::Open))
            return true;
    }
    return false;
}

void WriteStep::releaseForUser()
{
    if (!m_own || m_state != State::Open)
        return;
    if (m_kind == Kind::Store) {
        m_state = State::Released;
        m_engine.rollback();
    } else {
        m_engine.commit();
        m_state = State::Committed;
    }
}

UserWait::UserWait()
{
    for (WriteStep *step = newestStep(); step; step = step->m_previous)
        step->releaseForUser();
}
