// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Profile.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/PortUse.h"
#include "platform/serial/QtSerialInternals.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "support/FakeClock.h"
#include "support/FakeProfile.h"
#include "support/FloodWriter.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::PortEventCode::kDeviceRemoved;
using platform::PortEventCode::kReceive;

namespace {

// Reads of one descriptor can be made to come back empty, as a read woken with nothing to
// read does (a spurious wake-up, a second reader, a flush): 0 bytes, and whatever errno the
// thread last had, which Qt then takes for the reason (EAGAIN by default: with it, Qt stops
// reading).
std::atomic<int> gEmptyReadFd{-1};
std::atomic<int> gEmptyReadsLeft{0}; // -1: for good
std::atomic<int> gEmptyReadsDone{0};
std::atomic<int> gEmptyReadErrno{EAGAIN};

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (fd >= 0 && fd == gEmptyReadFd.load()) {
        int left = gEmptyReadsLeft.load();
        while (left != 0 && !gEmptyReadsLeft.compare_exchange_weak(left, left < 0 ? -1 : left - 1))
            ;
        if (left != 0) {
            ++gEmptyReadsDone;
            errno = gEmptyReadErrno.load();
            return 0;
        }
    }
    return real(fd, buffer, count);
}

namespace {

/// A control on a port with every event it raised.
struct Port
{
    explicit Port(const platform::PortMap& map, qint16 number) : control(map)
    {
        control.SetPortNumber(number);
        control.SetPortEventHandler([this] {
            events.append(control.EventCode());
            if (control.EventCode() == kReceive)
                received += control.ReadInput().value;
        });
    }
    platform::QtSerialPort control;
    QList<qint16> events;
    QByteArray received;
};

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size());
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

termios2 DeviceSettings(int fd)
{
    termios2 settings{};
    ioctl(fd, TCGETS2, &settings);
    return settings;
}

using Devices = QList<platform::SerialDevice>;

} // namespace

Q_DECLARE_METATYPE(Devices)
Q_DECLARE_METATYPE(platform::QtSerialPort::Counters)

class TestQtSerialPort : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyPair> m_pair;
    PortsProfile m_profile;

    /// Ports 1 and 2 are the two ends of a fresh pseudo-terminal pair.
    std::unique_ptr<platform::PortMap> pairMap()
    {
        m_profile.ports = {{"COM1", m_pair->a}, {"COM2", m_pair->b}};
        return std::make_unique<platform::PortMap>(m_profile, "Ostrel.ini", Devices{});
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("socat").isEmpty())
            QFAIL("socat is needed (tools/deps.sh installs it)");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_pair = std::make_unique<PtyPair>(m_dir->filePath("a"), m_dir->filePath("b"));
        QVERIFY(m_pair->start());
    }

    void cleanup()
    {
        gEmptyReadFd = -1;
        gEmptyReadsLeft = 0;
        gEmptyReadErrno = EAGAIN;
        m_pair.reset();
        m_dir.reset();
    }

    void bytesPassUnchangedBothWays()
    {
        const auto map = pairMap();
        Port one(*map, 1);
        Port two(*map, 2);
        QVERIFY(!one.control.SetIsOpen(true));
        QVERIFY(!two.control.SetIsOpen(true));

        const QByteArray awkward("\x00\x1A\xFD\xFE", 4);
        QVERIFY(!one.control.WriteBytes(awkward));
        QTRY_COMPARE_WITH_TIMEOUT(two.received, awkward, 5000);
        QVERIFY(two.events.contains(kReceive));
        QTRY_VERIFY_WITH_TIMEOUT(one.events.contains(platform::PortEventCode::kSend), 5000);

        QVERIFY(!two.control.WriteBytes(awkward + awkward));
        QTRY_COMPARE_WITH_TIMEOUT(one.received, awkward + awkward, 5000);
    }

    void eventsComeFromTheEventLoop()
    {
        const auto map = pairMap();
        Port one(*map, 1);
        QVERIFY(!one.control.SetIsOpen(true));
        const int other = ::open(QFile::encodeName(m_pair->b).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QCOMPARE(::write(other, "\xFE\xFE", 2), ssize_t(2));
        // The bytes wait, but no event may come from inside a call: only from the loop.
        pollfd ready{one.control.handle(), POLLIN, 0};
        QCOMPARE(::poll(&ready, 1, 5000), 1);
        QCOMPARE(one.control.LineSettings().value, QStringLiteral("9600,n,8,1"));
        (void)one.control.SetRtsOn(true); // refused by the pty, and still no event
        QCOMPARE(one.events.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(one.events.count(kReceive), 1, 5000);
        QCOMPARE(one.received, QByteArray("\xFE\xFE"));
        ::close(other);
    }

    void speeds_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<unsigned>("speed");
        QTest::addColumn<unsigned>("cflagBits");
        QTest::newRow("14400 custom") << "14400,n,8,1" << 14400u << unsigned(CS8);
        QTest::newRow("110") << "110,n,8,1" << 110u << unsigned(CS8);
        QTest::newRow("9600 two stop bits") << "9600,n,8,2" << 9600u << unsigned(CS8 | CSTOPB);
        QTest::newRow("115200") << "115200,N,8,1" << 115200u << unsigned(CS8);
    }
    void speeds()
    {
        QFETCH(QString, settings);
        QFETCH(unsigned, speed);
        QFETCH(unsigned, cflagBits);
        const unsigned mask = CSIZE | PARENB | PARODD | CSTOPB;
        const auto map = pairMap();
        Port one(*map, 1);

        // Set while closed: applied by the open.
        QVERIFY(!one.control.SetLineSettings(settings));
        QVERIFY(!one.control.SetIsOpen(true));
        termios2 applied = DeviceSettings(one.control.handle());
        QCOMPARE(applied.c_ospeed, speed);
        QCOMPARE(applied.c_cflag & mask, cflagBits);
        QCOMPARE(one.control.LineSettings().value, settings);

        // Set while open: at once.
        QVERIFY(!one.control.SetLineSettings("1200,n,8,1"));
        QCOMPARE(DeviceSettings(one.control.handle()).c_ospeed, 1200u);
        QVERIFY(!one.control.SetLineSettings(settings));
        applied = DeviceSettings(one.control.handle());
        QCOMPARE(applied.c_ospeed, speed);
        QCOMPARE(applied.c_cflag & mask, cflagBits);
    }

    void malformedSettingsRefused_data()
    {
        QTest::addColumn<QString>("settings");
        for (const char* text :
             {"", ",n,8,1", "abc,n,8,1", "0,n,8,1", "-9600,n,8,1", "9600,x,8,1", "9600,n,4,1",
              "9600,n,9,1", "9600,n,8,3", "9600,n,8", "9600,n,8,1,1"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void malformedSettingsRefused()
    {
        QFETCH(QString, settings);
        const auto map = pairMap();
        Port one(*map, 1);
        const platform::Status failure = one.control.SetLineSettings(settings);
        QVERIFY(failure);
        QCOMPARE(failure->number, platform::QtSerialPort::kInvalidPropertyValue);
        QVERIFY(!failure->description.isEmpty());
        QCOMPARE(one.control.LineSettings().value, QStringLiteral("9600,n,8,1"));
    }

    void deviceRefusesASetting_data()
    {
        // Well-formed values a pseudo-terminal cannot do: it keeps 8 bits without parity,
        // and no Linux device has 1.5 stop bits.
        QTest::addColumn<QString>("refused");
        QTest::newRow("7 bits even") << "9600,e,7,1";
        QTest::newRow("mark parity") << "9600,m,8,1";
        QTest::newRow("1.5 stop bits") << "9600,n,8,1.5";
    }
    void deviceRefusesASetting()
    {
        QFETCH(QString, refused);
        const auto map = pairMap();
        Port one(*map, 1);
        QVERIFY(!one.control.SetIsOpen(true));
        platform::Status failure = one.control.SetLineSettings(refused);
        QVERIFY(failure);
        QVERIFY(failure->number != 0);
        QVERIFY(!failure->description.isEmpty());
        QCOMPARE(one.control.LineSettings().value, QStringLiteral("9600,n,8,1"));
        QCOMPARE(DeviceSettings(one.control.handle()).c_ospeed, 9600u);

        // Taken while closed, refused by the open.
        QVERIFY(!one.control.SetIsOpen(false));
        QVERIFY(!one.control.SetLineSettings(refused));
        failure = one.control.SetIsOpen(true);
        QVERIFY(failure);
        QVERIFY(failure->number != 0);
        QVERIFY(!failure->description.isEmpty());
        QVERIFY(!one.control.IsOpen().value);
    }

    void openFailures()
    {
        const auto map = pairMap();
        platform::QtSerialPort control(*map);
        QVERIFY(!control.SetPortNumber(3)); // no device behind it
        platform::Status failure = control.SetIsOpen(true);
        QVERIFY(failure);
        QCOMPARE(failure->number, ENOENT);
        QVERIFY(failure->description.startsWith(QString::fromLocal8Bit(strerror(ENOENT))));

        QCOMPARE(control.SetPortNumber(0)->number, platform::QtSerialPort::kInvalidPortNumber);
        QVERIFY(!control.SetPortNumber(1));
        QVERIFY(!control.SetIsOpen(true));
        QVERIFY(!control.SetIsOpen(true));  // already open: nothing to do
        QVERIFY(!control.SetPortNumber(1)); // the same number: nothing to do
        QVERIFY(control.IsOpen().value);
    }

    void aSwitchKeepsTheWorkingPortUntilTheNewOneIsOpen()
    {
        // Port 3 is pinned to a path with no device, port 2 is the pair's other end.
        m_profile.ports = {
            {"COM1", m_pair->a}, {"COM2", m_pair->b}, {"COM3", m_dir->filePath("x")}};
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{});
        Port one(map, 1);
        QVERIFY(!one.control.SetIsOpen(true));

        const platform::Status failure = one.control.SetPortNumber(3);
        QVERIFY(failure);
        QCOMPARE(failure->number, ENOENT);
        QCOMPARE(one.control.PortNumber().value, qint16(1));
        QVERIFY(one.control.IsOpen().value);
        // Still the working port: bytes from the radio's side arrive.
        QFile radio(m_pair->b);
        QVERIFY(radio.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        QCOMPARE(radio.write("\xFE\xFE"), qint64(2));
        QTRY_COMPARE_WITH_TIMEOUT(one.received, QByteArray("\xFE\xFE"), 5000);
        radio.close();

        // A switch that works ends with the new port open and the old one left to others.
        platform::SerialPortSystem ports(map);
        QVERIFY(!one.control.SetPortNumber(2));
        QCOMPARE(one.control.PortNumber().value, qint16(2));
        QVERIFY(one.control.IsOpen().value);
        QVERIFY(ports.isFree(1));
        QVERIFY(!ports.isFree(2));
        QVERIFY(!one.control.SetIsOpen(false));
        QVERIFY(ports.isFree(2));
    }

    void modemLinesRefusedByAPtyDoNotFailTheOpen()
    {
        const auto map = pairMap();
        platform::QtSerialPort control(*map);
        QVERIFY(!control.SetDtrOn(true));
        QVERIFY(!control.SetRtsOn(true));
        QVERIFY(!control.SetIsOpen(true));
        QVERIFY(control.IsOpen().value);
        // The device really refuses them: asked on the open port, the failure shows.
        const platform::Status refused = control.SetDtrOn(false);
        QVERIFY(refused);
        QVERIFY(!refused->description.isEmpty());
        QVERIFY(control.IsOpen().value);
    }

    void otherEndGoneClosesOnceWithoutSpinning()
    {
        const auto map = pairMap();
        Port one(*map, 1);
        QVERIFY(!one.control.SetIsOpen(true));
        m_pair->kill();
        QTRY_VERIFY_WITH_TIMEOUT(one.events.contains(kDeviceRemoved), 5000);
        QVERIFY(!one.control.IsOpen().value);

        const double cpuBefore = CpuSeconds();
        QTest::qWait(1000); // the idle loop after the removal is what is measured
        const double cpuUsed = CpuSeconds() - cpuBefore;
        QVERIFY2(cpuUsed < 0.1, qPrintable(QStringLiteral("%1 s of CPU in 1 s idle").arg(cpuUsed)));
        QCOMPARE(one.events.count(kDeviceRemoved), 1);
        QCOMPARE(one.control.WriteBytes("x")->number, platform::QtSerialPort::kPortNotOpen);
    }

    void hangUpClosesOnceWithoutSpinning()
    {
        // What a pulled USB adapter does to its tty: the kernel hangs it up, and every open
        // descriptor then reads 0 bytes (end of file) and polls as hung up.
        const auto map = pairMap();
        Port one(*map, 1);
        const int descriptors = OpenDescriptors();
        QVERIFY(!one.control.SetIsOpen(true));
        const int other = ::open(QFile::encodeName(m_pair->a).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        if (::ioctl(other, TIOCVHANGUP) != 0) {
            ::close(other);
            QSKIP("cannot hang up a terminal here (needs CAP_SYS_ADMIN)");
        }
        ::close(other);
        QTRY_VERIFY_WITH_TIMEOUT(one.events.contains(kDeviceRemoved), 5000);
        QVERIFY(!one.control.IsOpen().value);
        QCOMPARE(OpenDescriptors(), descriptors); // the device's descriptor is closed
        const double cpuBefore = CpuSeconds();
        QTest::qWait(1000);
        const double cpuUsed = CpuSeconds() - cpuBefore;
        QVERIFY2(cpuUsed < 0.1, qPrintable(QStringLiteral("%1 s of CPU in 1 s idle").arg(cpuUsed)));
        QCOMPARE(one.events.count(kDeviceRemoved), 1);
        QCOMPARE(one.events.size(), 1);
    }

    void spuriousEmptyReadDoesNotStopReading_data()
    {
        // The stale errno decides what Qt reports: a resource error (EAGAIN, EIO), a read
        // error (anything else).
        QTest::addColumn<int>("staleErrno");
        QTest::newRow("EAGAIN") << EAGAIN;
        QTest::newRow("EIO") << EIO;
        QTest::newRow("ENOENT") << ENOENT;
        QTest::newRow("none") << 0;
    }
    void spuriousEmptyReadDoesNotStopReading()
    {
        QFETCH(int, staleErrno);
        gEmptyReadErrno = staleErrno;
        const auto map = pairMap();
        Port one(*map, 1);
        Port two(*map, 2);
        QVERIFY(!one.control.SetIsOpen(true));
        QVERIFY(!two.control.SetIsOpen(true));
        gEmptyReadsDone = 0;
        gEmptyReadsLeft = 1;
        gEmptyReadFd = one.control.handle();

        const QByteArray awkward("\x00\x1A\xFD\xFE", 4);
        QVERIFY(!two.control.WriteBytes(awkward));
        QTRY_COMPARE_WITH_TIMEOUT(gEmptyReadsDone.load(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(one.received, awkward, 5000);
        QVERIFY(!two.control.WriteBytes(awkward));
        QTRY_COMPARE_WITH_TIMEOUT(one.received, awkward + awkward, 5000);
        gEmptyReadFd = -1;
        QVERIFY(one.control.IsOpen().value);
        QCOMPARE(one.events.count(kDeviceRemoved), 0);
    }

    void endlessEmptyReadsCloseOnceWithoutSpinning_data()
    {
        spuriousEmptyReadDoesNotStopReading_data();
    }
    void endlessEmptyReadsCloseOnceWithoutSpinning()
    {
        // A device that went away without hanging up, reporting it only as empty reads.
        QFETCH(int, staleErrno);
        gEmptyReadErrno = staleErrno;
        const auto map = pairMap();
        Port one(*map, 1);
        Port two(*map, 2);
        QVERIFY(!one.control.SetIsOpen(true));
        QVERIFY(!two.control.SetIsOpen(true));
        gEmptyReadsDone = 0;
        gEmptyReadsLeft = -1;
        gEmptyReadFd = one.control.handle();
        QVERIFY(!two.control.WriteBytes("x"));
        QTRY_VERIFY_WITH_TIMEOUT(one.events.contains(kDeviceRemoved), 5000);
        gEmptyReadFd = -1;
        QVERIFY(!one.control.IsOpen().value);

        const int reads = gEmptyReadsDone.load();
        const double cpuBefore = CpuSeconds();
        QTest::qWait(1000);
        const double cpuUsed = CpuSeconds() - cpuBefore;
        QVERIFY2(cpuUsed < 0.1, qPrintable(QStringLiteral("%1 s of CPU in 1 s idle").arg(cpuUsed)));
        QCOMPARE(gEmptyReadsDone.load(), reads);
        QCOMPARE(one.events, QList<qint16>{kDeviceRemoved});
    }

    void bytesBeforeTheRemovalAreDelivered()
    {
        // The handler of one event waits (as a message box shown from it would) while more
        // bytes come in and the device then goes away: the bytes are still delivered, and
        // the removal is raised after them, once.
        const auto map = pairMap();
        platform::QtSerialPort control(*map);
        QVERIFY(!control.SetPortNumber(1));
        QVERIFY(!control.SetIsOpen(true));
        const int other = ::open(QFile::encodeName(m_pair->b).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QList<qint16> events;
        QByteArray received;
        bool waited = false;
        control.SetPortEventHandler([&] {
            events.append(control.EventCode());
            if (control.EventCode() != kReceive)
                return;
            const platform::Reading<QByteArray> input = control.ReadInput();
            QVERIFY(input.ok());
            received += input.value;
            if (waited)
                return;
            waited = true;
            QCOMPARE(::write(other, "\xFE\x00\xFD", 3), ssize_t(3));
            // The bytes reach the control, then the device goes away.
            const auto* device = control.findChild<QSerialPort*>();
            QVERIFY(device);
            QTRY_COMPARE_WITH_TIMEOUT(device->bytesAvailable(), qint64(3), 5000);
            m_pair->kill();
            QTRY_VERIFY_WITH_TIMEOUT(!control.IsOpen().value, 5000);
        });
        QCOMPARE(::write(other, "\x1A", 1), ssize_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(kDeviceRemoved), 10000);
        ::close(other);
        QTest::qWait(300);
        QCOMPARE(received, QByteArray("\x1A\xFE\x00\xFD", 4));
        QCOMPARE(events, (QList<qint16>{kReceive, kReceive, kDeviceRemoved}));
        QVERIFY(!control.IsOpen().value);
        QCOMPARE(control.ReadInput().failure->number, platform::QtSerialPort::kPortNotOpen);
    }

    void markLikeBytesStayExact()
    {
        // A pseudo-terminal makes no break and no line error, so it is read unmarked: a
        // flood of the bytes that make up the kernel's marks arrives unchanged and raises
        // no event.
        const auto map = pairMap();
        Port port(*map, 1);
        QVERIFY(!port.control.SetIsOpen(true));
        QByteArray bytes;
        const QByteArray pieces[] = {QByteArray("\xFF", 1), QByteArray("\xFF\x00\x00", 3),
                                     QByteArray("\xFF\x00\x41", 3), QByteArray("\xFF\xFF", 2),
                                     QByteArray("\x00", 1)};
        for (int i = 0; bytes.size() < 256 * 1024; ++i)
            bytes += pieces[(i * 7 + i / 5) % 5];
        FloodWriter flood(m_pair->b, bytes);
        QVERIFY(flood.ok());
        QTRY_VERIFY_WITH_TIMEOUT(port.received.size() >= bytes.size(), 60000);
        QVERIFY(port.received == bytes);
        for (const qint16 code : std::as_const(port.events))
            QCOMPARE(code, kReceive);
    }

    void lineErrorAfterTheBytesBeforeIt()
    {
        // A loss the kernel counts while the program is held comes after every byte that
        // waited when it was seen, and before those that came later.
        platform::QtSerialPort::Counters counters;
        const auto map = pairMap();
        platform::QtSerialPort control(*map);
        control.setCounterSource([&](int, platform::QtSerialPort::Counters& now) {
            now = counters;
            return true;
        });
        QVERIFY(!control.SetPortNumber(1));
        QVERIFY(!control.SetIsOpen(true));
        QStringList seen;
        QByteArray received;
        control.SetPortEventHandler([&] {
            if (control.EventCode() == kReceive) {
                received += control.ReadInput().value;
            } else {
                seen.append(
                    QStringLiteral("%1 after %2").arg(control.EventCode()).arg(received.size()));
            }
        });
        const int other = ::open(QFile::encodeName(m_pair->b).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        const QByteArray before = FloodWriter::stream(3000);
        QCOMPARE(::write(other, before.constData(), before.size()), ssize_t(before.size()));
        counters.bufferOverrun = 1;
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 10000);
        QCOMPARE(seen, QStringList{QStringLiteral("1008 after 3000")});
        QCOMPARE(::write(other, "\x01\x02", 2), ssize_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), qsizetype(3002), 10000);
        QVERIFY(received == before + "\x01\x02");
        QCOMPARE(seen.size(), 1);
        ::close(other);
    }

    void floodWhileTheLoopIsHeldStaysBoundedAndInOrder()
    {
        // A writer sends without pause while the handler, twice, holds the event loop as a
        // message box opened from it does: the control stops taking bytes at its bound, the
        // writer is held up by the full line, and every byte still arrives, in order.
        constexpr qint16 kBound = 1024;
        constexpr qsizetype kTotal = 3 * 1024 * 1024;
        const auto map = pairMap();
        platform::QtSerialPort control(*map);
        QVERIFY(!control.SetPortNumber(1));
        QVERIFY(!control.SetReceiveBufferSize(kBound));
        QVERIFY(!control.SetIsOpen(true));
        const auto* device = control.findChild<QSerialPort*>();
        QVERIFY(device);

        QByteArray received;
        qsizetype largestRead = 0;
        qint64 mostBuffered = 0;
        int holds = 0;
        bool writerHeldUp = true;
        FloodWriter* writer = nullptr;
        control.SetPortEventHandler([&] {
            if (control.EventCode() != kReceive)
                return;
            mostBuffered = std::max(mostBuffered, device->bytesAvailable());
            const platform::Reading<QByteArray> input = control.ReadInput();
            QVERIFY(input.ok());
            largestRead = std::max(largestRead, input.value.size());
            received += input.value;
            if (holds >= 2 || received.size() < holds * kTotal / 2)
                return;
            ++holds;
            // Held until the control sits at its bound and the writer has met a full line
            // since, and for a second more: all that time the control must take no more.
            const int fullBefore = writer->timesFull();
            QElapsedTimer held;
            held.start();
            QEventLoop loop;
            while (!(device->bytesAvailable() == kBound && writer->timesFull() > fullBefore + 2 &&
                     held.elapsed() > 1000)) {
                if (device->bytesAvailable() > kBound)
                    break;
                if (held.elapsed() > 60000) {
                    writerHeldUp = false;
                    break;
                }
                loop.processEvents(QEventLoop::AllEvents, 10);
            }
            mostBuffered = std::max(mostBuffered, device->bytesAvailable());
        });
        FloodWriter flood(m_pair->b, kTotal);
        QVERIFY(flood.ok());
        writer = &flood;

        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= kTotal || !writerHeldUp, 120000);
        QCOMPARE(mostBuffered, qint64(kBound));
        QVERIFY2(writerHeldUp, "the writer never met a full line while the loop was held");
        QCOMPARE(holds, 2);
        QCOMPARE(flood.written(), kTotal);
        QVERIFY2(largestRead <= kBound, qPrintable(QString::number(largestRead)));
        QCOMPARE(received.size(), kTotal);
        QVERIFY(received == flood.bytes());
    }

    void heldPortsAreInUse()
    {
        const auto map = pairMap();
        platform::SerialPortSystem ports(*map);
        // socat holds the other side of the pseudo-terminal; that does not count.
        QVERIFY(ports.exists(1));
        QVERIFY(ports.isFree(1));

        platform::QtSerialPort control(*map);
        QVERIFY(!control.SetIsOpen(true));
        QVERIFY2(!ports.isFree(1), "Qt's lock file of the open port is not seen");
        QVERIFY(ports.isFree(2));
        QVERIFY(!control.SetIsOpen(false));
        QVERIFY(ports.isFree(1));
    }

    void aLineWithoutModemLinesSleepsUntilItsHangUp()
    {
        // A pseudo-terminal has no lines to watch: while it is open and idle no timer runs,
        // and the device going away, with the clock standing still, still closes the port,
        // woken by the device itself.
        const auto map = pairMap();
        FakeClock clock;
        platform::QtSerialPort control(*map, platform::PortUse::defaultLockDirectories(), clock);
        QList<qint16> events;
        control.SetPortEventHandler([&] { events.append(control.EventCode()); });
        QVERIFY(!control.SetIsOpen(true));
        auto running = [&clock] {
            return std::count_if(clock.timers.begin(), clock.timers.end(),
                                 [](const FakeClock::FakeTimer* t) { return t->isActive(); });
        };
        QCOMPARE(running(), 0);
        m_pair->kill();
        QTRY_COMPARE_WITH_TIMEOUT(events, QList<qint16>{kDeviceRemoved}, 5000);
        QVERIFY(!control.IsOpen().value);
        QCOMPARE(running(), 0);
    }

    void readNotifierFoundAfterAnOpen()
    {
        // The gathering pauses Qt's reading through its read notifier: a Qt that no longer
        // keeps one among the port's children must fail here, not quietly read unpaused.
        QSerialPort port(m_pair->a);
        QVERIFY(!platform::qtserial::readNotifier(port));
        QVERIFY(port.open(QIODevice::ReadWrite));
        QSocketNotifier* notifier = platform::qtserial::readNotifier(port);
        QVERIFY(notifier);
        QCOMPARE(notifier->socket(), port.handle());
        QCOMPARE(notifier->type(), QSocketNotifier::Read);
        QVERIFY(notifier->isEnabled());
        port.close();
        QVERIFY(!platform::qtserial::readNotifier(port));
        QVERIFY(port.open(QIODevice::ReadWrite));
        QVERIFY(platform::qtserial::readNotifier(port));
    }

    void failureNumbersFromQtsText()
    {
        // Qt gives a failure as text only; the number behind it is read back from that.
        QSerialPort port(m_dir->filePath("missing"));
        QVERIFY(!port.open(QIODevice::ReadWrite));
        QCOMPARE(platform::qtserial::systemErrorNumber(port.errorString()), ENOENT);
        QCOMPARE(platform::qtserial::systemErrorNumber(QStringLiteral("no such text")), 0);
    }

    void gatheringKeepsTimeByTheClock()
    {
        // A quiet byte is read at once; a byte within 20 ms of the last starts a stream,
        // whose reading then waits for the next gather, every 100 ms; a full buffer is read
        // on at once, until a read finds less. The clock stands still but where the test
        // moves it.
        using namespace std::chrono_literals;
        const auto map = pairMap();
        FakeClock clock;
        platform::QtSerialPort timed(*map, platform::PortUse::defaultLockDirectories(), clock);
        QByteArray received;
        timed.SetPortEventHandler([&] {
            if (timed.EventCode() == kReceive)
                received += timed.ReadInput().value;
        });
        QVERIFY(!timed.SetIsOpen(true));
        QCOMPARE(clock.timers.size(), 2);
        FakeClock::FakeTimer& gather = *clock.timers.at(1); // made after the watch
        const auto* device = timed.findChild<QSerialPort*>();
        QVERIFY(device);
        QSocketNotifier* notifier = platform::qtserial::readNotifier(*device);
        QVERIFY(notifier);

        const int other = ::open(QFile::encodeName(m_pair->b).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        const auto closeOther = qScopeGuard([other] { ::close(other); });
        auto send = [other](const QByteArray& bytes) {
            return ::write(other, bytes.constData(), size_t(bytes.size())) == bytes.size();
        };
        // Waits until the bytes are in the device, unread, without running the event loop.
        auto waiting = [&timed](int count) {
            for (int i = 0; i < 50000; ++i) {
                int queued = 0;
                ::ioctl(timed.handle(), FIONREAD, &queued);
                if (queued >= count)
                    return true;
                ::usleep(100);
            }
            return false;
        };

        QVERIFY(send("a"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("a"), 5000);
        clock.advance(1000);
        QVERIFY(send("b"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("ab"), 5000);
        QVERIFY2(notifier->isEnabled(), "a quiet byte paused the reading");
        QVERIFY(!gather.isActive());

        clock.advance(5);
        QVERIFY(send("c"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("abc"), 5000);
        QVERIFY2(!notifier->isEnabled(), "a byte within 20 ms did not start gathering");
        QVERIFY(gather.isActive());
        QCOMPARE(gather.interval(), 100ms);
        QVERIFY(send("d"));
        QVERIFY(waiting(1));
        clock.advance(99);
        QCoreApplication::processEvents();
        QCOMPARE(received, QByteArray("abc")); // until the gather
        clock.advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("abcd"), 5000);

        // Within the next gather, three buffers' worth at once: read on without waiting.
        clock.advance(100);
        QVERIFY(gather.isActive());
        QVERIFY(notifier->isEnabled());
        const QByteArray flood = FloodWriter::stream(3 * 1024);
        QVERIFY(send(flood));
        QVERIFY(waiting(int(flood.size())));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 4 + flood.size(), 5000);
        QVERIFY(received.endsWith(flood));
        // A flood reads on through the next gather; an interval with less than two buffers'
        // worth ends it. Then a buffer and a bit is read in two goes, and reading pauses.
        clock.advance(100);
        QVERIFY(send("x"));
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith('x'), 5000);
        QVERIFY2(notifier->isEnabled(), "a flood paused at the next gather");
        clock.advance(100);
        const QByteArray more = FloodWriter::stream(1024 + 100);
        QVERIFY(send(more));
        QVERIFY(waiting(int(more.size())));
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith(more), 5000);
        QVERIFY2(!notifier->isEnabled(), "a buffer and a bit within a gather read on as a flood");
        QVERIFY(send("y"));
        QVERIFY(waiting(1));
        QCoreApplication::processEvents();
        QVERIFY(received.endsWith(more));
        clock.advance(100);
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith('y'), 5000);

        // Two gathers without a byte end the stream: the next byte is quiet again.
        clock.advance(200);
        QVERIFY(!gather.isActive());
        QVERIFY(notifier->isEnabled());
        clock.advance(100);
        QVERIFY(send("e"));
        QTRY_VERIFY_WITH_TIMEOUT(received.endsWith('e'), 5000);
        QVERIFY(notifier->isEnabled());
        QVERIFY(!gather.isActive());
    }

    void floodIntakeKeepsUpWithAPlainReader()
    {
        // The control against a plain poll-and-read loop of the same stream, on the same
        // pair, in the same run: a ratio, so a slow or loaded machine slows both alike. Both
        // read at most 1,024 bytes per wake-up, from a line that is full when they start.
        constexpr qsizetype kTotal = 16 * 1024 * 1024;
        // Today the control takes about 0.6 of the plain reader's rate; a read that waits
        // for the next gather after a full buffer makes it a hundredth.
        constexpr double kLeastRatio = 0.15;
        QElapsedTimer wall;
        qint64 plainNs = 0;
        {
            const int fd =
                ::open(QFile::encodeName(m_pair->a).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(fd >= 0);
            const auto closeFd = qScopeGuard([fd] { ::close(fd); });
            FloodWriter flood(m_pair->b, kTotal);
            QVERIFY(flood.ok());
            while (flood.timesFull() == 0)
                QThread::usleep(100);
            wall.start();
            qsizetype got = 0;
            char buffer[1024];
            while (got < kTotal) {
                pollfd readable{fd, POLLIN, 0};
                if (::poll(&readable, 1, 10000) <= 0)
                    break;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    got += n;
            }
            plainNs = std::max<qint64>(1, wall.nsecsElapsed());
            QCOMPARE(got, kTotal);
        }

        const auto map = pairMap();
        platform::QtSerialPort port(*map);
        QVERIFY(!port.SetIsOpen(true));
        // The loop runs as the program's does (QTRY_ would sleep between its looks).
        QEventLoop loop;
        QByteArray received;
        port.SetPortEventHandler([&] {
            if (port.EventCode() == kReceive)
                received += port.ReadInput().value;
            if (received.size() >= kTotal)
                loop.quit();
        });
        FloodWriter flood(m_pair->b, kTotal);
        QVERIFY(flood.ok());
        while (flood.timesFull() == 0)
            QThread::usleep(100);
        wall.start();
        // Past this the ratio is below its least already: no need to wait for the rest.
        QTimer::singleShot(int(std::max<qint64>(1, plainNs / 1000000) * 1.5 / kLeastRatio), &loop,
                           &QEventLoop::quit);
        loop.exec();
        const qint64 controlNs = std::max<qint64>(1, wall.nsecsElapsed());
        const double ratio =
            double(plainNs) / double(controlNs) * double(received.size()) / double(kTotal);
        qInfo("intake: the control takes %.2f of a plain reader's rate (%.0f ms against %.0f)",
              ratio, double(controlNs) / 1e6, double(plainNs) / 1e6);
        QVERIFY2(ratio > kLeastRatio, qPrintable(QString::number(ratio)));
        QVERIFY(received == flood.bytes());
    }

    void locksUnderTheDevicesOwnName()
    {
        // Opened through a link, the port is locked as the device itself: the name minicom and
        // ser2net look for ("LCK..3" for /dev/pts/3), and the library's ("LCK..pts_3").
        const auto map = pairMap();
        const QString device = QFileInfo(m_pair->a).canonicalFilePath();
        const QString folder = m_dir->filePath("lock");
        QVERIFY(QDir().mkpath(folder));
        platform::QtSerialPort control(*map, {folder});
        QVERIFY(!control.SetIsOpen(true));
        const QString uucp = folder + "/LCK.." + QFileInfo(device).fileName();
        const QString library = platform::PortUse::libraryLockFile(device);
        QCOMPARE(QFileInfo(library).fileName(), "LCK.." + device.mid(5).replace('/', '_'));
        for (const QString& lock : {uucp, library}) {
            const platform::PortUse::Lock read = platform::PortUse::readLock(lock);
            QVERIFY2(read.state == platform::PortUse::LockState::Held, qPrintable(lock));
            QCOMPARE(read.pid, qint64(::getpid()));
        }
        // Nothing under the link's names.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System),
                 QStringList{QFileInfo(uucp).fileName()});
        QVERIFY(!QFileInfo::exists(QFileInfo(library).path() + "/LCK.." +
                                   QString(m_pair->a).replace('/', '_')));
        QVERIFY(!control.SetIsOpen(false));
        QVERIFY(!QFileInfo::exists(uucp));
        QVERIFY(!QFileInfo::exists(library));
    }

    void libraryLockThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a link to /dev/zero") << "zero";
        QTest::newRow("a folder") << "folder";
    }
    void libraryLockThatIsNoFile()
    {
        // Where the library itself will look: it would block on a FIFO for good and read
        // /dev/zero without end. The open refuses the port at once and leaves the entry be.
        QFETCH(QString, kind);
        const auto map = pairMap();
        const QString library =
            platform::PortUse::libraryLockFile(QFileInfo(m_pair->a).canonicalFilePath());
        const QByteArray name = QFile::encodeName(library);
        auto removeEntry = qScopeGuard([&] {
            ::unlink(name.constData());
            ::rmdir(name.constData());
        });
        if (kind == "fifo")
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        else if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", library));
        else
            QVERIFY(QDir().mkdir(library));
        platform::QtSerialPort control(*map, QStringList{});
        const platform::Status failure = control.SetIsOpen(true);
        QVERIFY(failure);
        QCOMPARE(failure->number, EBUSY);
        // The entry is named, as a stale lock is.
        QCOMPARE(failure->description,
                 QStringLiteral("Port is locked by %1, which is not a lock file").arg(library));
        QVERIFY(!control.IsOpen().value);
        struct stat info
        {
        };
        QCOMPARE(::lstat(name.constData(), &info), 0);
    }

    void lockFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lockAge");
        QTest::addColumn<bool>("live");
        QTest::newRow("text, live") << QByteArray("%1\n") << 0 << true;
        QTest::newRow("text padded, live") << QByteArray("     %1\n") << 0 << true;
        QTest::newRow("Qt's format, live") << QByteArray("%1\nquennet\nhost\n") << 0 << true;
        QTest::newRow("binary, live") << QByteArray("binary") << 0 << true;
        QTest::newRow("stale") << QByteArray("dead") << 0 << false;
        QTest::newRow("minicom's format, live") << QByteArray("%1 minicom root\n") << 0 << true;
        // Without a pid the serial library refuses a fresh lock and takes an old one for
        // stale: the check must say the same.
        QTest::newRow("garbage, fresh") << QByteArray("no pid here\n") << 0 << true;
        QTest::newRow("garbage, old") << QByteArray("no pid here\n") << 60 << false;
        QTest::newRow("empty, fresh") << QByteArray() << 0 << true;
        QTest::newRow("empty, old") << QByteArray() << 60 << false;
        // Cut to 32 bits these would be -1 and 0: every process, and our own group.
        QTest::newRow("beyond pid_t, -1 cut, old") << QByteArray("4294967295\n") << 60 << false;
        QTest::newRow("beyond pid_t, 0 cut, old") << QByteArray("4294967296\n") << 60 << false;
        // No program is process 0 (kill() would ask our own group): stale at once.
        QTest::newRow("pid 0, fresh") << QByteArray("         0\n") << 0 << false;
        QTest::newRow("binary 0, fresh") << QByteArray(4, '\0') << 0 << false;
        // Anyone may write to the lock folder: what is not a regular file is never read and
        // keeps the port out, and answers at once.
        QTest::newRow("a folder") << QByteArray("<folder>") << 0 << true;
        QTest::newRow("a FIFO") << QByteArray("<fifo>") << 0 << true;
        QTest::newRow("a link to /dev/zero") << QByteArray("<zero>") << 0 << true;
        QTest::newRow("a dangling link") << QByteArray("<dangling>") << 0 << true;
        // Left by a killed program an hour ago; its number now belongs to the new holder.
        QTest::newRow("pid given out again since")
            << QByteArray("%1\nquennet\nhost\n") << 3600 << false;
        QTest::newRow("binary, pid given out again") << QByteArray("binary") << 3600 << false;
        QTest::newRow("our own old lock") << QByteArray("self") << 3600 << false;
    }
    void lockFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, lockAge);
        QFETCH(bool, live);
        QProcess holder;
        holder.start("sleep", {"60"});
        QVERIFY(holder.waitForStarted());
        const qint64 pid = holder.processId();
        if (content == "binary") {
            const qint32 binary = qint32(pid);
            content = QByteArray(reinterpret_cast<const char*>(&binary), 4);
        } else if (content == "dead") {
            // No process ever gets pid_max, whereas the number of one that has ended can be
            // given out again at once on a busy machine.
            QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
            QVERIFY(pidMax.open(QIODevice::ReadOnly));
            content = pidMax.readAll().trimmed() + '\n';
        } else if (content == "self") {
            // This test has run for less than an hour: it started after such a lock.
            content = QByteArray::number(qint64(::getpid())) + '\n';
        } else {
            content.replace("%1", QByteArray::number(pid));
        }

        const auto map = pairMap();
        const QString lockDirectory = m_dir->filePath("lock");
        QVERIFY(QDir().mkpath(lockDirectory));
        platform::SerialPortSystem ports(*map, {lockDirectory});
        QVERIFY(ports.isFree(1));
        const QString lockPath =
            lockDirectory + "/" + platform::PortUse::lockFileNames(m_pair->a).first();
        const QByteArray encodedLock = QFile::encodeName(lockPath);
        if (content == "<folder>") {
            QVERIFY(QDir().mkdir(lockPath));
        } else if (content == "<fifo>") {
            QCOMPARE(::mkfifo(encodedLock.constData(), 0666), 0);
        } else if (content == "<zero>") {
            QVERIFY(QFile::link("/dev/zero", lockPath));
        } else if (content == "<dangling>") {
            QVERIFY(QFile::link(m_dir->filePath("gone"), lockPath));
        } else {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(content);
            lock.close();
            if (lockAge > 0) {
                QVERIFY(lock.open(QIODevice::ReadWrite));
                QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-lockAge),
                                         QFileDevice::FileModificationTime));
                lock.close();
            }
        }
        QCOMPARE(ports.isFree(1), !live);
        QVERIFY(ports.isFree(2));
        holder.kill();
        holder.waitForFinished();
    }

    void holdersAreToldByDeviceNotByPath_data()
    {
        // A process in a mount namespace of its own, set up by a shell script that gets the
        // program's terminal number as $1 and the test's folder as $2, then a Python holder.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("inUse");
        const QString ownDevpts = "mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && "
                                  "mount --bind /dev/pts/ptmx /dev/ptmx && ";
        // Terminals 0 to N in the private devpts; their number N is the program's, and the
        // holder keeps only that one's terminal side (its child the masters), or only its
        // master.
        const QString pairs = "import os, sys, time\n"
                              "n = int(sys.argv[1])\n"
                              "pairs = [os.openpty() for _ in range(n + 1)]\n";
        QTest::newRow("a container's own terminal of the same number: free")
            << ownDevpts
            << pairs + "if os.fork() == 0:\n"
                       "    for master, terminal in pairs: os.close(terminal)\n"
                       "    time.sleep(60)\n"
                       "os.close(pairs[n][0])\n"
                       "print(os.readlink('/proc/self/fd/%d' % pairs[n][1]), flush=True)\n"
                       "time.sleep(60)\n"
            << false;
        QTest::newRow("a container's master of the same number, and our terminal: in use")
            << "exec 3<>/dev/pts/$1; " + ownDevpts
            << pairs + "os.close(pairs[n][1])\n"
                       "print(os.readlink('/proc/self/fd/3'), flush=True)\n"
                       "time.sleep(60)\n"
            << true;
        QTest::newRow("the same devpts through a bind mount: in use")
            << QString("mkdir -p $2/pts && mount --bind /dev/pts $2/pts && ")
            << pairs.left(pairs.indexOf("pairs =")) +
                   "fd = os.open(sys.argv[2] + '/pts/' + sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                   "print(os.readlink('/proc/self/fd/%d' % fd), flush=True)\n"
                   "time.sleep(60)\n"
            << true;
    }
    void holdersAreToldByDeviceNotByPath()
    {
        QFETCH(QString, setup);
        QFETCH(QString, holder);
        QFETCH(bool, inUse);
        if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("needs root and unshare for mount namespaces");
        const QString device = QFileInfo(m_pair->a).canonicalFilePath();
        const int number = platform::PortUse::ptyIndex(device);
        QVERIFY(number >= 0);
        const auto map = pairMap();
        platform::SerialPortSystem ports(*map, {});
        QVERIFY(ports.isFree(1));

        QProcess process;
        process.start("unshare", {"--mount", "--pid", "--fork", "--kill-child", "sh", "-c",
                                  setup + "exec /usr/bin/python3 -c \"$0\" \"$@\"", holder,
                                  QString::number(number), m_dir->path()});
        auto stop = qScopeGuard([&] {
            process.kill();
            process.waitForFinished();
        });
        QVERIFY(process.waitForReadyRead(20000));
        const QString opened = QString::fromLocal8Bit(process.readLine().trimmed());
        // The holder's own name for what it holds: the very path of ours, or another one.
        if (setup.startsWith("mkdir"))
            QCOMPARE(opened, m_dir->filePath("pts/%1").arg(number));
        else
            QCOMPARE(opened, device);
        ports.refresh();
        QCOMPARE(!ports.isFree(1), inUse);
        QVERIFY(ports.isFree(2));
    }

    void openRaces_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a live lock written under the device's name") << "lock";
        QTest::newRow("the pin's link changed to another terminal") << "link";
        QTest::newRow("nothing") << "";
    }
    void openRaces()
    {
        // Between the check and the open another program takes the port, or the pin comes
        // to name another device: the open is refused, and nothing reaches either device.
        QFETCH(QString, meanwhile);
        PtyPair other(m_dir->filePath("c"), m_dir->filePath("d"));
        QVERIFY(other.start());
        const QString pin = m_dir->filePath("pin");
        QVERIFY(QFile::link(QFileInfo(m_pair->a).canonicalFilePath(), pin));
        m_profile.ports = {{"COM1", pin}};
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{});
        const QString folder = m_dir->filePath("lock");
        QVERIFY(QDir().mkpath(folder));
        platform::QtSerialPort control(map, {folder});
        QVERIFY(!control.SetDtrOn(true));

        QProcess holder;
        holder.start("sleep", {"60"});
        QVERIFY(holder.waitForStarted());
        auto stop = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        const QString device = QFileInfo(pin).canonicalFilePath();
        const QString lock = folder + "/LCK.." + QFileInfo(device).fileName();
        const QByteArray theirs =
            QByteArray::number(holder.processId()).rightJustified(10, ' ') + '\n';
        // What either terminal's line looks like from its other end.
        auto lines = [](const QString& end) {
            termios2 settings{};
            const int fd = ::open(QFile::encodeName(end).constData(), O_RDWR | O_NOCTTY);
            const bool read = fd >= 0 && ::ioctl(fd, TCGETS2, &settings) == 0;
            if (fd >= 0)
                ::close(fd);
            return read ? QByteArray(reinterpret_cast<const char*>(&settings), sizeof settings)
                        : QByteArray();
        };
        const QByteArray before[2] = {lines(m_pair->a), lines(other.a)};
        control.setBeforeOpen([&] {
            if (meanwhile == "lock") {
                QFile file(lock);
                QVERIFY(file.open(QIODevice::WriteOnly));
                QCOMPARE(file.write(theirs), theirs.size());
            } else if (meanwhile == "link") {
                QVERIFY(QFile::remove(pin));
                QVERIFY(QFile::link(QFileInfo(other.a).canonicalFilePath(), pin));
            }
        });
        const platform::Status failure = control.SetIsOpen(true);
        if (meanwhile.isEmpty()) {
            QVERIFY2(!failure, failure ? qPrintable(failure->description) : "");
            QVERIFY(!control.SetIsOpen(false));
            return;
        }
        QVERIFY(failure);
        QCOMPARE(failure->number, EBUSY);
        QVERIFY(!control.IsOpen().value);
        if (meanwhile == "lock") {
            QCOMPARE(
                failure->description,
                QStringLiteral("Port is in use by sleep (process %1)").arg(holder.processId()));
            QFile file(lock);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), theirs);
        }
        // No byte either way, no line changed.
        for (const QString& end : {m_pair->b, other.b}) {
            const int fd =
                ::open(QFile::encodeName(end).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(fd >= 0);
            char byte = 0;
            QCOMPARE(::read(fd, &byte, 1), ssize_t(-1));
            QCOMPARE(errno, EAGAIN);
            ::close(fd);
        }
        QCOMPARE(lines(m_pair->a), before[0]);
        QCOMPARE(lines(other.a), before[1]);
    }

    void lockLookupsDoNotGrowWithTheFolder()
    {
        // Anyone may fill the lock folder: a question looks up the device's few names, and
        // as many of them with 2,000 crafted names there as with none.
        QList<int> lookups;
        for (int count : {0, 2000}) {
            const QString folder = m_dir->filePath(QStringLiteral("lock%1").arg(count));
            QVERIFY(QDir().mkpath(folder));
            const QString stem = "LCK..a" + QString("_a").repeated(60);
            for (int i = 0; i < count; ++i)
                writeFile(folder + "/" + stem + QString("_%1").arg(i), {});
            // One more under the device's own name, which must still be found.
            writeFile(folder + "/" + platform::PortUse::lockFileNames(m_pair->a).first(),
                      QByteArray::number(QCoreApplication::applicationPid()) + "\n");
            platform::PortUse use({folder});
            QVERIFY(use.holder(m_pair->a));
            QVERIFY(!use.holder(m_pair->b));
            lookups.append(use.lockLookups());
        }
        QVERIFY(lookups.first() > 0);
        QCOMPARE(lookups.last(), lookups.first());
    }

    void anExclusiveHoldWithoutHolderIsNamed()
    {
        // A program killed inside its open leaves the terminal exclusive while its master
        // lives, held by nobody: the refusal says what to do about it.
        const auto map = pairMap();
        const int fd = ::open(QFile::encodeName(m_pair->a).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
        ::close(fd);
        auto release = qScopeGuard([&] {
            const int again = ::open(QFile::encodeName(m_pair->a).constData(), O_RDWR | O_NOCTTY);
            if (again >= 0) {
                ::ioctl(again, TIOCNXCL);
                ::close(again);
            }
        });
        platform::QtSerialPort control(*map, QStringList{});
        const platform::Status failure = control.SetIsOpen(true);
        QVERIFY(failure);
        QCOMPARE(failure->number, EBUSY);
        // Only root sees every process; another user cannot tell that nobody holds it.
        QCOMPARE(failure->description,
                 ::geteuid() == 0 ? QStringLiteral("Port is held exclusively, by no running "
                                                   "program: restart the program at its other end")
                                  : QStringLiteral("Port is in use"));
        QVERIFY(!control.IsOpen().value);
    }

    void thePtyMultiplexerIsNoPort()
    {
        // Each open of /dev/ptmx makes a new terminal: neither it nor a link to it is a port.
        const QString link = m_dir->filePath("by-id-ptmx");
        QVERIFY(QFile::link("/dev/ptmx", link));
        m_profile.ports = {{"COM1", "/dev/ptmx"}, {"COM2", link}, {"COM3", m_pair->a}};
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{});
        platform::SerialPortSystem ports(map, {});
        const QList<bool> exists{ports.exists(1), ports.exists(2), ports.exists(3)};
        QCOMPARE(exists, (QList<bool>{false, false, true}));
        QVERIFY(!ports.isFree(1) && !ports.isFree(2));
        for (qint16 number : {1, 2}) {
            platform::QtSerialPort control(map, QStringList{});
            QVERIFY(!control.SetPortNumber(number));
            const platform::Status failure = control.SetIsOpen(true);
            QVERIFY(failure);
            QCOMPARE(failure->number, ENOTTY);
            QVERIFY(!control.IsOpen().value);
        }
    }

    void openByAnotherProcess()
    {
        // A character device that is not a pseudo-terminal: a node of our own for /dev/full,
        // which no program keeps open (a holder of /dev/full itself holds this device too).
        const QString node = m_dir->filePath("serial0");
        if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            QSKIP("cannot make a device node here (needs root and a filesystem without nodev)");
        m_profile.ports = {{"COM1", node}};
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{});
        platform::SerialPortSystem ports(map, {});
        QVERIFY(ports.exists(1));
        QVERIFY(ports.isFree(1));

        QProcess holder;
        holder.setStandardInputFile(node);
        holder.start("sleep", {"60"});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!ports.isFree(1), 5000);
        holder.kill();
        holder.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(ports.isFree(1), 5000);
    }

    void onlyCharacterDevicesExist()
    {
        const QString fifo = m_dir->filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        const QString file = m_dir->filePath("file");
        QFile regular(file);
        QVERIFY(regular.open(QIODevice::WriteOnly));
        regular.close();

        m_profile.ports = {
            {"COM1", m_pair->a}, {"COM2", fifo}, {"COM3", file}, {"COM4", m_dir->filePath("none")}};
        platform::PortMap map(m_profile, "Ostrel.ini", Devices{});
        platform::SerialPortSystem ports(map, {});
        const QList<bool> exists{ports.exists(1), ports.exists(2), ports.exists(3), ports.exists(4),
                                 ports.exists(5)};
        QCOMPARE(exists, (QList<bool>{true, false, false, false, false}));
        const QList<bool> free{ports.isFree(1), ports.isFree(2), ports.isFree(3), ports.isFree(4)};
        QCOMPARE(free, (QList<bool>{true, false, false, false}));
        QVERIFY(ports.describe(1).startsWith(m_pair->a));
        QVERIFY(ports.describe(5).isEmpty());
    }

    void pacedStreamArrivesWholeAndInOrder_data()
    {
        QTest::addColumn<int>("pauseUs");
        QTest::addColumn<int>("frames");
        // 11-byte frames: as fast as a write goes, about 11,520 and about 1,440 bytes a
        // second, and slower than reading pauses for.
        QTest::newRow("back to back") << 0 << 2000;
        QTest::newRow("11,520 B/s") << 950 << 1000;
        QTest::newRow("1,440 B/s") << 7600 << 150;
        QTest::newRow("a frame every 30 ms") << 30000 << 30;
    }

    void pacedStreamArrivesWholeAndInOrder()
    {
        // While frames keep coming, reading pauses between gathers: every byte still
        // arrives in order, the last frames of the stream too, no event holds more than the
        // receive buffer, and a lone reply after the stream is read as well.
        QFETCH(int, pauseUs);
        QFETCH(int, frames);
        constexpr qint16 kBound = 1024;
        const auto map = pairMap();
        platform::QtSerialPort control(*map);
        QVERIFY(!control.SetPortNumber(1));
        QVERIFY(!control.SetReceiveBufferSize(kBound));
        QVERIFY(!control.SetIsOpen(true));
        QByteArray received;
        qsizetype largestRead = 0;
        control.SetPortEventHandler([&] {
            if (control.EventCode() != kReceive)
                return;
            const platform::Reading<QByteArray> input = control.ReadInput();
            QVERIFY(input.ok());
            largestRead = std::max(largestRead, input.value.size());
            received += input.value;
        });

        const QByteArray stream = FloodWriter::stream(11 * frames);
        {
            FloodWriter writer(m_pair->b, stream, 11, std::chrono::microseconds(pauseUs));
            QVERIFY(writer.ok());
            QTRY_VERIFY_WITH_TIMEOUT(writer.done() && received.size() >= stream.size(), 60000);
        }
        QCOMPARE(received.size(), stream.size());
        QVERIFY(received == stream);
        QVERIFY2(largestRead <= kBound, qPrintable(QString::number(largestRead)));

        const QByteArray reply = QByteArray::fromHex("FEFEE05203FD");
        const int other = ::open(QFile::encodeName(m_pair->b).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QCOMPARE(::write(other, reply.constData(), size_t(reply.size())), ssize_t(reply.size()));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), stream.size() + reply.size(), 10000);
        ::close(other);
        QVERIFY(received.endsWith(reply));
    }

    void counterEvents_data()
    {
        using C = platform::QtSerialPort::Counters;
        QTest::addColumn<C>("before");
        QTest::addColumn<C>("after");
        QTest::addColumn<QList<qint16>>("events");
        C zero;
        C all{1, 1, 1, 1, 1, 1, 1, 1, 1};
        QTest::newRow("nothing") << zero << zero << QList<qint16>{};
        QTest::newRow("everything once")
            << zero << all << QList<qint16>{3, 4, 5, 6, 1001, 1004, 1006, 1008, 1009};
        C frames = zero;
        frames.frame = 7;
        QTest::newRow("many frames, one event") << zero << frames << QList<qint16>{1004};
        C overrun = all;
        overrun.overrun = 2;
        overrun.bufferOverrun = 5;
        QTest::newRow("only the ones that rose") << all << overrun << QList<qint16>{1006, 1008};
        // A counter that falls (a driver that started counting again) raised nothing.
        QTest::newRow("all fall") << all << zero << QList<qint16>{};
        C mixed = overrun;
        mixed.cts = 0;
        mixed.frame = 0;
        mixed.parity = 3;
        QTest::newRow("some fall, one rises") << overrun << mixed << QList<qint16>{1009};
    }
    void counterEvents()
    {
        using C = platform::QtSerialPort::Counters;
        QFETCH(C, before);
        QFETCH(C, after);
        QFETCH(QList<qint16>, events);
        QCOMPARE(platform::QtSerialPort::counterEvents(before, after), events);
    }
};

QTEST_GUILESS_MAIN(TestQtSerialPort)
#include "tst_qtserialport.moc"
