// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

/// A repeating timer from a Clock. Its ticks come from the event loop, never from inside a
/// call.
class Timer
{
public:
    virtual ~Timer() = default;

    /// Ticks every `interval` from now on, until stopped; restarts one that runs.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    /// The interval it was last started with.
    virtual std::chrono::milliseconds interval() const = 0;
    virtual void onTick(std::function<void()> tick) = 0;
};

/// Where the code's timers come from, so that a test can hold the time and tick them itself.
class Clock
{
public:
    virtual ~Clock() = default;

    virtual std::unique_ptr<Timer> timer() = 0;
    /// Milliseconds on a clock that never goes back (its start is of no meaning).
    virtual qint64 nowMs() const = 0;

    /// The system's clock: timers on the event loop.
    static Clock& system();
};

} // namespace platform
