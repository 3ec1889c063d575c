// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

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
    /// Device path and description of port n, for a tooltip; empty when unknown.
    virtual QString describe(qint16 port) = 0;
};

} // namespace platform
