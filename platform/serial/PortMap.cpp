// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortMap.h"

#include "platform/Profile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#ifndef Q_OS_LINUX
#include <QSerialPortInfo>
#endif

#include <algorithm>
#include <tuple>

namespace platform {

namespace {

QString canonicalOf(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

/// Sort key: USB adapters first, then ACM modems, then the rest; numbers compare as numbers.
std::tuple<int, QString, qlonglong, QString> sortKey(const SerialDevice& device)
{
    const QString name = QFileInfo(device.path).fileName();
    qsizetype digits = name.size();
    while (digits > 0 && name.at(digits - 1).isDigit())
        --digits;
    const QString stem = name.left(digits);
    const qlonglong number = digits < name.size() ? name.mid(digits).toLongLong() : -1;
    const int group = stem == QLatin1String("ttyUSB") ? 0 : stem == QLatin1String("ttyACM") ? 1 : 2;
    return {group, stem, number, device.path};
}

#ifndef Q_OS_LINUX
QString descriptionOf(const QSerialPortInfo& info)
{
    QStringList parts;
    for (const QString& part : {info.description(), info.manufacturer(), info.serialNumber()})
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    return parts.join(QLatin1Char(' '));
}
#endif

} // namespace

PortMap::PortMap(const Profile& profile, const QString& settingsFile)
    : PortMap(profile, settingsFile, systemDevices())
{}

PortMap::PortMap(const Profile& profile, const QString& settingsFile,
                 QList<SerialDevice> systemDevices)
    : m_profile(profile), m_settingsFile(settingsFile)
{
#ifdef Q_OS_WIN
    for (qint16 n = 1; n <= kHighestPort; ++n)
        m_ports.insert(n, {QStringLiteral("COM%1").arg(n), {}, false});
#endif
    refresh(std::move(systemDevices));
}

void PortMap::readPins()
{
#ifndef Q_OS_WIN
    const QDir folder = QFileInfo(m_settingsFile).absoluteDir();
    for (qint16 n = 1; n <= kHighestPinned; ++n) {
        QString path = m_profile
                           .ReadString(m_settingsFile, QStringLiteral("Ports"),
                                       QStringLiteral("COM%1").arg(n), QString(), 4096)
                           .trimmed();
        const auto entry = m_ports.find(n);
        if (path.isEmpty()) {
            // A pin taken out: the device keeps the number, as any device does.
            if (entry != m_ports.end())
                entry->pinned = false;
            continue;
        }
        // The same file wherever the program was started from, for every check and the open.
        // Joined as text: QDir would take a name starting with ':' for a resource.
        if (!path.startsWith(QLatin1Char('/')))
            path = QDir::cleanPath(folder.absolutePath() + QLatin1Char('/') + path);
        // A new or changed pin takes its number, from a device numbered by itself too.
        if (entry == m_ports.end() || !entry->pinned || entry->path != path)
            m_ports.insert(n, {path, {}, true});
    }
#endif
}

void PortMap::refresh()
{
    refresh(systemDevices());
}

void PortMap::refresh(QList<SerialDevice> systemDevices)
{
    // Resolving a name asks the file system, and the port list refreshes each time it
    // opens: each name is resolved once per refresh.
    QHash<QString, QString> canonicals;
    auto canonical = [&canonicals](const QString& path) {
        auto found = canonicals.constFind(path);
        if (found == canonicals.cend())
            found = canonicals.insert(path, canonicalOf(path));
        return *found;
    };

    // The pins are read again each time: the settings file may have changed meanwhile (a
    // radio restarted on a new pseudo-terminal pins its new path).
    readPins();
    QSet<QString> pinnedDevices;
    for (const Entry& entry : std::as_const(m_ports))
        if (entry.pinned)
            pinnedDevices.insert(canonical(entry.path));
    // A device pinned since it was numbered by itself is now only its pinned number.
    for (auto it = m_ports.begin(); it != m_ports.end();)
        it = !it->pinned && pinnedDevices.contains(canonical(it->path)) ? m_ports.erase(it)
                                                                        : std::next(it);

    // Devices are matched by what they are, whatever link names them; a pin through a link
    // (as /dev/serial/by-id/...) hides the device it points to once it exists.
    QMap<QString, QString> descriptions;
    for (const SerialDevice& device : systemDevices)
        descriptions.insert(canonical(device.path), device.description);
    QSet<QString> numbered;
    for (Entry& entry : m_ports) {
        const QString entryCanonical = canonical(entry.path);
        numbered.insert(entryCanonical);
        numbered.insert(entry.path);
        if (descriptions.contains(entryCanonical))
            entry.description = descriptions.value(entryCanonical);
    }

    sortForPorts(systemDevices);
    qint16 n = 1;
    for (const SerialDevice& device : systemDevices) {
        const QString deviceCanonical = canonical(device.path);
        if (numbered.contains(device.path) || numbered.contains(deviceCanonical))
            continue;
        while (n <= kHighestPort && m_ports.contains(n))
            ++n;
        if (n > kHighestPort)
            break;
        m_ports.insert(n, {device.path, device.description, false});
        // One number for one device, whichever of its names the system gave.
        numbered.insert(device.path);
        numbered.insert(deviceCanonical);
    }
}

QString PortMap::device(qint16 port) const
{
    return m_ports.value(port).path;
}

QString PortMap::description(qint16 port) const
{
    return m_ports.value(port).description;
}

bool PortMap::isPinned(qint16 port) const
{
    return m_ports.value(port).pinned;
}

QList<SerialDevice> PortMap::systemDevices()
{
#ifdef Q_OS_LINUX
    // Qt's listing opens each 8250 port to ask whether a UART is there, which raises its
    // DTR and RTS: sysfs says the same without an open.
    QList<SerialDevice> devices = listSerialDevices();
#else
    QList<SerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices.append({info.systemLocation(), descriptionOf(info)});
#endif
    sortForPorts(devices);
    return devices;
}

void PortMap::sortForPorts(QList<SerialDevice>& devices)
{
    std::stable_sort(
        devices.begin(), devices.end(),
        [](const SerialDevice& a, const SerialDevice& b) { return sortKey(a) < sortKey(b); });
}

} // namespace platform
