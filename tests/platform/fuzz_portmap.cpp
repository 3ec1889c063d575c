// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary [Ports] pins and system devices under the port map. A pin of ports 1 to 16 with
// any text but blanks names its port's device, trimmed, a path without a leading "/" taken
// from the settings file's folder; no other number is pinned; the
// system's devices that no pin names take the free numbers from 1 up, once each, in port
// order; no port outside 1 to 255 has a device.
#include "platform/PortMap.h"
#include "support/FakeProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdint>
#include <cstdlib>

using platform::PortMap;
using platform::SerialDevice;

namespace {

QString sameDevice(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

const QString kSettingsFolder = QStringLiteral("/quennet-fuzz/settings");

QString pinnedPath(const QString& pin)
{
    return pin.startsWith(QLatin1Char('/')) ? pin
                                             : QDir::cleanPath(kSettingsFolder + u'/' + pin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lines: the values of COM1 to COM20 (a line "-" leaves the key out), then the devices.
    const QList<QByteArray> lines =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    PortsProfile profile;
    QList<SerialDevice> devices;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = QString::fromUtf8(lines[i]);
        if (i < 20 && text != QLatin1String("-"))
            profile.ports.insert(QStringLiteral("COM%1").arg(i + 1), text);
        else if (i >= 20)
            devices.append({text, QString::number(i)});
    }

    const PortMap map(profile, kSettingsFolder + QStringLiteral("/Ostrel.ini"), devices);

    QSet<QString> pinned;
    for (qint16 n = 1; n <= 16; ++n) {
        const QString pin = profile.ports.value(QStringLiteral("COM%1").arg(n)).trimmed();
        if (pin.isEmpty())
            continue;
        pinned.insert(sameDevice(pinnedPath(pin)));
        if (map.device(n) != pinnedPath(pin) || !map.isPinned(n))
            std::abort();
    }

    QList<SerialDevice> expected;
    PortMap::sortForPorts(devices);
    QSet<QString> seen = pinned;
    for (const SerialDevice& device : devices) {
        // A device listed twice, or under two names, gets one number.
        if (!seen.contains(sameDevice(device.path)) && !seen.contains(device.path))
            expected.append(device);
        seen.insert(sameDevice(device.path));
        seen.insert(device.path);
    }
    qsizetype next = 0;
    for (qint16 n = 1; n <= PortMap::kHighestPort; ++n) {
        if (map.isPinned(n)) {
            if (n > 16)
                std::abort();
            continue;
        }
        if (next < expected.size()) {
            if (map.device(n) != expected[next].path ||
                map.description(n) != expected[next].description)
                std::abort();
            ++next;
        } else if (!map.device(n).isEmpty()) {
            std::abort();
        }
    }
    for (const qint16 n : {qint16(0), qint16(-1), qint16(256), qint16(32767)}) {
        if (!map.device(n).isEmpty() || map.isPinned(n))
            std::abort();
    }
    return 0;
}
