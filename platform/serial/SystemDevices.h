// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

namespace platform {

/// A serial device as the system lists it.
struct SerialDevice
{
    QString path;
    QString description;
};

/// The system's serial devices, from sysfs and the udev database alone: no device is
/// opened, so no line of a port only asked about moves. Every tty with a parent device
/// (virtual consoles and pseudo-terminals have none; Bluetooth, tty0tty and gadget ports
/// by name, as Qt lists them), less the serial-core ports with no UART behind them. The
/// description is the udev model, vendor and serial number, or the USB device's own
/// strings where udev has no record. Unsorted. `root` stands for "/" (for tests).
QList<SerialDevice> listSerialDevices(const QString& root = QString());

} // namespace platform
