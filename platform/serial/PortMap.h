// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SystemDevices.h"

#include <QList>
#include <QMap>
#include <QString>

namespace platform {

class Profile;

/// Which device port n is. On Windows port n is "COM" and n. Elsewhere a key "COMn" in
/// the section "Ports" of the settings file pins port n to a device path (one without a
/// leading "/" is taken from the settings file's folder); the other numbers, in ascending
/// order, take the system's serial devices that are not pinned: ttyUSB*, then ttyACM*, each
/// in number order, then the rest by name. A number once given keeps its device while the
/// program runs, even while that device is gone: refresh gives a device seen for the first
/// time the lowest number still free, so the others never shift. The pins are read again at
/// each refresh: a changed pin takes its number at once, a removed one leaves its device on
/// that number.
class PortMap
{
public:
    static constexpr qint16 kHighestPort = 255;
    /// Pins are read for these port numbers: the ones the port list offers.
    static constexpr qint16 kHighestPinned = 16;

    PortMap(const Profile& profile, const QString& settingsFile);
    /// With the system's device list given, for tests.
    PortMap(const Profile& profile, const QString& settingsFile, QList<SerialDevice> systemDevices);

    /// Lists the system's devices again (or takes the given list, for tests) and numbers
    /// the new ones.
    void refresh();
    void refresh(QList<SerialDevice> systemDevices);

    /// The device path of port n; empty when port n has no device.
    QString device(qint16 port) const;
    /// What the system says about the device of port n; may be empty.
    QString description(qint16 port) const;
    bool isPinned(qint16 port) const;

    /// The system's serial devices in port order.
    static QList<SerialDevice> systemDevices();
    static void sortForPorts(QList<SerialDevice>& devices);

private:
    struct Entry
    {
        QString path;
        QString description;
        bool pinned = false;
    };

    void readPins();

    const Profile& m_profile;
    QString m_settingsFile;
    QMap<qint16, Entry> m_ports;
};

} // namespace platform
