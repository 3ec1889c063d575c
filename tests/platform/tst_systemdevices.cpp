// SPDX-License-Identifier: GPL-3.0-or-later
// The system's serial devices as the port list gets them: from a crafted sysfs and udev
// database, and from the machine's own, watched so that no device is opened.
#include "platform/serial/PortMap.h"
#include "platform/serial/SystemDevices.h"
#include "support/OpenWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

/// A /sys and /run/udev laid out as the kernel and udev lay them out.
class FakeSystem
{
public:
    QString root() const { return m_dir.path(); }

    /// A tty at `devicePath` below /sys/devices (its parent device the folder two up, when
    /// `withParent`), with its class link and its number.
    QString addTty(const QString& name, const QString& devicePath, bool withParent,
                   const QString& number)
    {
        const QString folder = m_dir.filePath(QStringLiteral("sys/devices/") + devicePath);
        QDir().mkpath(folder);
        write(folder + QStringLiteral("/dev"), number.toLatin1() + '\n');
        write(folder + QStringLiteral("/uevent"),
              "MAJOR=" + number.section(u':', 0, 0).toLatin1() + "\nMINOR=" +
                  number.section(u':', 1).toLatin1() + "\nDEVNAME=" + name.toLatin1() + '\n');
        if (withParent)
            link(QStringLiteral("../../../") +
                     QFileInfo(QFileInfo(folder).path()).path().section(u'/', -1),
                 folder + QStringLiteral("/device"));
        QDir().mkpath(m_dir.filePath(QStringLiteral("sys/class/tty")));
        link(QStringLiteral("../../devices/") + devicePath,
             m_dir.filePath(QStringLiteral("sys/class/tty/") + name));
        return folder;
    }

    void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write(bytes);
    }

    void udevRecord(const QString& number, const QByteArray& record)
    {
        write(m_dir.filePath(QStringLiteral("run/udev/data/c") + number), record);
    }

private:
    static void link(const QString& target, const QString& name)
    {
        QVERIFY2(QFile::link(target, name), qPrintable(name));
    }

    QTemporaryDir m_dir;
};

constexpr char kUsbFolder[] = "pci0000:00/0000:00:14.0/usb1/1-2";
constexpr char kFtdiRecord[] = "I:1234567\n"
                               "E:ID_VENDOR=FTDI\n"
                               "E:ID_MODEL=FT232R_USB_UART\n"
                               "E:ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC\n"
                               "E:ID_SERIAL_SHORT=A50285BI\n"
                               "S:serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                               "G:systemd\n";

} // namespace

class TestSystemDevices : public QObject
{
    Q_OBJECT

private slots:
    void listing_data();
    void listing();
    void opensNoDevice();
};

void TestSystemDevices::listing_data()
{
    QTest::addColumn<QString>("name");
    // The tty's folder below /sys/devices, its parent device two folders up.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("withParent");
    // The serial core's UART type; empty: no such attribute.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("udev");
    // The USB device's product, manufacturer and serial number; none when empty.
    QTest::addColumn<QStringList>("usb");
    // Empty: not listed.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("description");

    const QString usbTty =
        QString::fromLatin1(kUsbFolder) + QStringLiteral("/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    const QStringList ftdi = {QStringLiteral("FT232R USB UART\n"), QStringLiteral("FTDI\n"),
                              QStringLiteral("A50285BI\n")};
    // udev's model, not the database's, with its underscores as blanks (what Qt shows).
    QTest::newRow("USB adapter, udev record")
        << "ttyUSB0" << usbTty << true << QString() << QByteArray(kFtdiRecord)
        << QStringList{QStringLiteral("sysfs product"), QStringLiteral("sysfs maker"), QString()}
        << "/dev/ttyUSB0"
        << "FT232R USB UART FTDI A50285BI";
    QTest::newRow("USB adapter, no udev")
        << "ttyUSB0" << usbTty << true << QString() << QByteArray() << ftdi << "/dev/ttyUSB0"
        << "FT232R USB UART FTDI A50285BI";
    QTest::newRow("USB adapter, no udev, no strings")
        << "ttyUSB0" << usbTty << true << QString() << QByteArray() << QStringList()
        << "/dev/ttyUSB0" << QString();
    // A radio's own USB port: the model doubles as the serial number.
    QTest::newRow("ACM radio, repeats dropped")
        << "ttyACM0" << QString::fromLatin1(kUsbFolder) + QStringLiteral("/1-2:1.0/tty/ttyACM0")
        << true << QString()
        << QByteArray("E:ID_VENDOR=Icom_Inc.\nE:ID_MODEL=IC-7300\nE:ID_SERIAL_SHORT=IC-7300\n")
        << QStringList() << "/dev/ttyACM0"
        << "IC-7300 Icom Inc.";
    // udev keeps a record for a UART too, with no model in it.
    QTest::newRow("8250 with a UART")
        << "ttyS1"
        << "platform/serial8250/tty/ttyS1" << true << "4" << QByteArray("I:1234\nG:systemd\n")
        << QStringList() << "/dev/ttyS1" << QString();
    QTest::newRow("8250 without a UART")
        << "ttyS5"
        << "platform/serial8250/tty/ttyS5" << true << "0" << QByteArray("I:1234\nG:systemd\n")
        << QStringList() << QString() << QString();
    QTest::newRow("virtual console") << "tty1"
                                     << "virtual/tty/tty1" << false << QString() << QByteArray()
                                     << QStringList() << QString() << QString();
    QTest::newRow("pseudo-terminal multiplexer")
        << "ptmx"
        << "virtual/tty/ptmx" << false << QString() << QByteArray() << QStringList() << QString()
        << QString();
    QTest::newRow("old pseudo-terminal") << "ttyp0"
                                         << "virtual/tty/ttyp0" << false << QString()
                                         << QByteArray() << QStringList() << QString() << QString();
    // Bluetooth's ports have no parent device; Qt lists them all the same.
    QTest::newRow("Bluetooth") << "rfcomm0"
                               << "virtual/tty/rfcomm0" << false << QString() << QByteArray()
                               << QStringList() << "/dev/rfcomm0" << QString();
}

void TestSystemDevices::listing()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(bool, withParent);
    QFETCH(QString, type);
    QFETCH(QByteArray, udev);
    QFETCH(QStringList, usb);
    QFETCH(QString, path);
    QFETCH(QString, description);

    FakeSystem system;
    const QString number = QStringLiteral("188:0");
    const QString tty = system.addTty(name, folder, withParent, number);
    if (!type.isEmpty())
        system.write(tty + QStringLiteral("/type"), type.toLatin1() + '\n');
    if (!udev.isEmpty())
        system.udevRecord(number, udev);
    if (!usb.isEmpty()) {
        const QString device =
            system.root() + QStringLiteral("/sys/devices/") + QLatin1String(kUsbFolder);
        system.write(device + QStringLiteral("/idVendor"), "0403\n");
        const char* attributes[] = {"product", "manufacturer", "serial"};
        for (int i = 0; i < 3; ++i)
            if (!usb.at(i).isEmpty())
                system.write(device + QLatin1Char('/') + QLatin1String(attributes[i]),
                             usb.at(i).toLatin1());
    }
    // Noise every machine has: the console's tty and the pseudo-terminal multiplexer.
    if (name != QLatin1String("tty1"))
        system.addTty(QStringLiteral("tty0"), QStringLiteral("virtual/tty/tty0"), false,
                      QStringLiteral("4:0"));

    const QList<platform::SerialDevice> devices = platform::listSerialDevices(system.root());
    QStringList listed;
    for (const platform::SerialDevice& device : devices)
        listed.append(device.path + QLatin1Char('|') + device.description);
    QCOMPARE(listed,
             path.isEmpty() ? QStringList() : QStringList{path + QLatin1Char('|') + description});
}

void TestSystemDevices::opensNoDevice()
{
    // Every serial device of this machine watched for opens while the port list's listing
    // runs. Only a watch is set on them: this test never opens one.
    OpenWatch watch;
    QVERIFY(watch.isValid());

    // The watch sees an open: a pseudo-terminal of our own, opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    QVERIFY(watch.watch(slave));
    const int fd = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    ::close(fd);
    QCOMPARE(watch.opened(), QStringList{slave});
    ::close(master);

    QStringList watched;
    const QDir dev(QStringLiteral("/dev"));
    for (const QString& name : dev.entryList(
             {QStringLiteral("ttyS*"), QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
             QDir::System | QDir::NoSymLinks))
        if (watch.watch(dev.filePath(name)))
            watched.append(name);
    if (watched.isEmpty())
        QSKIP("no serial device here that this user could open");

    // What the port list runs each time it is filled and opened. Another program may open
    // one of these meanwhile (a getty on a serial console); an open the listing makes comes
    // at every run, so only what every run saw counts.
    QStringList everyRun;
    for (int run = 0; run < 3; ++run) {
        watch.opened();
        const QList<platform::SerialDevice> devices = platform::PortMap::systemDevices();
        if (run == 0)
            qInfo("%lld devices listed, %lld watched: %s", qlonglong(devices.size()),
                  qlonglong(watched.size()), qPrintable(watched.join(QLatin1Char(' '))));
        // An open is queued before it returns: nothing is on its way still.
        const QStringList opened = watch.opened();
        if (run == 0)
            everyRun = opened;
        else
            everyRun.removeIf([&opened](const QString& path) { return !opened.contains(path); });
        if (everyRun.isEmpty())
            break;
    }
    QVERIFY2(everyRun.isEmpty(), qPrintable(QStringLiteral("opened: ") + everyRun.join(u' ')));
}

QTEST_GUILESS_MAIN(TestSystemDevices)
#include "tst_systemdevices.moc"
