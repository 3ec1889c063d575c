// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on real serial drivers, run inside the rig's virtual machine
// (tools/qemu-rig): COM1 is a 16550 on a telnet socket of the host, COM2 a 16550 on a
// virtual radio's pseudo-terminal, COM3 a USB FTDI adapter on a second virtual radio; the
// other thirteen numbers are pinned to paths that do not exist. What needs the host (a
// break on the line, a flood, an unplug, the speed of a radio's line) is asked for on the
// rig's control port, one line out, one line back.
#include "comms/gmCommsModule.h"
#include "platform/profile/IniProfile.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "support/FakeClock.h"
#include "support/FakeMessageBoxes.h"
#include "support/OpenWatch.h"
#include "ui/LogTextBox.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

/// The line of `/proc/tty/driver/serial` for ttyS<n>.
QString uartLine(int n)
{
    QFile file(QStringLiteral("/proc/tty/driver/serial"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString prefix = QStringLiteral("%1:").arg(n);
    for (const QString& line : QString::fromLatin1(file.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            return line;
    return {};
}

/// A count of that line ("rx", "bo" ...).
qint64 uartCount(int n, const QString& name)
{
    const QRegularExpression field(QStringLiteral("\\b%1:(\\d+)").arg(name));
    const QRegularExpressionMatch match = field.match(uartLine(n));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

/// The standard rate QEMU gives a host terminal for a line speed.
int hostRate(int speed)
{
    static const int kRates[] = {50,   75,   110,  134,  150,   200,   300,   600,    1200,
                                 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    const int scaled = speed * 10 / 11;
    for (const int rate : kRates)
        if (scaled <= rate)
            return rate;
    return 115200;
}

constexpr const char* kReply = "FE FE E0 52 03 00 40 07 14 00 FD\r\n";

} // namespace

class TestRealDrivers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listingOpensNoOtherPort();
    void exchange_data();
    void exchange();
    void speeds_data();
    void speeds();
    void modemLinesWhileOpen();
    void breaksAreEventsNotBytes();
    void heldByAnotherProgram_data();
    void heldByAnotherProgram();
    void overflowAfterTheBytesBeforeIt();
    void unplugWhileOpen();
    void replugWhileStillHeld();

private:
    QString ask(const QString& request);
    bool pick(int number);
    void clearLog();
    void sendAndCompare();
    QString log() const { return m_log->text(); }

    int m_control = -1;
    QTemporaryDir m_dir;
    FakeMessageBoxes m_boxes;
    FakeClock m_clock;
    std::unique_ptr<platform::IniProfile> m_profile;
    std::unique_ptr<platform::PortMap> m_map;
    std::unique_ptr<platform::SerialPortSystem> m_ports;
    std::unique_ptr<platform::QtSerialPort> m_port;
    std::unique_ptr<frmMain> m_form;
    LogTextBox* m_log = nullptr;
};

QString TestRealDrivers::ask(const QString& request)
{
    const QByteArray line = request.toUtf8() + '\n';
    if (::write(m_control, line.constData(), size_t(line.size())) != line.size())
        return QStringLiteral("err write");
    QByteArray answer;
    char byte = 0;
    while (::read(m_control, &byte, 1) == 1 && byte != '\n')
        answer.append(byte);
    return QString::fromUtf8(answer);
}

bool TestRealDrivers::pick(int number)
{
    auto* list = m_form->findChild<QComboBox*>(QStringLiteral("cboPort"));
    QMetaObject::invokeMethod(m_form.get(), "onPortListOpening");
    // The ports other than the open one follow once the look at their holders ends: wait
    // for that look, then let its word reach the list.
    m_ports->isFree(qint16(number));
    QCoreApplication::processEvents();
    const int index = list->findText(QString::number(number));
    if (index < 0)
        return false;
    list->setCurrentIndex(index);
    QMetaObject::invokeMethod(m_form.get(), "cboPort_Click");
    return m_port->IsOpen().value && m_port->PortNumber().value == number;
}

void TestRealDrivers::clearLog()
{
    m_form->findChild<QPushButton*>(QStringLiteral("cmdClearText"))->click();
    QCOMPARE(log(), QString());
}

void TestRealDrivers::initTestCase()
{
    const QByteArray control = qgetenv("RIG_CONTROL");
    if (control.isEmpty())
        QSKIP("runs inside the rig's virtual machine (tools/qemu-rig)");
    m_control = ::open(control.constData(), O_RDWR | O_NOCTTY);
    QVERIFY2(m_control >= 0, control.constData());
    QCOMPARE(ask(QStringLiteral("hello")), QStringLiteral("ok"));

    // All sixteen numbers pinned: the console's ttyS0 is never offered.
    QString ini = QStringLiteral("[Ports]\r\nCOM1=/dev/ttyS1\r\nCOM2=/dev/ttyS2\r\nCOM3=%1\r\n")
                      .arg(QString::fromLocal8Bit(qgetenv("RIG_FTDI")));
    for (int n = 4; n <= 16; ++n)
        ini += QStringLiteral("COM%1=%2/absent%1\r\n").arg(n).arg(m_dir.path());
    QFile file(m_dir.filePath(QStringLiteral("Ostrel.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini.toLatin1());
    file.close();

    gmOstrelGlobal::useMessageBoxes(&m_boxes);
    m_profile = std::make_unique<platform::IniProfile>();
    m_map = std::make_unique<platform::PortMap>(*m_profile,
                                                m_dir.filePath(QStringLiteral("Ostrel.ini")));
    m_ports = std::make_unique<platform::SerialPortSystem>(*m_map);
    gmCommsModule::usePortSystem(m_ports.get());
    m_port = std::make_unique<platform::QtSerialPort>(*m_map);
    // The cable watch on a clock that stands still: the machine is slow under emulation,
    // and the watch is tested elsewhere.
    m_form = std::make_unique<frmMain>(*m_port, *m_profile, m_dir.path(), nullptr, m_clock);
    m_form->Load();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_boxes.texts(), QStringList());
    QVERIFY(m_port->IsOpen().value);
    m_log = m_form->findChild<LogTextBox*>(QStringLiteral("txtDataReceived"));
    QVERIFY(m_log);
}

void TestRealDrivers::cleanupTestCase()
{
    if (m_form)
        m_form->close();
    m_form.reset();
    gmCommsModule::usePortSystem(nullptr);
    gmOstrelGlobal::useMessageBoxes(nullptr);
    if (m_control >= 0)
        ::close(m_control);
}

void TestRealDrivers::listingOpensNoOtherPort()
{
    // Filling the port list and opening it again and again opens none of the guest's
    // ports but the window's own: an open raises DTR and RTS, and ttyS0 is the console.
    OpenWatch watch;
    QVERIFY(watch.isValid());
    const QString own =
        QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(m_port->handle())).symLinkTarget();
    QVERIFY2(own.startsWith(QLatin1String("/dev/tty")), qPrintable(own));
    QStringList watched;
    const QDir dev(QStringLiteral("/dev"));
    for (const QString& name :
         dev.entryList({QStringLiteral("ttyS*"), QStringLiteral("ttyUSB*")}, QDir::System)) {
        QVERIFY(watch.watch(dev.filePath(name)));
        watched.append(name);
    }
    QVERIFY2(watched.contains(QStringLiteral("ttyS3")), qPrintable(watched.join(u' ')));
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(m_form.get(), "onPortListOpening");
    platform::PortMap fresh(*m_profile, m_dir.filePath(QStringLiteral("Ostrel.ini")));
    QVERIFY(!fresh.device(1).isEmpty());
    QStringList others = watch.opened();
    others.removeAll(own);
    QVERIFY2(others.isEmpty(), qPrintable(QStringLiteral("opened: ") + others.join(u' ')));
    QCOMPARE(m_boxes.texts(), QStringList());
}

void TestRealDrivers::exchange_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("8250") << 2;
    QTest::newRow("FTDI") << 3;
}

void TestRealDrivers::exchange()
{
    QFETCH(int, number);
    QVERIFY(pick(number));
    clearLog();
    sendAndCompare();
}

void TestRealDrivers::speeds_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("speed");
    for (const char* speed : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400"})
        QTest::addRow("uart %s", speed)
            << 2 << QStringLiteral("uart") << QString::fromLatin1(speed);
    // An FTDI chip makes nothing below 183 bit/s: the driver takes 110 and sends the chip a
    // divisor that wraps (QEMU then runs the line at about 300).
    for (const char* speed : {"300", "600", "1200", "2400", "4800", "9600", "14400"})
        QTest::addRow("ftdi %s", speed)
            << 3 << QStringLiteral("ftdi") << QString::fromLatin1(speed);
}

void TestRealDrivers::speeds()
{
    // The speed picked reaches the chip: QEMU sets the radio's terminal from what the
    // driver wrote to it.
    QFETCH(int, number);
    QFETCH(QString, radio);
    QFETCH(QString, speed);
    QVERIFY(pick(number));
    auto* list = m_form->findChild<QComboBox*>(QStringLiteral("cboSpeed"));
    list->setCurrentIndex(list->findText(speed));
    QMetaObject::invokeMethod(m_form.get(), "cboSpeed_Click");
    QCOMPARE(m_port->LineSettings().value, speed + QStringLiteral(",n,8,1"));
    QTRY_COMPARE_WITH_TIMEOUT(ask(QStringLiteral("speed ") + radio),
                              QStringLiteral("ok %1").arg(hostRate(speed.toInt())), 30000);
    QCOMPARE(m_boxes.texts(), QStringList());
}

void TestRealDrivers::modemLinesWhileOpen()
{
    QVERIFY(pick(2));
    QVERIFY2(uartLine(2).contains(QStringLiteral("RTS")), qPrintable(uartLine(2)));
    QVERIFY2(uartLine(2).contains(QStringLiteral("DTR")), qPrintable(uartLine(2)));
    QVERIFY(pick(1));
    QVERIFY2(!uartLine(2).contains(QStringLiteral("RTS")), qPrintable(uartLine(2)));
    QVERIFY2(!uartLine(2).contains(QStringLiteral("DTR")), qPrintable(uartLine(2)));
    QVERIFY2(uartLine(1).contains(QStringLiteral("DTR")), qPrintable(uartLine(1)));
}

void TestRealDrivers::breaksAreEventsNotBytes()
{
    QVERIFY(pick(1));
    clearLog();
    // A break on the idle line: its line, no 00.
    QCOMPARE(ask(QStringLiteral("break")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Break Received\r\n"), 30000);
    // Inside a frame: the frame's bytes on both sides intact.
    QCOMPARE(ask(QStringLiteral("send FEFEE052")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Break Received\r\nFE FE E0 52 "), 30000);
    QCOMPARE(ask(QStringLiteral("break")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(
        log(), QStringLiteral("Break Received\r\nFE FE E0 52 Break Received\r\n"), 30000);
    QCOMPARE(ask(QStringLiteral("send 03FD")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(log(),
                              QStringLiteral("Break Received\r\nFE FE E0 52 Break Received\r\n"
                                             "03 FD\r\n"),
                              30000);
    // Real NULs and 0xFF bytes (the break's and the marks' bytes) are data.
    clearLog();
    QCOMPARE(ask(QStringLiteral("send FE00FF0000FFFF00FD")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("FE 00 FF 00 00 FF FF 00 FD\r\n"), 30000);
    QCOMPARE(m_boxes.texts(), QStringList());
}

void TestRealDrivers::heldByAnotherProgram_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("live lock") << QStringLiteral("lock");
    QTest::newRow("TIOCEXCL") << QStringLiteral("exclusive");
    QTest::newRow("cat") << QStringLiteral("cat");
}

void TestRealDrivers::heldByAnotherProgram()
{
    QFETCH(QString, how);
    QVERIFY(pick(2));
    QProcess holder;
    const QString python =
        QStringLiteral("import fcntl, os, sys, termios\n"
                       "fd = os.open('/dev/ttyS1', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                       "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                       "print('held', flush=True)\n"
                       "sys.stdin.read()\n");
    QString lock;
    if (how == QLatin1String("cat")) {
        holder.start(QStringLiteral("cat"), {QStringLiteral("/dev/ttyS1")});
        QVERIFY(holder.waitForStarted());
        // Held once cat has it open.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(holder.processId());
        QTRY_VERIFY_WITH_TIMEOUT(
            QProcess::execute(
                QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("ls -l %1 | grep -q ttyS1").arg(fds)}) == 0,
            30000);
    } else if (how == QLatin1String("exclusive")) {
        holder.start(QStringLiteral("python3"), {QStringLiteral("-c"), python});
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    } else {
        holder.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
        QVERIFY(holder.waitForStarted());
        lock = QStringLiteral("/run/lock/LCK..ttyS1");
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("%1\n").arg(holder.processId(), 10).toLatin1());
    }
    QVERIFY(!pick(1));
    QCOMPARE(m_port->PortNumber().value, qint16(2));
    QVERIFY(m_port->IsOpen().value);
    m_boxes.shown.clear();
    QVERIFY(!gmCommsModule::ChangePort(QStringLiteral("1"), *m_port));
    QVERIFY2(m_boxes.texts().join(QLatin1Char('|')).contains(QStringLiteral("Port is in use")),
             qPrintable(m_boxes.texts().join(QLatin1Char('|'))));
    QCOMPARE(m_port->PortNumber().value, qint16(2));
    QVERIFY(m_port->IsOpen().value);
    m_boxes.shown.clear();
    holder.kill();
    holder.waitForFinished();
    if (!lock.isEmpty())
        QFile::remove(lock);
    // Let go, the port opens again.
    QVERIFY(pick(1));
}

void TestRealDrivers::overflowAfterTheBytesBeforeIt()
{
    // The window does not read while the host floods the UART: the kernel keeps what it
    // can and counts the rest as lost. The loss is logged after what was kept.
    QVERIFY(pick(1));
    clearLog();
    const qint64 lostBefore = uartCount(1, QStringLiteral("bo"));
    const qint64 rxBefore = uartCount(1, QStringLiteral("rx"));
    // The kernel keeps about 1.3 MB of a UART's input while nobody reads it.
    constexpr qint64 kFlood = 2 * 1024 * 1024;
    QCOMPARE(ask(QStringLiteral("flood %1").arg(kFlood)), QStringLiteral("ok"));
    // Without the event loop: the UART's own count says when all of it came.
    while (uartCount(1, QStringLiteral("rx")) < rxBefore + kFlood)
        ::usleep(20000);
    QVERIFY2(uartCount(1, QStringLiteral("bo")) > lostBefore, qPrintable(uartLine(1)));
    qInfo("%s", qPrintable(uartLine(1)));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Receive Buffer Overflow")), 120000);
    // Nothing of the flood after the line.
    QCOMPARE(ask(QStringLiteral("send FEFD")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(log().endsWith(QStringLiteral("FD\r\n")), 30000);
    QVERIFY2(log().endsWith(QStringLiteral("11 Receive Buffer Overflow\r\nFE FD\r\n")),
             qPrintable(log().right(200)));
    QCOMPARE(m_boxes.texts(), QStringList());
}

void TestRealDrivers::unplugWhileOpen()
{
    QVERIFY(pick(3));
    const QString device = QString::fromLocal8Bit(qgetenv("RIG_FTDI"));
    clearLog();
    QCOMPARE(ask(QStringLiteral("unplug")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Device Removed\r\n"), 30000);
    QVERIFY(!m_port->IsOpen().value);
    QCOMPARE(m_port->handle(), -1);
    QCOMPARE(m_boxes.texts(), QStringList());
    // The window still answers, and a pick after the replug opens the adapter again.
    clearLog();
    QCOMPARE(ask(QStringLiteral("replug")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(device), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(pick(3), 30000);
    sendAndCompare();
}

void TestRealDrivers::replugWhileStillHeld()
{
    // The window is busy through the unplug and the replug, so the old device is still
    // held and the adapter comes back under another name; the by-id pin follows it.
    const QString device = QString::fromLocal8Bit(qgetenv("RIG_FTDI"));
    if (!device.startsWith(QLatin1String("/dev/serial/by-id/")))
        QSKIP("no udev in the guest, so no by-id link");
    QVERIFY(pick(3));
    const QString before = QFileInfo(device).canonicalFilePath();
    clearLog();
    QCOMPARE(ask(QStringLiteral("unplug")), QStringLiteral("ok"));
    QCOMPARE(ask(QStringLiteral("replug")), QStringLiteral("ok"));
    while (!QFileInfo::exists(device) || QFileInfo(device).canonicalFilePath() == before)
        ::usleep(20000);
    QVERIFY2(QFileInfo(device).canonicalFilePath() != before, qPrintable(before));
    QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Device Removed\r\n"), 30000);
    QVERIFY(pick(3));
    QCOMPARE(QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(m_port->handle())).symLinkTarget(),
             QFileInfo(device).canonicalFilePath());
    clearLog();
    sendAndCompare();
}

void TestRealDrivers::sendAndCompare()
{
    m_form->findChild<QLineEdit*>(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    m_form->findChild<QPushButton*>(QStringLiteral("cbSendCommand"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(log(), QString::fromLatin1(kReply), 60000);
    QCOMPARE(m_boxes.texts(), QStringList());
}

QTEST_MAIN(TestRealDrivers)
#include "tst_realdrivers.moc"
