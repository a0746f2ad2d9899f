#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

// Turns the event loop, sleeping while nothing is due, until done says so.
inline void runEventsUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The longest gap between two ticks of a 1 ms timer: how long input would
// have waited for the event loop.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double gap = m_clock.isValid() ? m_clock.nsecsElapsed() / 1e9 : 0;
            if (gap > m_longest) {
                m_longest = gap;
                m_where = m_describe ? m_describe() : std::string();
            }
            m_clock.start();
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.invalidate();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }
    // What was going on when the longest gap ended.
    void describeWith(std::function<std::string()> describe) { m_describe = std::move(describe); }
    const std::string &where() const { return m_where; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longest = 0;
    std::function<std::string()> m_describe;
    std::string m_where;
};
