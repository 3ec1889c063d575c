// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace platform {

/// What the system knows about serial port numbers: whether port n exists and
/// whether it could be opened just now. Never disturbs a port it only asks about.
class PortSystem
{
public:
    virtual ~PortSystem() = default;

    /// Looks at the system's devices again: one plugged in since gets a port number of its
    /// own, and the numbers already given stay as they are.
    virtual void refresh() = 0;
    virtual bool exists(qint16 port) = 0;
    virtual bool isFree(qint16 port) = 0;
    /// As isFree, without waiting for what is not known yet (a look at other programs' open
    /// files may still be under way): nothing then, and whenSettled tells when it is known.
    virtual std::optional<bool> isFreeNow(qint16 port) { return isFree(port); }
    /// Runs `settled` once on this thread when what isFreeNow did not know is known; a
    /// later call replaces an earlier one still waiting, an empty one drops it.
    virtual void whenSettled(std::function<void()> settled)
    {
        if (settled)
            settled();
    }
    /// Device path and description of port n, for a tooltip; empty when unknown.
    virtual QString describe(qint16 port) = 0;
};

} // namespace platform
