#pragma once

#include "PortSystem.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>

namespace platform {

class PortMap;

/// Whether the device of port n exists and could be opened now, answered without opening
/// it: opening a serial device raises DTR and RTS, which can key a transmitter or reset a
/// microcontroller on a port the operator did not pick.
class SerialPortSystem : public PortSystem
{
public:
    explicit SerialPortSystem(const PortMap& map,
                              QStringList lockDirectories = DefaultLockDirectories());

    /// The port has a device and it is a character device (a FIFO or a file is not a port).
    bool Exists(qint16 port) override;
    /// The user may read and write the device, no live process holds a UUCP lock file for
    /// it and, unless it is a pseudo-terminal (whose other end holds it open by nature), no
    /// process visible to us has it open.
    bool IsFree(qint16 port) override;
    /// Device path and description.
    QString Describe(qint16 port) override;

    static QStringList DefaultLockDirectories();
    /// Names under which serial programs lock the device ("LCK..ttyUSB0", Qt's "LCK..pts_3").
    static QStringList LockFileNames(const QString& devicePath);
    /// The lock file names a live process (text or binary UUCP pid).
    static bool LockIsLive(const QString& lockFile);

private:
    bool HeldByAProcess(const QString& canonicalPath);

    const PortMap& m_map;
    QStringList m_lockDirectories;
    // One scan of /proc answers every port probed within a moment.
    QSet<QString> m_openDevices;
    QElapsedTimer m_scanAge;
};

} // namespace platform
