// SPDX-License-Identifier: GPL-3.0-or-later
// Port numbering while devices come and go, relative pins, the names a lock file can stand
// for, and the hint on a refused open; on real files in a temporary folder.
#include "platform/PortMap.h"
#include "platform/PortUse.h"
#include "platform/QtSerialPort.h"
#include "platform/SerialPortSystem.h"
#include "support/FakeProfile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>

namespace {

using Devices = QList<platform::SerialDevice>;
using Pins = QMap<QString, QString>;

// The list keeps the order of the numbers given, so a row can hand the map an unsorted list, as
// Usb({2, 1}) does. Descriptions stay empty because the rows that use this compare device names
// only.
Devices Usb(const QList<int>& numbers)
{
    Devices devices;
    for (int n : numbers)
        devices.append({QStringLiteral("/dev/ttyUSB%1").arg(n), {}});
    return devices;
}

/// The devices of ports 1 to count, "" where a port has none.
QStringList devicesOf(const platform::PortMap& map, qint16 count)
{
    QStringList devices;
    for (qint16 n = 1; n <= count; ++n)
        devices.append(map.device(n));
    return devices;
}

} // namespace

// QTest columns carry their values in a QVariant, which needs these types registered as metatypes.
// The aliases also keep the comma of QMap<QString, QString> out of the macro argument, where it
// would split the argument in two.
Q_DECLARE_METATYPE(Devices)
Q_DECLARE_METATYPE(QList<Devices>)
Q_DECLARE_METATYPE(Pins)

class TestPortChecks : public QObject
{
    Q_OBJECT

private:
    // Handed to the maps under test and shared by the tests. pinsReadAgain() edits its ports after
    // building a map and expects refresh() to see the edit, so the map has to read this object
    // again, not keep only the pins it first saw.
    PortsProfile m_profile;

private slots:
    // QTest runs this before each test function and each data row, so pins set by one row cannot
    // take numbers in the next.
    void init() { m_profile.ports.clear(); }

    void numbering_data()
    {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<Devices>("atStart");
        QTest::addColumn<QList<Devices>>("refreshes");
        QTest::addColumn<QStringList>("ports"); // from port 1 on, after the last refresh

        // Deliberately out of order. Compared as plain text, ttyUSB10 would come before ttyUSB2
        // and ttyACM10 before ttyACM2, so a text sort fails the first row.
        const Devices mixed{{"/dev/ttyS1", "s1"},     {"/dev/ttyACM10", "a10"},
                            {"/dev/ttyUSB10", "u10"}, {"/dev/ttyACM2", "a2"},
                            {"/dev/ttyUSB2", "u2"},   {"/dev/ttyS0", "s0"}};
        QTest::newRow("USB, then ACM, then the rest, numbers as numbers")
            << Pins{} << mixed << QList<Devices>{}
            << QStringList{"/dev/ttyUSB2",  "/dev/ttyUSB10", "/dev/ttyACM2",
                           "/dev/ttyACM10", "/dev/ttyS0",    "/dev/ttyS1"};
        // Ports 2 and 4 are taken by pins, so ttyUSB2, ttyACM2, ttyACM10 and ttyS0 go to 1, 3, 5
        // and 6, and ttyS1 falls past the six ports compared. ttyS9 is not in the device list: a
        // pin holds its port whether or not its device was found.
        QTest::newRow("pinned numbers kept, the rest fill the gaps, pinned devices left out")
            << Pins{{"COM2", "/dev/ttyUSB10"}, {"COM4", "/dev/ttyS9"}} << mixed << QList<Devices>{}
            << QStringList{"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM2",
                           "/dev/ttyS9",   "/dev/ttyACM10", "/dev/ttyS0"};
        QTest::newRow("no devices") << Pins{{"COM3", "/dev/x"}} << Devices{} << QList<Devices>{}
                                    << QStringList{"", "", "/dev/x", "", "", ""};
        // The pin on COM1 also has spaces around its path, which must be trimmed off. With port 1
        // taken, ttyUSB0 starts at 2.
        QTest::newRow("pins beyond 16 are not read")
            << Pins{{"COM17", "/dev/y"}, {"COM1", " /dev/z "}} << Devices{{"/dev/ttyUSB0", ""}}
            << QList<Devices>{} << QStringList{"/dev/z", "/dev/ttyUSB0", "", "", "", ""};

        // ttyUSB5 has port 1 from the start. ttyUSB1 sorts before it at the refresh but gets 2,
        // since sorting only orders the newcomers and does not move a device that already has a
        // number.
        QTest::newRow("an adapter sorting first gets the next free number")
            << Pins{} << Usb({5}) << QList<Devices>{Usb({1, 5})}
            << QStringList{"/dev/ttyUSB5", "/dev/ttyUSB1", "", ""};
        // After the first refresh ttyUSB0 is gone, yet port 1 stays reserved. So ttyUSB2 gets 3 in
        // the second refresh, not 1, and the third finds ttyUSB0 still on 1.
        QTest::newRow("gone, then back: its number was kept for it")
            << Pins{} << Usb({0, 1}) << QList<Devices>{Usb({1}), Usb({2, 1}), Usb({0, 1, 2})}
            << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", ""};
        // Port 1 has ttyUSB0 and port 2 the pin, so numbering goes on at 3. The new devices come
        // in as 9, 8 and are sorted first, which puts ttyUSB8 on 3 and ttyUSB9 on 4.
        QTest::newRow("the next free number is the lowest one no pin and no device has")
            << Pins{{"COM2", "/dev/pinned"}} << Usb({0}) << QList<Devices>{Usb({0, 9, 8})}
            << QStringList{"/dev/ttyUSB0", "/dev/pinned", "/dev/ttyUSB8", "/dev/ttyUSB9"};
        QTest::newRow("a pinned device is not numbered again")
            << Pins{{"COM3", "/dev/ttyUSB4"}} << Devices{} << QList<Devices>{Usb({4, 6})}
            << QStringList{"/dev/ttyUSB6", "", "/dev/ttyUSB4", ""};
        // The second refresh has an empty list, and the ports still name their devices: a number
        // is not cleared when its adapter is unplugged.
        QTest::newRow("nothing new: nothing changes")
            << Pins{} << Usb({3, 7}) << QList<Devices>{Usb({3, 7}), Devices{}}
            << QStringList{"/dev/ttyUSB3", "/dev/ttyUSB7", "", ""};
    }
    void numbering()
    {
        QFETCH(Pins, pins);
        QFETCH(Devices, atStart);
        QFETCH(QList<Devices>, refreshes);
        QFETCH(QStringList, ports);
        m_profile.ports = pins;
        platform::PortMap map(m_profile, "/work/Ostrel.ini", atStart);
        for (const Devices& devices : refreshes)
            map.refresh(devices);
        // The length of the expected list sets how many ports are read, so the trailing "" entries
        // check that nothing was numbered beyond the last device.
        QCOMPARE(devicesOf(map, qint16(ports.size())), ports);
        QVERIFY(map.device(17).isEmpty());
    }

    void pinsReadAgain_data()
    {
        QTest::addColumn<Pins>("atStart");
        QTest::addColumn<Pins>("later"); // in the file at the refresh
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QList<bool>>("pinned");
        QTest::newRow("a changed pin is the port's device at once")
            << Pins{{"COM1", "/dev/pts/4"}} << Pins{{"COM1", "/dev/pts/7"}} << Devices{}
            << QStringList{"/dev/pts/7", ""} << QList<bool>{true, false};
        // At the start ttyUSB0 is port 1 and ttyUSB1 port 2. The pin moves ttyUSB0 to 3 and leaves
        // 1 empty; ttyUSB1 must not slide down into the gap.
        QTest::newRow("a new pin takes its device from the number it had by itself")
            << Pins{} << Pins{{"COM3", "/dev/ttyUSB0"}} << Usb({0, 1})
            << QStringList{"", "/dev/ttyUSB1", "/dev/ttyUSB0"} << QList<bool>{false, false, true};
        // Port 2 still gives /dev/x, but isPinned() turns false: from then on it is held like a
        // number handed out by the map.
        QTest::newRow("a pin taken out leaves its device on the number")
            << Pins{{"COM2", "/dev/x"}} << Pins{} << Usb({0})
            << QStringList{"/dev/ttyUSB0", "/dev/x", ""} << QList<bool>{false, false, false};
        // ttyUSB0 loses port 1 to the pin and moves to 2, the lowest number left.
        QTest::newRow("a pin on a number a device had: the device gets a new one")
            << Pins{} << Pins{{"COM1", "/dev/pinned"}} << Usb({0})
            << QStringList{"/dev/pinned", "/dev/ttyUSB0", ""} << QList<bool>{true, false, false};
    }
    void pinsReadAgain()
    {
        QFETCH(Pins, atStart);
        QFETCH(Pins, later);
        QFETCH(Devices, devices);
        QFETCH(QStringList, ports);
        QFETCH(QList<bool>, pinned);
        m_profile.ports = atStart;
        platform::PortMap map(m_profile, "/work/Ostrel.ini", devices);
        m_profile.ports = later;
        // The device list is the same as at the start, so a difference in the result can come only
        // from the changed pins.
        map.refresh(devices);
        QCOMPARE(devicesOf(map, qint16(ports.size())), ports);
        QList<bool> pins;
        for (qint16 n = 1; n <= qint16(ports.size()); ++n)
            pins.append(map.isPinned(n));
        QCOMPARE(pins, pinned);
    }

    void oneNumberForADeviceUnderTwoNames()
    {
        // A system list naming the same device by a link and by itself numbers it once.
        QTemporaryDir dir;
        // The link's name sorts first, so the device itself comes second.
        const QString device = dir.filePath("serial0");
        const QString link = dir.filePath("ttyUSB0");
        writeFile(device, "");
        // QFile::link() takes the target first and the name of the new link second.
        QVERIFY(QFile::link(device, link));
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{{link, "a"}, {device, "b"}});
        // Two empty ports out of three mean exactly one was numbered. Which of the two names it
        // shows is left open.
        QCOMPARE(devicesOf(map, 3).count(QString()), 2);
    }

    void descriptionsFollowTheDevice()
    {
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{{"/dev/ttyUSB0", "old"}});
        // The same device keeps port 1 while its description is replaced, so a refresh must update
        // known devices as well as add new ones.
        map.refresh(Devices{{"/dev/ttyUSB0", "CP2102"}});
        QCOMPARE(map.description(1), QStringLiteral("CP2102"));
        map.refresh(Devices{}); // gone: what was known stays
        QCOMPARE(map.description(1), QStringLiteral("CP2102"));
    }

    void pinByLinkLeavesTheDeviceOut()
    {
        // A pin through a link (as /dev/serial/by-id/...) hides the device it points to.
        QTemporaryDir dir;
        const QString link = dir.filePath("by-id");
        writeFile(dir.filePath("pts0"), "");
        QVERIFY(QFile::link(dir.filePath("pts0"), link));
        // Resolved in full because the temporary folder may itself lie behind a link.
        // canonicalFilePath() returns an empty string for a missing file, so the file and the link
        // have to exist before this line.
        const QString device = QFileInfo(link).canonicalFilePath();
        m_profile.ports = {{"COM3", link}};
        platform::PortMap map(m_profile, "Ostrel.ini",
                              Devices{{device, "pty"}, {"/dev/ttyUSB0", "usb"}});
        QCOMPARE(map.device(1), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(map.device(2), QString());
        // The port gives the pin's path as written, not the file it leads to, while the
        // description comes from the list entry of that file.
        QCOMPARE(map.device(3), link);
        QCOMPARE(map.description(3), QStringLiteral("pty"));
    }

    void pinnedLinkThatAppearsLater()
    {
        // Pinned through a link that is missing at start: once the link and its device are
        // there, the device is port 2 only, not also a number of its own.
        QTemporaryDir dir;
        const QString link = dir.filePath("by-id");
        const QString device = dir.filePath("ttyUSB0");
        m_profile.ports = {{"COM2", link}};
        // The map has to be built before the file and the link are made. A link resolved only here
        // would lead nowhere, and the refresh would then number the device as port 1 as well.
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{});
        writeFile(device, "");
        QVERIFY(QFile::link(device, link));
        map.refresh(Devices{{device, "adapter"}});
        QCOMPARE(map.device(1), QString());
        QCOMPARE(map.device(2), link);
        QCOMPARE(map.description(2), QStringLiteral("adapter"));
    }

    void relativePins_data()
    {
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("device");
        QTest::newRow("beside the settings file") << "/opt/q/Ostrel.ini"
                                                  << "radio"
                                                  << "/opt/q/radio";
        // The ".." is worked out of the path, so /opt/q/../dev/radio comes back as /opt/dev/radio.
        QTest::newRow("a folder up") << "/opt/q/Ostrel.ini"
                                     << "../dev/radio"
                                     << "/opt/dev/radio";
        QTest::newRow("absolute stays") << "/opt/q/Ostrel.ini"
                                        << "/dev/ttyUSB0"
                                        << "/dev/ttyUSB0";
        QTest::newRow("a bare device name is a file beside it too") << "/opt/q/Ostrel.ini"
                                                                    << "ttyUSB0"
                                                                    << "/opt/q/ttyUSB0";
        // Qt reads a path starting with ":" as one into its resource system and counts it as
        // absolute, so a plain test for a relative path would leave this pin unjoined.
        QTest::newRow("a name starting with ':' is a file, not a resource") << "/opt/q/Ostrel.ini"
                                                                            << ":radio"
                                                                            << "/opt/q/:radio";
        QTest::newRow("a relative settings file: from the working directory")
            << "Ostrel.ini"
            << "radio" << QDir::current().filePath("radio");
    }
    void relativePins()
    {
        QFETCH(QString, settingsFile);
        QFETCH(QString, pin);
        QFETCH(QString, device);
        m_profile.ports = {{"COM1", pin}};
        // With no devices listed, port 1 can get its path from the pin alone, and the files named
        // in the rows need not exist.
        platform::PortMap map(m_profile, settingsFile, Devices{});
        QCOMPARE(map.device(1), device);
    }

    void lockedPath_data()
    {
        QTest::addColumn<QString>("lockName"); // "@" stands for the test's folder, "/" as "_"
        QTest::addColumn<QString>("path");     // "@" as above; "" when it leads nowhere
        QTest::newRow("a device below /dev") << "LCK..null"
                                             << "/dev/null";
        QTest::newRow("a folder below /dev") << "LCK..pts_ptmx"
                                             << "/dev/pts/ptmx";
        // The name after the prefix starts with "_", which stands for the root "/", so it is not
        // looked up below /dev. No folder "flat" exists, so the "_" in flat_file has to stay part
        // of the name.
        QTest::newRow("a whole path") << "LCK..@_flat_file"
                                      << "@/flat_file";
        QTest::newRow("\"_\" is \"/\" where a folder is") << "LCK..@_a_b"
                                                          << "@/a/b";
        // The first "_" after "a" becomes "/" because a is a folder. There is no folder a/x, so
        // the next one stays, giving a/x_y.
        QTest::newRow("a name with \"_\" in a folder") << "LCK..@_a_x_y"
                                                       << "@/a/x_y";
        // An ordinary existence check follows a link and reports false for this one, so the lookup
        // must also accept the link itself.
        QTest::newRow("a dangling link is a path") << "LCK..@_dangling"
                                                   << "@/dangling";
        QTest::newRow("nothing there") << "LCK..no_such_device"
                                       << "";
        QTest::newRow("no name") << "LCK.."
                                 << "";
        // /dev/null does exist, so the empty result shows that the "LCK.." prefix is required.
        QTest::newRow("no lock name") << "null"
                                      << "";
        // Read as every way to split it, this name would take longer than the test may run.
        QTest::newRow("many parts, one look each") << "LCK..@" + QString("_a").repeated(100) << "";
    }
    void lockedPath()
    {
        QFETCH(QString, lockName);
        QFETCH(QString, path);
        QTemporaryDir dir;
        // Nested folders of the same name let the row with a hundred "_a" parts match a few levels
        // before it runs out. This also makes the folder that a/b and a/x_y are written into.
        QVERIFY(QDir(dir.path()).mkpath("a/a/a"));
        writeFile(dir.filePath("flat_file"), "");
        writeFile(dir.filePath("a/b"), "");
        writeFile(dir.filePath("a/x_y"), "");
        QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
        QString folder = dir.path();
        // The rows are built before this folder exists, so "@" is filled in here. For a folder
        // /tmp/t, "LCK..@_a_b" becomes "LCK.._tmp_t_a_b". The folder's own name may hold a "_"
        // too, which the lookup has to keep.
        lockName.replace("@", folder.replace('/', '_'));
        path.replace("@", dir.path());
        QCOMPARE(platform::PortUse::lockedPath(lockName), path);
    }

    // The group is named only when its members may both read and write, as joining it would not
    // help otherwise. A mode of -1 means the file is not made at all.
    void permissionHint_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("namesGroup");
        QTest::newRow("group reads and writes") << 0660 << true;
        QTest::newRow("group reads only") << 0640 << false;
        QTest::newRow("group writes only") << 0620 << false;
        QTest::newRow("owner only") << 0600 << false;
        QTest::newRow("missing") << -1 << false;
    }
    void permissionHint()
    {
        QFETCH(int, mode);
        QFETCH(bool, namesGroup);
        QTemporaryDir dir;
        const QString device = dir.filePath("ttyUSB0");
        if (mode >= 0) {
            writeFile(device, "");
            // Set explicitly because the umask can take bits away when a file is created; chmod()
            // is not subject to it.
            QCOMPARE(::chmod(QFile::encodeName(device).constData(), mode_t(mode)), 0);
        }
        const QString hint = platform::QtSerialPort::permissionHint(device);
        // A new file normally takes the effective group of the process that made it, so the
        // expected name is looked up from getegid().
        const QString group = QString::fromLocal8Bit(::getgrgid(getegid())->gr_name);
        // The whole text is compared, with its leading ". " that lets it follow an error message.
        // Passing both values to one arg() call fills them in a single pass, so a "%2" inside the
        // group name would not be replaced.
        if (namesGroup)
            QCOMPARE(hint, QStringLiteral(". The user must be in the group \"%1\" that owns %2 "
                                          "(log in again after adding it).")
                               .arg(group, device));
        else
            QCOMPARE(
                hint,
                QStringLiteral(". The user lacks permission to read and write %1.").arg(device));
    }
};

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestPortChecks)
#include "tst_portchecks.moc"
