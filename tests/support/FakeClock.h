// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"

#include <QList>

#include <algorithm>

/// A clock whose time stands still: it moves only by advance(), which ticks the timers that
/// fall due on the way, in order, each at its own moment.
class FakeClock : public platform::Clock
{
public:
    class FakeTimer : public platform::Timer
    {
    public:
        explicit FakeTimer(FakeClock& clock) : m_clock(clock) {}
        ~FakeTimer() override { m_clock.timers.removeAll(this); }

        void start(std::chrono::milliseconds interval) override
        {
            m_interval = interval;
            m_deadline = m_clock.nowMs() + interval.count();
            m_active = true;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        std::chrono::milliseconds interval() const override { return m_interval; }
        void onTick(std::function<void()> tick) override { m_tick = std::move(tick); }
        qint64 deadline() const { return m_deadline; }
        /// One tick now, as the interval's end would give while it runs.
        void tick()
        {
            if (!m_active)
                return;
            m_deadline = m_clock.nowMs() + m_interval.count();
            if (m_tick)
                m_tick();
        }

    private:
        FakeClock& m_clock;
        std::chrono::milliseconds m_interval{0};
        qint64 m_deadline = 0;
        bool m_active = false;
        std::function<void()> m_tick;
    };

    std::unique_ptr<platform::Timer> timer() override
    {
        auto made = std::make_unique<FakeTimer>(*this);
        timers.append(made.get());
        return made;
    }
    qint64 nowMs() const override { return m_now; }

    /// Moves the time on by `ms`, ticking every timer that falls due meanwhile.
    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        for (;;) {
            FakeTimer* next = nullptr;
            for (FakeTimer* t : std::as_const(timers))
                if (t->isActive() && t->deadline() <= end &&
                    (!next || t->deadline() < next->deadline()))
                    next = t;
            if (!next)
                break;
            m_now = std::max(m_now, next->deadline());
            next->tick();
        }
        m_now = end;
    }

    /// Every timer alive, oldest first.
    QList<FakeTimer*> timers;

private:
    qint64 m_now = 1000000;
};
