// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortUse.h"
#include "platform/PortSystem.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

class PortMap;

/// Whether the device of port n exists and could be opened now, answered without opening
/// it: opening a serial device raises DTR and RTS, which can key a transmitter or reset a
/// microcontroller on a port the operator did not pick. A pseudo-terminal has no such
/// lines, so it alone is opened (and closed at once) to see whether another program holds
/// it exclusively.
///
/// The look at every process's open files (who holds a port) grows with what the other
/// programs hold, without bound for root: refresh starts it on a thread of its own, and
/// isFreeNow answers without waiting for it.
class SerialPortSystem : public PortSystem
{
public:
    /// One look at the processes; the program's is PortUse::scanProcessTable.
    using ProcessScan = std::function<PortUse::ProcessTable(const std::atomic<bool>& stop)>;

    explicit SerialPortSystem(PortMap& map,
                              QStringList lockDirectories = PortUse::defaultLockDirectories(),
                              ProcessScan scan = &PortUse::scanProcessTable);
    ~SerialPortSystem() override;

    /// Starts a look at the processes on its own thread, then lists the devices again.
    void refresh() override;

    /// The port has a device and it is a character device (a FIFO or a file is not a port).
    bool exists(qint16 port) override;
    /// The user may read and write the device and no other program holds it (PortUse).
    /// Waits for a look under way.
    bool isFree(qint16 port) override;
    std::optional<bool> isFreeNow(qint16 port) override;
    void whenSettled(std::function<void()> settled) override;
    /// Device path and description.
    QString describe(qint16 port) override;

private:
    struct Look;

    /// Whether the device may be used at all; empty when it may.
    std::optional<bool> refusedOutright(const QString& path) const;
    void startLooking();
    /// Waits for the look under way, if any, and answers from it.
    void finishLooking();
    void looked(quint64 generation);

    PortMap& m_map;
    PortUse m_use;
    ProcessScan m_scan;
    std::unique_ptr<Look> m_look;
    quint64 m_generation = 0;
    std::function<void()> m_settled;
    // Receives the worker's word on this thread; gone with this object, so is the word.
    QObject m_context;
};

} // namespace platform
