// SPDX-License-Identifier: GPL-3.0-or-later
// The port procedures on the real serial control and the real port checks, over socat
// pseudo-terminal pairs pinned by relative paths in a real settings file: the ways back to
// a radio without restarting, and ports that other programs hold.
#include "comms/gmCommsModule.h"
#include "platform/profile/IniProfile.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "support/CrowdedHolder.h"
#include "support/FakeListBox.h"
#include "support/FakeMessageBoxes.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "ui/gmOstrelGlobal.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

using Devices = QList<platform::SerialDevice>;

/// A socat pair: `port` is the end the program opens, `radio` the far end, both links in
/// one folder.
class Link : public PtyPair
{
public:
    Link(const QString& dir, const QString& name)
        : PtyPair(dir + QLatin1Char('/') + name,
                  dir + QLatin1Char('/') + name + QStringLiteral("-radio")),
          port(a), radio(b)
    {}

    const QString port;
    const QString radio;
};

/// Whether bytes sent on the control arrive at the far end of `link`.
bool Reaches(platform::QtSerialPort& control, const Link& link)
{
    QSerialPort far;
    far.setPortName(QFileInfo(link.radio).canonicalFilePath());
    if (!far.open(QIODevice::ReadWrite))
        return false;
    const QByteArray frame = QByteArray::fromHex("FEFE52E003FD");
    if (control.WriteBytes(frame))
        return false;
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    while (received.size() < frame.size() && waited.elapsed() < 20000) {
        QTest::qWait(20); // the control writes from the event loop
        received += far.readAll();
    }
    return received == frame;
}

const QString kTwice = QStringLiteral("\r\n\r\n");

} // namespace

class TestCommsModulePty : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_elsewhere;
    QString m_startDirectory;
    FakeMessageBoxes m_boxes;
    platform::IniProfile m_profile;
    std::unique_ptr<platform::PortMap> m_map;
    std::unique_ptr<platform::SerialPortSystem> m_ports;
    std::unique_ptr<platform::QtSerialPort> m_control;

    QString path(const QString& name) const { return m_dir->filePath(name); }

    /// The settings file pins its ports with `pins`; the system lists `devices`.
    void startWith(const QString& pins, const Devices& devices = {})
    {
        const QString ini = path(QStringLiteral("Ostrel.ini"));
        writeFile(ini, QStringLiteral("[Ports]\r\n%1").arg(pins).toLocal8Bit());
        m_map = std::make_unique<platform::PortMap>(m_profile, ini, devices);
        QStringList locks = platform::PortUse::defaultLockDirectories();
        locks.append(path(QStringLiteral("lock")));
        m_ports = std::make_unique<platform::SerialPortSystem>(*m_map, locks);
        gmCommsModule::usePortSystem(m_ports.get());
        m_control = std::make_unique<platform::QtSerialPort>(*m_map, locks);
        gmCommsModule::InitialisePort(*m_control);
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QFAIL("socat is needed (tools/deps.sh installs it)");
        m_startDirectory = QDir::currentPath();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_elsewhere = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid() && m_elsewhere->isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("lock"))));
        // Relative pins are found beside the settings file, not in the working directory.
        QVERIFY(QDir::setCurrent(m_elsewhere->path()));
        m_boxes.clear();
        gmOstrelGlobal::useMessageBoxes(&m_boxes);
    }

    void cleanup()
    {
        gmCommsModule::usePortSystem(nullptr);
        gmOstrelGlobal::useMessageBoxes(nullptr);
        m_control.reset();
        m_ports.reset();
        m_map.reset();
        QDir::setCurrent(m_startDirectory);
        m_elsewhere.reset();
        m_dir.reset();
    }

    void repick_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("open: nothing to do") << false << false << true << QStringList{};
        QTest::newRow("removed, back on the same link: opened again")
            << true << true << true << QStringList{};
        QTest::newRow("removed and still gone")
            << true << false << false
            << QStringList{QStringLiteral("Unable to change to port COM1:") + kTwice +
                           QStringLiteral("Port does not exist")};
    }
    void repick()
    {
        QFETCH(bool, removed);
        QFETCH(bool, back);
        QFETCH(bool, result);
        QFETCH(QStringList, messages);

        Link radio(m_dir->path(), QStringLiteral("com1"));
        QVERIFY(radio.start());
        startWith(QStringLiteral("COM1=com1\r\n"));
        QList<qint16> events;
        m_control->SetPortEventHandler([&] { events.append(m_control->EventCode()); });
        QVERIFY(gmCommsModule::OpenCommPort(*m_control));
        const int handle = m_control->handle();

        if (removed) {
            radio.stop();
            QTRY_VERIFY_WITH_TIMEOUT(events.contains(platform::PortEventCode::kDeviceRemoved),
                                     20000);
            QVERIFY(!m_control->IsOpen().value);
            // Never opened again by itself, not even once the device is back.
            if (back)
                QVERIFY(radio.start());
            QTest::qWait(500);
            QVERIFY(!m_control->IsOpen().value);
        }

        QCOMPARE(gmCommsModule::ChangePort(QStringLiteral("1"), *m_control), result);
        QCOMPARE(m_boxes.texts(), messages);
        QCOMPARE(m_control->IsOpen().value, result);
        QCOMPARE(m_control->PortNumber().value, qint16(1));
        if (!removed)
            QCOMPARE(m_control->handle(), handle); // not closed and opened again
        if (result)
            QVERIFY(Reaches(*m_control, radio));
    }

    void portHeldElsewhere_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("held exclusively (TIOCEXCL)") << "exclusive";
        QTest::newRow("locked under a link's name") << "lock";
        QTest::newRow("opened by Qt through a link") << "qt";
    }
    void portHeldElsewhere()
    {
        auto lockOf = [&](const QString& link) {
            return path(QStringLiteral("lock/LCK..")) +
                   QFileInfo(link).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('_'));
        };
        QFETCH(QString, hold);

        Link one(m_dir->path(), QStringLiteral("com1"));
        Link two(m_dir->path(), QStringLiteral("com2"));
        QVERIFY(one.start() && two.start());
        startWith(QStringLiteral("COM1=com1\r\nCOM2=com2\r\n"));
        QVERIFY(gmCommsModule::ChangePort(QStringLiteral("1"), *m_control));
        QVERIFY(m_control->IsOpen().value);
        QVERIFY(gmCommsModule::PortIsFree(2));

        // Another name of port 2's device, as a program would open it.
        const QString alias = path(QStringLiteral("radio_alias"));
        QVERIFY(QFile::link(QFileInfo(two.port).canonicalFilePath(), alias));
        int held = -1;
        QSerialPort other;
        if (hold == QLatin1String("exclusive")) {
            held = ::open(QFile::encodeName(alias).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(held >= 0);
            QCOMPARE(::ioctl(held, TIOCEXCL), 0);
        } else if (hold == QLatin1String("lock")) {
            // Under the library's name for the pin's own link, as a program given the same
            // link writes it: the names a device can have are looked up, not the folder read.
            writeFile(lockOf(two.port),
                      QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        } else {
            other.setPortName(alias);
            QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
        }

        QVERIFY(!gmCommsModule::PortIsFree(2));
        QVERIFY(!gmCommsModule::ChangePort(QStringLiteral("2"), *m_control));
        QCOMPARE(m_boxes.texts(), QStringList{QStringLiteral("Unable to change to port COM2:") +
                                              kTwice + QStringLiteral("Port is in use")});
        QVERIFY(m_control->IsOpen().value);
        QCOMPARE(m_control->PortNumber().value, qint16(1));
        QVERIFY(Reaches(*m_control, one));

        // The list leaves port 2 out and keeps the port the control itself holds.
        FakeListBox list;
        gmCommsModule::refillPortList(list, *m_control);
        // The list is whole once the look at the processes is over and its word, queued
        // before the look ended, has come.
        QVERIFY(!gmCommsModule::PortIsFree(2));
        QCoreApplication::sendPostedEvents();
        // (The machine's own serial ports may follow.)
        QCOMPARE(list.items.value(0), QStringLiteral("1"));
        QVERIFY(!list.items.contains(QStringLiteral("2")));

        if (held >= 0) {
            // The flag outlives the descriptor while socat holds the terminal: let go as Qt does.
            QCOMPARE(::ioctl(held, TIOCNXCL), 0);
            ::close(held);
        }
        other.close();
        QFile::remove(lockOf(two.port));
        QVERIFY(gmCommsModule::PortIsFree(2));
    }

    void listOpensWhileTheProcessesAreLookedAt()
    {
        // Port 2 held by another program with a crowd of open files; the look through them
        // is held back until the test lets it go, so that it surely outlasts the refill.
        Link one(m_dir->path(), QStringLiteral("com1"));
        Link two(m_dir->path(), QStringLiteral("com2"));
        Link three(m_dir->path(), QStringLiteral("com3"));
        QVERIFY(one.start() && two.start() && three.start());
        QString pins = QStringLiteral("COM1=com1\r\nCOM2=com2\r\nCOM3=com3\r\n");
        for (int n = 4; n <= 16; ++n)
            pins += QStringLiteral("COM%1=absent\r\n").arg(n);
        startWith(pins);
        QVERIFY(gmCommsModule::ChangePort(QStringLiteral("1"), *m_control));
        const CrowdedHolder holder(two.port, 100000);
        QVERIFY2(holder.pid() > 0, "the holder did not start");

        std::atomic<bool> letGo{false};
        std::atomic<bool> byWatchdog{false};
        std::atomic<int> looks{0};
        QStringList locks = platform::PortUse::defaultLockDirectories();
        locks.append(path(QStringLiteral("lock")));
        platform::SerialPortSystem held(*m_map, locks, [&](const std::atomic<bool>& stop) {
            ++looks;
            while (!letGo && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return platform::PortUse::scanProcessTable(stop);
        });
        gmCommsModule::usePortSystem(&held);
        // Should the refill wait for the look, it would wait for ever: a ceiling lets it go.
        std::thread watchdog([&] {
            for (int i = 0; i < 60000 && !letGo; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            byWatchdog = !letGo.exchange(true);
        });
        FakeListBox list;
        gmCommsModule::refillPortList(list, *m_control);
        const bool returnedFirst = !letGo;
        QStringList atOnce = list.items;

        // The event loop turns while the look is held; nothing it has not cleared is listed.
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 20000);
        const QStringList whileHeld = list.items;
        letGo = true;
        watchdog.join();
        QVERIFY2(returnedFirst && !byWatchdog, "the refill waited for the look at the processes");
        QCOMPARE(atOnce, QStringList{"1"});
        QCOMPARE(whileHeld, QStringList{"1"});
        QCOMPARE(looks.load(), 1);

        // Once the look is done the list is what the plain look, waited for, gives.
        QTRY_COMPARE_WITH_TIMEOUT(list.items, (QStringList{"1", "3"}), 120000);
        platform::SerialPortSystem plain(*m_map, locks);
        QStringList waited;
        for (qint16 n = 1; n <= 16; ++n)
            if (plain.exists(n) && (n == 1 || plain.isFree(n)))
                waited.append(QString::number(n));
        QCOMPARE(list.items, waited);
        // And the holder is named, for all its crowd.
        const std::optional<platform::PortHolder> who = platform::PortUse(locks).holder(two.port);
        QVERIFY(who.has_value());
        QCOMPARE(who->pid, qint64(holder.pid()));
        gmCommsModule::usePortSystem(m_ports.get());
    }

    void devicesAppearingKeepTheOthersNumbers()
    {
        // A pinned path that does not exist yet, and a "USB adapter" (a link named like one).
        Link one(m_dir->path(), QStringLiteral("com1"));
        Link late(m_dir->path(), QStringLiteral("late"));
        Link usb7(m_dir->path(), QStringLiteral("ttyUSB7"));
        Link usb3(m_dir->path(), QStringLiteral("ttyUSB3"));
        QVERIFY(one.start() && usb7.start());
        startWith(QStringLiteral("COM1=com1\r\nCOM4=late\r\n"), Devices{{usb7.port, "seven"}});

        FakeListBox list;
        gmCommsModule::FillPortList(list);
        QCOMPARE(list.items, (QStringList{"1", "2"}));
        QVERIFY(gmCommsModule::ChangePort(list.currentText(), *m_control));

        // Plugged in while the program runs: ttyUSB3 sorts before ttyUSB7, and still gets
        // the next free number, so port 2 stays ttyUSB7.
        QVERIFY(late.start() && usb3.start());
        m_map->refresh(Devices{{usb3.port, "three"}, {usb7.port, "seven"}});
        const int eventsBefore = list.selectionEvents;
        gmCommsModule::refillPortList(list, *m_control);
        // The ports other than the open one follow as the look at their holders ends.
        QTRY_COMPARE_WITH_TIMEOUT(list.items.mid(0, 4), (QStringList{"1", "2", "3", "4"}), 120000);
        QCOMPARE(list.currentText(), QStringLiteral("1"));
        QCOMPARE(list.selectionEvents, eventsBefore);
        QCOMPARE(m_map->device(2), usb7.port);
        QCOMPARE(m_map->device(3), usb3.port);
        QVERIFY(m_control->IsOpen().value);
        QVERIFY(Reaches(*m_control, one));

        const QList<std::pair<const char*, Link*>> added{{"2", &usb7}, {"3", &usb3}, {"4", &late}};
        for (const auto& [text, link] : added) {
            QVERIFY2(gmCommsModule::ChangePort(QString::fromLatin1(text), *m_control), text);
            QVERIFY2(Reaches(*m_control, *link), text);
        }
        QCOMPARE(m_boxes.texts(), QStringList{});

        // Gone, it leaves the list; back under its name, it has its number again.
        QVERIFY(gmCommsModule::ChangePort(QStringLiteral("1"), *m_control));
        usb7.stop();
        gmCommsModule::refillPortList(list, *m_control);
        QVERIFY(!list.items.contains(QStringLiteral("2")));
        QVERIFY(usb7.start());
        m_map->refresh(Devices{{usb3.port, "three"}, {usb7.port, "seven"}});
        gmCommsModule::refillPortList(list, *m_control);
        // The ports other than the open one follow as the look at their holders ends.
        QTRY_COMPARE_WITH_TIMEOUT(list.items.mid(0, 4), (QStringList{"1", "2", "3", "4"}), 120000);
        QVERIFY(gmCommsModule::ChangePort(QStringLiteral("2"), *m_control));
        QVERIFY(Reaches(*m_control, usb7));
    }

    void relativePin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::newRow("a name") << "com1";
        QTest::newRow("dot slash") << "./com1";
        QTest::newRow("through a folder and back") << "sub/../com1";
    }
    void relativePin()
    {
        QFETCH(QString, pin);
        // The working directory has a com1 of its own, and a sub folder: neither counts.
        Link radio(m_dir->path(), QStringLiteral("com1"));
        Link decoy(m_elsewhere->path(), QStringLiteral("com1"));
        QVERIFY(radio.start() && decoy.start());
        QVERIFY(QDir(m_elsewhere->path()).mkdir(QStringLiteral("sub")));
        startWith(QStringLiteral("COM1=%1\r\n").arg(pin));

        QCOMPARE(m_map->device(1), radio.port);
        QVERIFY(gmCommsModule::PortExists(1));
        QVERIFY(gmCommsModule::PortIsFree(1));
        QVERIFY(gmCommsModule::OpenCommPort(*m_control));
        QVERIFY(Reaches(*m_control, radio));
        // The decoy is free: nothing opened it.
        int fd = ::open(QFile::encodeName(decoy.port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        int exclusive = 0;
        QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 0);
        ::close(fd);
        QCOMPARE(m_boxes.texts(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestCommsModulePty)
#include "tst_commsmodule_pty.moc"
