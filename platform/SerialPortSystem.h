// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortSystem.h"

#include <QElapsedTimer>
#include <QSet>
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
    explicit SerialPortSystem(PortMap& map, QStringList lockDirectories = defaultLockDirectories());

    void refresh() override;

    /// The port has a device and it is a character device (a FIFO or a file is not a port).
    bool exists(qint16 port) override;
    /// The user may read and write the device, no live process holds a UUCP lock file for
    /// it under any name that leads to it, and no process visible to us has it open; for a
    /// pseudo-terminal, whose other end holds it open by nature: none holds it exclusively.
    bool isFree(qint16 port) override;
    /// Device path and description.
    QString describe(qint16 port) override;

    static QStringList defaultLockDirectories();
    /// Names under which serial programs lock the device ("LCK..ttyUSB0", Qt's "LCK..pts_3").
    static QStringList lockFileNames(const QString& devicePath);
    /// The lock file names a live process (text or binary UUCP pid).
    static bool lockIsLive(const QString& lockFile);
    /// The existing paths a lock file name can stand for: Qt names the lock after the path
    /// below /dev, or after the whole path elsewhere, each "/" made "_".
    static QStringList lockedPaths(const QString& lockFileName);

private:
    bool isLocked(const QString& path, const QString& canonicalPath) const;
    bool heldByAProcess(const QString& canonicalPath);

    PortMap& m_map;
    QStringList m_lockDirectories;
    // One scan of /proc answers every port probed within a moment.
    QSet<QString> m_openDevices;
    QElapsedTimer m_scanAge;
};

} // namespace platform
