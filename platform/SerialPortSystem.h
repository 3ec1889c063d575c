// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortSystem.h"
#include "PortUse.h"

#include <QStringList>

namespace platform {

class PortMap;

/// Whether the device of port n exists and could be opened now, answered without opening
/// it: opening a serial device raises DTR and RTS, which can key a transmitter or reset a
/// microcontroller on a port the operator did not pick. A pseudo-terminal has no such
/// lines, so it alone is opened (and closed at once) to see whether another program holds
/// it exclusively.
class SerialPortSystem : public PortSystem
{
public:
    explicit SerialPortSystem(PortMap& map,
                              QStringList lockDirectories = PortUse::defaultLockDirectories());

    void refresh() override;

    /// The port has a device and it is a character device (a FIFO or a file is not a port).
    bool exists(qint16 port) override;
    /// The user may read and write the device and no other program holds it (PortUse).
    bool isFree(qint16 port) override;
    /// Device path and description.
    QString describe(qint16 port) override;

private:
    PortMap& m_map;
    PortUse m_use;
};

} // namespace platform
