// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

namespace platform {

namespace {

QByteArray readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

/// The "E:" properties of a udev database record; empty when udev keeps none.
QHash<QByteArray, QByteArray> udevProperties(const QString& record)
{
    QHash<QByteArray, QByteArray> properties;
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return properties;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("E:"))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals > 2)
            properties.insert(line.mid(2, equals - 2), line.mid(equals + 1));
    }
    return properties;
}

/// Ports Qt lists without a parent device.
bool listedWithoutParent(const QString& name)
{
    if (name.startsWith(QLatin1String("rfcomm"))) {
        bool ok = false;
        const int number = QStringView(name).mid(6).toInt(&ok);
        return ok && number >= 0 && number <= 255;
    }
    return name.startsWith(QLatin1String("tnt")) || name.startsWith(QLatin1String("ttyGS"));
}

/// The USB device above a tty's parent: the first folder up that has a vendor id.
QString usbDeviceOf(const QString& parent, const QString& devices)
{
    QString folder = QFileInfo(parent).canonicalFilePath();
    while (folder.startsWith(devices) && folder.size() > devices.size()) {
        if (QFileInfo::exists(folder + QLatin1String("/idVendor")))
            return folder;
        folder = QFileInfo(folder).path();
    }
    return {};
}

QString joined(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty() && !kept.contains(part))
            kept.append(part);
    return kept.join(QLatin1Char(' '));
}

} // namespace

QList<SerialDevice> listSerialDevices(const QString& root)
{
    const QString base = root.isEmpty() ? QString() : QDir::cleanPath(root);
    const QString classFolder = base + QLatin1String("/sys/class/tty");
    const QString devices = QFileInfo(base + QLatin1String("/sys/devices")).canonicalFilePath();
    QList<SerialDevice> found;
    const QStringList names =
        QDir(classFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        const QString entry = classFolder + QLatin1Char('/') + name;
        const QString parent = entry + QLatin1String("/device");
        const bool hasParent = QFileInfo::exists(parent);
        if (!hasParent && !listedWithoutParent(name))
            continue;
        // A serial-core port says its UART type: 0 is none there, as TIOCGSERIAL would
        // say after an open.
        const QByteArray type = readAttribute(entry + QLatin1String("/type"));
        if (type == "0")
            continue;

        // The device node is the kernel's name for it, which may hold a folder.
        QString node = name;
        const QByteArray uevent = readAttribute(entry + QLatin1String("/uevent"));
        for (const QByteArray& line : uevent.split('\n'))
            if (line.startsWith("DEVNAME="))
                node = QString::fromLocal8Bit(line.mid(8));

        QString description;
        QString manufacturer;
        QString serial;
        if (hasParent) {
            const QByteArray number = readAttribute(entry + QLatin1String("/dev"));
            const QHash<QByteArray, QByteArray> udev =
                number.isEmpty() ? QHash<QByteArray, QByteArray>()
                                 : udevProperties(base + QLatin1String("/run/udev/data/c") +
                                                  QString::fromLatin1(number));
            if (!udev.isEmpty()) {
                // As Qt shows them: udev writes blanks in these names as underscores.
                description = QString::fromLatin1(udev.value("ID_MODEL")).replace(u'_', u' ');
                manufacturer = QString::fromLatin1(udev.value("ID_VENDOR")).replace(u'_', u' ');
                serial = QString::fromLatin1(udev.value("ID_SERIAL_SHORT"));
            } else {
                // No udev here (a container): the adapter's own strings.
                const QString usb = usbDeviceOf(parent, devices);
                if (!usb.isEmpty()) {
                    auto text = [&usb](const char* attribute) {
                        return QString::fromLatin1(
                                   readAttribute(usb + QLatin1Char('/') + QLatin1String(attribute)))
                            .simplified();
                    };
                    description = text("product");
                    manufacturer = text("manufacturer");
                    serial = text("serial");
                }
            }
        }
        found.append({QStringLiteral("/dev/") + node, joined({description, manufacturer, serial})});
    }
    return found;
}

} // namespace platform
