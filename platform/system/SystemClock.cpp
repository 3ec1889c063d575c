// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

#include <QTimer>

namespace platform {

namespace {

// Runs the Clock and Timer interfaces on Qt: ticks come through a QTimer, so they need a running
// event loop in the timer's thread, and the time comes from the steady clock.
class EventLoopTimer : public Timer
{
public:
    EventLoopTimer()
    {
        // Never early: an interval here means "at most this often".
        m_timer.setTimerType(Qt::PreciseTimer);
        // The handler is looked up at each timeout, so onTick may set or replace it before or
        // after start.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    std::chrono::milliseconds interval() const override { return m_timer.intervalAsDuration(); }
    void onTick(std::function<void()> tick) override { m_tick = std::move(tick); }

private:
    void tick()
    {
        if (m_tick)
            m_tick();
    }

    QTimer m_timer;
    std::function<void()> m_tick;
};

class EventLoopClock : public Clock
{
public:
    std::unique_ptr<Timer> timer() override { return std::make_unique<EventLoopTimer>(); }
    qint64 nowMs() const override
    {
        using namespace std::chrono;
        // Setting the system time does not move this count; only differences between two readings
        // mean anything.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& Clock::system()
{
    // Built on the first call, then shared by every caller.
    static EventLoopClock clock;
    return clock;
}

} // namespace platform
