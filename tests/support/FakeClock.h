// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"

#include <QList>

/// A clock whose time stands still: its timers tick only when the test says so.
class FakeClock : public platform::Clock
{
public:
    class FakeTimer : public platform::Timer
    {
    public:
        void start(std::chrono::milliseconds interval) override
        {
            m_interval = interval;
            m_active = true;
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        std::chrono::milliseconds interval() const override { return m_interval; }
        void onTick(std::function<void()> tick) override { m_tick = std::move(tick); }
        /// One tick, as the interval's end would give while it runs.
        void tick()
        {
            if (m_active && m_tick)
                m_tick();
        }

    private:
        std::chrono::milliseconds m_interval{0};
        bool m_active = false;
        std::function<void()> m_tick;
    };

    std::unique_ptr<platform::Timer> timer() override
    {
        auto made = std::make_unique<FakeTimer>();
        timers.append(made.get());
        return made;
    }

    /// Every timer made, oldest first (they live as long as their owner).
    QList<FakeTimer*> timers;
};
