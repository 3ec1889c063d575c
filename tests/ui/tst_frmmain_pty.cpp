// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on the real serial control, with COM1 pinned to one end of a socat
// pseudo-terminal pair; the test holds the other end.
#include "comms/gmCommsModule.h"
#include "comms/gmCommsTxt.h"
#include "platform/profile/IniProfile.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/QtSerialPort.h"
#include "platform/serial/SerialPortSystem.h"
#include "support/FakeClock.h"
#include "support/FakeMessageBoxes.h"
#include "support/FloodWriter.h"
#include "support/PtyPair.h"
#include "ui/LogTextBox.h"
#include "ui/frmMain.h"
#include "ui/gmOstrelGlobal.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// A pseudo-terminal of the test's own; with `locked`, its other end cannot be opened (EIO).
struct OwnPty
{
    explicit OwnPty(bool locked)
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || (!locked && ::unlockpt(master) != 0))
            return;
        if (const char* name = ::ptsname(master))
            device = QString::fromLocal8Bit(name);
    }
    ~OwnPty()
    {
        if (master >= 0)
            ::close(master);
    }
    OwnPty(const OwnPty&) = delete;
    OwnPty& operator=(const OwnPty&) = delete;

    QByteArray readAvailable() const
    {
        QByteArray bytes;
        char chunk[256];
        ssize_t n = 0;
        while ((n = ::read(master, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, qsizetype(n));
        return bytes;
    }

    int master = -1;
    QString device;
};

} // namespace

class TestFrmMainPty : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exchangeOverAPseudoTerminal();
    void floodWhileTheWindowIsBusy();
    void broadcastsThenAReply_data();
    void broadcastsThenAReply();
    void refusedSwitchKeepsTheOpenPort_data();
    void refusedSwitchKeepsTheOpenPort();

private:
    QTemporaryDir m_dir;
    PtyPair m_pair{m_dir.filePath(QStringLiteral("com1")), m_dir.filePath(QStringLiteral("radio"))};
    FakeMessageBoxes m_boxes;
};

void TestFrmMainPty::init()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(m_pair.start());

    QFile ini(m_dir.filePath(QStringLiteral("Ostrel.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Ports]\r\nCOM1=%1\r\n")
                  .arg(QFileInfo(m_dir.filePath(QStringLiteral("com1"))).canonicalFilePath())
                  .toLocal8Bit());
    ini.close();

    gmOstrelGlobal::useMessageBoxes(&m_boxes);
}

void TestFrmMainPty::cleanup()
{
    gmCommsModule::usePortSystem(nullptr);
    gmOstrelGlobal::useMessageBoxes(nullptr);
    m_pair.stop();
}

void TestFrmMainPty::exchangeOverAPseudoTerminal()
{
    platform::IniProfile profile;
    const QString iniPath = m_dir.filePath(QStringLiteral("Ostrel.ini"));
    platform::PortMap map(profile, iniPath);
    platform::SerialPortSystem ports(map);
    gmCommsModule::usePortSystem(&ports);
    platform::QtSerialPort port(map);

    QSerialPort radio;
    radio.setPortName(QFileInfo(m_dir.filePath(QStringLiteral("radio"))).canonicalFilePath());
    QVERIFY2(radio.open(QIODevice::ReadWrite), qPrintable(radio.errorString()));

    // The cable watch on a clock that stands still: a machine under load may take longer
    // than its second to pass the reply on; the watch itself is tested on a fake port.
    FakeClock clock;
    auto form = std::make_unique<frmMain>(port, profile, m_dir.path(), nullptr, clock);
    form->Load();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(m_boxes.texts(), QStringList());
    QCOMPARE(form->findChild<QComboBox*>(QStringLiteral("cboPort"))->currentText(),
             QStringLiteral("1"));
    QVERIFY(port.IsOpen().value);

    QCOMPARE(clock.timers.size(), 2);
    const FakeClock::FakeTimer* watch = clock.timers.at(1); // made after the frame check
    form->findChild<QLineEdit*>(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    form->findChild<QPushButton*>(QStringLiteral("cbSendCommand"))->click();
    QVERIFY(watch->isActive());
    QByteArray received;
    QTRY_VERIFY((received += radio.readAll()).size() >= 6);
    QCOMPARE(received, QByteArray::fromHex("FEFE52E003FD"));

    auto* log = form->findChild<LogTextBox*>(QStringLiteral("txtDataReceived"));
    radio.write(QByteArray::fromHex("FEFEE0"));
    QVERIFY(radio.waitForBytesWritten(30000));
    QTRY_COMPARE(log->text(), QStringLiteral("FE FE E0 "));
    QVERIFY(!watch->isActive());
    radio.write(QByteArray::fromHex("5203FD"));
    QVERIFY(radio.waitForBytesWritten(30000));
    QTRY_COMPARE(log->text(), QStringLiteral("FE FE E0 52 03 FD\r\n"));
    QVERIFY(m_boxes.shown.isEmpty());

    // The other end goes away with socat, and the window's end of the pair hangs up.
    radio.close();
    QVERIFY(m_pair.stop());
    QTRY_COMPARE(log->text(), QStringLiteral("FE FE E0 52 03 FD\r\nDevice Removed\r\n"));

    // Nothing keeps polling the dead device.
    const double before = CpuSeconds();
    QTest::qWait(1000);
    QVERIFY2(CpuSeconds() - before < 0.2, qPrintable(QString::number(CpuSeconds() - before)));
    QCOMPARE(log->text(), QStringLiteral("FE FE E0 52 03 FD\r\nDevice Removed\r\n"));

    form->close();
    QVERIFY(!port.IsOpen().value);
}

void TestFrmMainPty::floodWhileTheWindowIsBusy()
{
    // The radio sends without pause; twice the port's handler is held up before the window
    // sees the event, with the event loop running as under a message box opened there,
    // until the line is full. No box comes from what arrives, and the log's end is exactly
    // what was sent.
    constexpr qsizetype kTotal = 2 * 1024 * 1024;
    FloodWriter* radio = nullptr;
    int holds = 0;
    const auto hold = [&] {
        if (!radio || holds >= 2 || radio->written() < holds * kTotal / 2)
            return;
        ++holds;
        const int full = radio->timesFull();
        QEventLoop loop;
        QElapsedTimer held;
        held.start();
        while (radio->timesFull() < full + 3 && radio->written() < kTotal && held.elapsed() < 60000)
            loop.processEvents(QEventLoop::AllEvents, 10);
    };
    class HeldPort : public platform::QtSerialPort
    {
    public:
        HeldPort(const platform::PortMap& map, std::function<void()> hold)
            : QtSerialPort(map), m_hold(std::move(hold))
        {}
        void SetPortEventHandler(std::function<void()> handler) override
        {
            if (!handler)
                return QtSerialPort::SetPortEventHandler({});
            QtSerialPort::SetPortEventHandler([this, handler] {
                if (EventCode() == platform::PortEventCode::kReceive)
                    m_hold();
                handler();
            });
        }

    private:
        std::function<void()> m_hold;
    };

    platform::IniProfile profile;
    platform::PortMap map(profile, m_dir.filePath(QStringLiteral("Ostrel.ini")));
    platform::SerialPortSystem ports(map);
    gmCommsModule::usePortSystem(&ports);
    HeldPort port(map, hold);
    auto form = std::make_unique<frmMain>(port, profile, m_dir.path());
    form->Load();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(port.IsOpen().value);
    auto* log = form->findChild<LogTextBox*>(QStringLiteral("txtDataReceived"));

    FloodWriter writer(QFileInfo(m_dir.filePath(QStringLiteral("radio"))).canonicalFilePath(),
                       kTotal);
    QVERIFY(writer.ok());
    radio = &writer;
    const QString sent = gmCommsTxt::BytesToHex(FloodWriter::stream(kTotal), true);
    QTRY_VERIFY_WITH_TIMEOUT(writer.written() == kTotal && holds == 2 &&
                                 log->text().size() > 60000 && sent.endsWith(log->text()),
                             120000);
    QCOMPARE(m_boxes.texts(), QStringList());
    form->close();
}

void TestFrmMainPty::broadcastsThenAReply_data()
{
    QTest::addColumn<int>("pauseUs");
    QTest::addColumn<int>("frames");
    // 11-byte broadcasts at about 11,520 and 1,440 bytes a second: enough to pass the log's
    // cap at the faster rate, so gathered appends meet the cut too.
    QTest::newRow("11,520 B/s") << 950 << 7000;
    QTest::newRow("1,440 B/s") << 7600 << 200;
}

void TestFrmMainPty::broadcastsThenAReply()
{
    // The radio broadcasts frame by frame, which the window gathers into fewer appends and
    // paints less often; then a lone reply on the quiet line. The log is exactly what was
    // sent, cut where the cap cuts it, the reply last.
    QFETCH(int, pauseUs);
    QFETCH(int, frames);
    platform::IniProfile profile;
    platform::PortMap map(profile, m_dir.filePath(QStringLiteral("Ostrel.ini")));
    platform::SerialPortSystem ports(map);
    gmCommsModule::usePortSystem(&ports);
    platform::QtSerialPort port(map);
    auto form = std::make_unique<frmMain>(port, profile, m_dir.path());
    form->Load();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(port.IsOpen().value);
    auto* log = form->findChild<LogTextBox*>(QStringLiteral("txtDataReceived"));

    QByteArray stream;
    for (int i = 0; i < frames; ++i)
        stream += QByteArray::fromHex("FEFE005200") + QByteArray::number(10'000 + i) +
                  QByteArray(1, '\xFD');
    const QString radio = QFileInfo(m_dir.filePath(QStringLiteral("radio"))).canonicalFilePath();
    const QString sent = gmCommsTxt::BytesToHex(stream, true);
    {
        FloodWriter writer(radio, stream, 11, std::chrono::microseconds(pauseUs));
        QVERIFY(writer.ok());
        QTRY_VERIFY_WITH_TIMEOUT(writer.done() && log->text().endsWith(sent.right(200)), 60000);
    }
    const QString logged = log->text();
    QVERIFY(sent.endsWith(logged));
    if (sent.size() <= 65536)
        QCOMPARE(logged, sent);
    else
        QVERIFY2(logged.size() >= 64536 && logged.size() <= 65536,
                 qPrintable(QString::number(logged.size())));

    const QByteArray reply = QByteArray::fromHex("FEFEE05203004007140000FD");
    FloodWriter answer(radio, reply, reply.size(), std::chrono::microseconds(0));
    QVERIFY(answer.ok());
    const QString replyText = gmCommsTxt::BytesToHex(reply, true);
    QTRY_VERIFY_WITH_TIMEOUT(log->text().endsWith(replyText), 10000);
    QVERIFY((sent + replyText).endsWith(log->text()));
    QCOMPARE(m_boxes.texts(), QStringList());
    form->close();
}

void TestFrmMainPty::refusedSwitchKeepsTheOpenPort_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");
    QTest::newRow("port 3 cannot be opened")
        << "locked"
        << "Unable to change to port COM3:\r\n\r\n 5  Input/output error";
    QTest::newRow("port 3 gone") << "gone"
                                 << "Unable to change to port COM3:\r\n\r\nPort does not exist";
}

void TestFrmMainPty::refusedSwitchKeepsTheOpenPort()
{
    // Ports 1, 3 and 16 (the others pinned to nothing), 16 stored and open; then the
    // operator picks 3, which the switch refuses.
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    m_boxes.clear();
    OwnPty port3(refusal == QLatin1String("locked"));
    OwnPty port16(false);
    QVERIFY(!port3.device.isEmpty() && !port16.device.isEmpty());
    QVERIFY(::fcntl(port16.master, F_SETFL, O_NONBLOCK) == 0);
    const QString link3 = m_dir.filePath(QStringLiteral("port3"));
    QFile::remove(link3);
    QVERIFY(QFile::link(port3.device, link3));

    const QString iniPath = m_dir.filePath(QStringLiteral("Ostrel.ini"));
    QByteArray ini = "[Command]\r\nComPort=16\r\n[Ports]\r\n";
    for (int n = 1; n <= 16; ++n) {
        const QString device = n == 1    ? QFileInfo(m_pair.a).canonicalFilePath()
                               : n == 3  ? link3
                               : n == 16 ? port16.device
                                         : m_dir.filePath(QStringLiteral("none"));
        ini += QStringLiteral("COM%1=%2\r\n").arg(n).arg(device).toLocal8Bit();
    }
    {
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    const QStringList locks{m_dir.filePath(QStringLiteral("locks"))};
    QVERIFY(QDir().mkpath(locks.front()));
    platform::IniProfile profile;
    platform::PortMap map(profile, iniPath);
    platform::SerialPortSystem ports(map, locks);
    gmCommsModule::usePortSystem(&ports);
    platform::QtSerialPort port(map, locks);
    FakeClock clock; // the cable watch never runs out
    auto form = std::make_unique<frmMain>(port, profile, m_dir.path(), nullptr, clock);
    form->Load();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* list = form->findChild<QComboBox*>(QStringLiteral("cboPort"));
    QCOMPARE(list->currentText(), QStringLiteral("16"));
    QVERIFY(port.IsOpen().value);
    QCOMPARE(m_boxes.texts(), QStringList());

    if (refusal == QLatin1String("gone"))
        QVERIFY(QFile::remove(link3));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up); // 16 -> 3
    QCOMPARE(m_boxes.texts().size(), 1);
    QVERIFY2(m_boxes.texts().front().startsWith(message), qPrintable(m_boxes.texts().front()));

    QCOMPARE(list->currentText(), QStringLiteral("16"));
    QCOMPARE(port.PortNumber().value, qint16(16));
    QVERIFY(port.IsOpen().value);
    QFile file(iniPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ini);
    // Send puts its frame on port 16.
    form->findChild<QLineEdit*>(QStringLiteral("txtCmdInput_0"))->setText(QStringLiteral("03"));
    form->findChild<QPushButton*>(QStringLiteral("cbSendCommand"))->click();
    QByteArray received;
    QTRY_VERIFY((received += port16.readAvailable()).size() >= 6);
    QCOMPARE(received, QByteArray::fromHex("FEFE52E003FD"));
    form->close();
}

QTEST_MAIN(TestFrmMainPty)
#include "tst_frmmain_pty.moc"
