// SPDX-License-Identifier: GPL-3.0-or-later
#include "CivFrameReader.h"
#include "IniPin.h"
#include "LineSpeed.h"
#include "RadioState.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using radio::CivFrame;

using Frames = QList<CivFrame>;
// Makes the two types usable as columns in the data tables. The macro has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Frames)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so blanks may separate frames.
// "FEFE52E003FD FEFE52E004FD" gives twelve bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A running virtual-radio and the slave end of its pseudo-terminal, opened raw.
class RadioProcess
{
public:
    // Starts the program and takes the first line of its output as the path of the device. If the
    // start fails or no path comes, m_fd stays -1 and ok() reports it, so a test checks ok()
    // before using the device.
    explicit RadioProcess(const QStringList& arguments, bool openSlave = true)
    {
        // Standard error goes straight through to the test's own, while standard output stays
        // readable here for the path and the words "held" and "quiet".
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(VIRTUAL_RADIO_PATH), arguments);
        if (!m_process.waitForStarted(30000))
            return;
        m_path = QString::fromLocal8Bit(readLine());
        if (openSlave && !m_path.isEmpty())
            openDevice();
    }

    // Gives the program 3 s to end on SIGTERM before killing it. Tests that look at what the radio
    // leaves behind, such as pinnedWhileRunning, end the object's scope first and rely on this
    // wait.
    ~RadioProcess()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Asks the radio to stop sending; true once it says its record is complete.
    bool hold()
    {
        ::kill(pid_t(m_process.processId()), SIGUSR1);
        // The answer is the next line on standard output, so it must not be asked for while
        // another line is still waiting there.
        return readLine() == "held";
    }
    QString path() const { return m_path; }
    QProcess& process() { return m_process; }

    void openDevice()
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        // O_NONBLOCK lets the draining loops end with EAGAIN when the device is empty.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Raw mode switches off echo, line editing and the translation of line ends, any of which
        // would change or return binary frames. The speed starts at 9600; setSpeed() changes it
        // later.
        termios settings{};
        ::tcgetattr(m_fd, &settings);
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B9600);
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }

    void closeDevice()
    {
        ::close(m_fd);
        // Marks the device closed, so the destructor does not close the same number a second time.
        m_fd = -1;
    }

    // A pseudo-terminal carries bytes at any speed; the rate is just a setting kept with it. The
    // radio reads that setting from its own end to pace what it sends, so set it before the
    // traffic to be timed.
    void setSpeed(speed_t speed)
    {
        termios settings{};
        ::tcgetattr(m_fd, &settings);
        ::cfsetspeed(&settings, speed);
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }

    void send(const QByteArray& bytes)
    {
        // The descriptor is non-blocking, so a full device could take part of the bytes; the
        // comparison turns a short write into a test failure. It leaves this function alone, and
        // the calling test runs on.
        QCOMPARE(::write(m_fd, bytes.data(), bytes.size()), bytes.size());
    }

    // Reads until count bytes have arrived or the time is up.
    QByteArray read(qsizetype count, std::chrono::milliseconds timeout)
    {
        // Returns fewer bytes than asked for when the time runs out or the device hangs up, so
        // callers compare the size or the content. Asking for one byte with a short timeout is how
        // the tests show that nothing more comes.
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (received.size() < count && timer.elapsed() < timeout.count()) {
            pollfd fd{m_fd, POLLIN, 0};
            // A poll that timed out or was interrupted goes back to the loop condition, which
            // decides by the elapsed time.
            if (::poll(&fd, 1, int(timeout.count() - timer.elapsed())) <= 0)
                continue;
            if (fd.revents & POLLHUP)
                break;
            // Never more than asked for: a stream that goes on must not spill into the count.
            char buffer[4096];
            // With 11 bytes wanted and 4 already here, at most 7 are read; the rest stays in the
            // device for the next call.
            const size_t wanted =
                size_t(std::min<qsizetype>(count - received.size(), sizeof buffer));
            const ssize_t n = ::read(m_fd, buffer, wanted);
            if (n > 0)
                received.append(buffer, n);
        }
        return received;
    }

    // Reads what arrives on the device into `received` until the radio prints a line; true
    // when that line is `word`. The line is read meanwhile, so a radio that waits for room on
    // it gets on.
    bool readUntilSaid(const QByteArray& word, QByteArray& received,
                       std::chrono::milliseconds timeout)
    {
        // A local event loop serves both sources at once: the notifier empties the device while
        // QProcess collects standard output. Either a complete line, the end of the process or the
        // timeout leaves the loop.
        QEventLoop loop;
        QSocketNotifier device(m_fd, QSocketNotifier::Read);
        QObject::connect(&device, &QSocketNotifier::activated, &loop, [&] {
            char buffer[4096];
            ssize_t n = 0;
            // Reads until the non-blocking descriptor has nothing left, so one activation takes
            // all that is waiting.
            while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
                received.append(buffer, n);
            // A hang-up would wake the loop again and again.
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                device.setEnabled(false);
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
            if (m_process.canReadLine())
                loop.quit();
        });
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        // A line that arrived earlier brings no new readyRead signal, so waiting for one would
        // last until the timeout.
        if (!m_process.canReadLine())
            loop.exec();
        // One line is consumed whatever it says, and a different word gives false. `received`
        // keeps what was read either way.
        return m_process.canReadLine() && m_process.readLine().trimmed() == word;
    }

    // True when the device reports a hang-up within the time.
    bool hungUp(std::chrono::milliseconds timeout)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout.count()) {
            // Polls in slices of 100 ms, so the elapsed time is looked at regularly.
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                if (fd.revents & (POLLHUP | POLLERR))
                    return true;
                // Bytes still arriving are read and dropped; left in the device, they would make
                // each poll return at once. A read that fails with EIO also counts as a hang-up.
                char buffer[256];
                if (::read(m_fd, buffer, sizeof buffer) < 0 && errno == EIO)
                    return true;
            }
        }
        return false;
    }

    // The radio's resident memory, in KiB.
    qint64 residentKib() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    // Writes bytes as fast as the device takes them, reading and dropping what comes back
    // meanwhile.
    void flood(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        char buffer[4096];
        while (sent < bytes.size()) {
            pollfd fd{m_fd, POLLIN | POLLOUT, 0};
            if (::poll(&fd, 1, 1000) <= 0)
                continue;
            if (fd.revents & POLLIN)
                while (::read(m_fd, buffer, sizeof buffer) > 0) {
                }
            if (fd.revents & POLLOUT) {
                const ssize_t n = ::write(m_fd, bytes.constData() + sent,
                                          size_t(std::min<qsizetype>(bytes.size() - sent, 65536)));
                if (n > 0)
                    sent += n;
            }
            QVERIFY(!(fd.revents & (POLLHUP | POLLERR)));
        }
    }

    // Reads until `wanted` has arrived, dropping what comes before it; false at the ceiling.
    bool readUntil(const QByteArray& wanted, std::chrono::milliseconds ceiling)
    {
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ceiling.count()) {
            received += read(4096, 200ms);
            if (received.contains(wanted))
                return true;
            received = received.right(wanted.size());
        }
        return false;
    }

    // User and system CPU time of the radio so far, in seconds.
    double cpuSeconds() const
    {
        // Linux keeps the times in this file as counts of clock ticks. A file that cannot be
        // opened gives -1.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold blanks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // The split starts at the process state, field 3 of the file, so index 11 is field 14
        // (user time) and index 12 is field 15 (system time). At 100 ticks a second, 20 and 10
        // ticks give 0.3 s.
        return double(fields[11].toLongLong() + fields[12].toLongLong()) /
               double(sysconf(_SC_CLK_TCK));
    }

private:
    // Blocks for up to 30 s in steps of a second, since one chunk of output need not hold a
    // complete line. When the time is up it returns whatever is there, possibly nothing, and the
    // callers see a mismatch or an empty path.
    QByteArray readLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 30000)
            m_process.waitForReadyRead(1000);
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    QString m_path;
    // -1 while the device is closed.
    int m_fd = -1;
};

} // namespace

class TestVirtualRadio : public QObject
{
    Q_OBJECT

private slots:
    void frameReader_data();
    void frameReader();
    void answers_data();
    void answers();
    void transceiveFrameCarriesFrequency();
    void ic7300_data();
    void ic7300();
    void ic7300Transceive_data();
    void ic7300Transceive();
    void models_data();
    void models();
    void iniPin_data();
    void iniPin();
    void iniPinFileInItsEncoding_data();
    void iniPinFileInItsEncoding();
    void iniPinFileFailedSave();
    void iniUnpin_data();
    void iniUnpin();
    void iniValue_data();
    void iniValue();
    void iniPinFile();
    void lineSpeedOfSlave_data();
    void lineSpeedOfSlave();

    void replies_data();
    void replies();
    void delayedReply();
    void deadRadioStaysSilent();
    void garbageHasNoEndOfMessage_data();
    void garbageHasNoEndOfMessage();
    void commandLine_data();
    void commandLine();
    void hangUpClosesDevice();
    void terminateRemovesLink();
    void pinnedWhileRunning_data();
    void pinnedWhileRunning();
    void otherNumbersPinnedAwayWhileRunning();
    void recordEqualsBytesReceived_data();
    void recordEqualsBytesReceived();
    void pacedAtLineSpeed();
    void floodKeepsMemoryBounded_data();
    void floodKeepsMemoryBounded();
    void transceive_data();
    void transceive();
    void quietAfterStopsBroadcastsOnly_data();
    void quietAfterStopsBroadcastsOnly();
    void idleUsesNoCpu();
    void stdinClosing_data();
    void stdinClosing();
};

void TestVirtualRadio::frameReader_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<Frames>("expected");

    // The members are receiver, sender and body, in the order they have on the line: FE FE 52 E0
    // 03 FD gives {52, E0, 03}. Preamble and end mark are not part of the body.
    const CivFrame read03{0x52, 0xE0, hex("03")};
    const CivFrame readAddress{0x52, 0xE0, hex("1900")};
    QTest::newRow("one frame") << QList{hex("FEFE52E003FD")} << Frames{read03};
    QTest::newRow("byte by byte") << QList{hex("FE"), hex("FE"), hex("52"),
                                           hex("E0"), hex("03"), hex("FD")}
                                  << Frames{read03};
    QTest::newRow("split in preamble and body")
        << QList{hex("FE"), hex("FE52"), hex("E019"), hex("00FD")} << Frames{readAddress};
    QTest::newRow("two in one read")
        << QList{hex("FEFE52E003FDFEFE52E01900FD")} << Frames{read03, readAddress};
    // Extra FE bytes before the address belong to the preamble and are skipped.
    QTest::newRow("many preambles") << QList{hex("FEFEFEFEFEFE52E003FD")} << Frames{read03};
    // A frame cut off before its FD is dropped when the next preamble starts, and the new frame is
    // read whole.
    QTest::newRow("aborted by a new preamble")
        << QList{hex("FEFE52E00500"), hex("FEFE52E003FD")} << Frames{read03};
    // An FE inside a body ends the frame without delivering it. What follows, 11 22 FD, has no
    // full preamble and is skipped too.
    QTest::newRow("aborted by a lone FE, then garbage")
        << QList{hex("FEFE52E005FE1122FD"), hex("FEFE52E01900FD")} << Frames{readAddress};
    // The noise holds stray end marks and a lone FE followed by 55; none of them opens a frame or
    // spoils the next one.
    QTest::newRow("garbage around frames")
        << QList{hex("0011FD22FEFE52E003FD3344FDFE55FEFE52E01900FD99")}
        << Frames{read03, readAddress};
    QTest::newRow("single FE is no preamble") << QList{hex("FE52E003FD")} << Frames{};
    // Three frames that end too early: addresses without a body, no address at all, and a receiver
    // alone.
    QTest::newRow("no command") << QList{hex("FEFE52E0FDFEFEFDFEFE52FD")} << Frames{};
    // The 200 bytes exceed the reader's limit, so the frame is discarded along with its end mark.
    // The frame in the next read shows that the reader has recovered.
    QTest::newRow("overlong body dropped, next read")
        << QList{hex("FEFE52E0") + QByteArray(200, '\x11') + hex("FD"), hex("FEFE52E003FD")}
        << Frames{read03};
    // The reader does not filter by address. Deciding whether a frame concerns the radio is left
    // to RadioState.
    QTest::newRow("other addresses kept for the state")
        << QList{hex("FEFE53E003FDFEFE007E0400FFFD")}
        << Frames{{0x53, 0xE0, hex("03")}, {0x00, 0x7E, hex("0400FF")}};
}

void TestVirtualRadio::frameReader()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(Frames, expected);
    radio::CivFrameReader reader;
    Frames frames;
    // One reader takes all the pieces, as it has to keep a half-read frame from one feed to the
    // next.
    for (const QByteArray& piece : pieces)
        frames += reader.feed(piece);
    // Has to come before the loop, which indexes `expected` by the number of frames read.
    QCOMPARE(frames.size(), expected.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].to, expected[i].to);
        QCOMPARE(frames[i].from, expected[i].from);
        QCOMPARE(frames[i].body.toHex(), expected[i].body.toHex());
    }
}

void TestVirtualRadio::answers_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QByteArray>("replies");

    // The frequency is five bytes of packed BCD, lowest digits first. 14,074,000 Hz is 00 14 07 40
    // 00 as ten digits in pairs, and goes out reversed as 00 40 07 14 00.
    QTest::newRow("read frequency") << 0x52 << hex("FEFE52E003FD")
                                    << hex("FEFEE0520300400714"
                                           "00FD");
    // FB accepts a command and FA refuses it. The data 00 00 10 45 01 reads backwards as 01 45 10
    // 00 00, which is 145,100,000 Hz.
    QTest::newRow("set then read frequency") << 0x52 << hex("FEFE52E0050000104501FD FEFE52E003FD")
                                             << hex("FEFEE052FBFD FEFEE052030000104501FD");
    // With four bytes the missing top pair counts as zero: 45,100,000 Hz, read back with 00 in
    // fifth place.
    QTest::newRow("set frequency, four bytes") << 0x52 << hex("FEFE52E00500001045FD FEFE52E003FD")
                                               << hex("FEFEE052FBFD FEFEE052030000104500FD");
    // 0A holds the digit A, which is not decimal. The second request shows that a refused
    // frequency leaves the old one in place.
    QTest::newRow("frequency not BCD is refused, kept")
        << 0x52 << hex("FEFE52E0050A00104501FD FEFE52E003FD")
        << hex("FEFEE052FAFD FEFEE0520300400714"
               "00FD");
    QTest::newRow("frequency too short")
        << 0x52 << hex("FEFE52E005001045FD") << hex("FEFEE052FAFD");
    QTest::newRow("read frequency with data")
        << 0x52 << hex("FEFE52E00300FD") << hex("FEFEE052FAFD");
    QTest::newRow("read mode") << 0x52 << hex("FEFE52E004FD") << hex("FEFEE052040101FD");
    // Mode 03 is set with filter 02, then mode 05 without a filter. The generic radio keeps one
    // filter across modes, so 05 02 is read back; the IC-7300 rows below expect one for each mode.
    QTest::newRow("set mode and filter, read")
        << 0x52 << hex("FEFE52E0060302FD FEFE52E004FD FEFE52E00605FD FEFE52E004FD")
        << hex("FEFEE052FBFD FEFEE052040302FD FEFEE052FBFD FEFEE052040502FD");
    QTest::newRow("unknown mode") << 0x52 << hex("FEFE52E00620FD FEFE52E004FD")
                                  << hex("FEFEE052FAFD FEFEE052040101FD");
    QTest::newRow("unknown filter") << 0x52 << hex("FEFE52E0060107FD") << hex("FEFEE052FAFD");
    QTest::newRow("set mode without data") << 0x52 << hex("FEFE52E006FD") << hex("FEFEE052FAFD");
    QTest::newRow("read address") << 0x52 << hex("FEFE52E01900FD") << hex("FEFEE052190052FD");
    QTest::newRow("read address A4") << 0xA4 << hex("FEFEA4E01900FD") << hex("FEFEE0A41900A4FD");
    QTest::newRow("S-meter") << 0x52 << hex("FEFE52E01502FD") << hex("FEFEE05215020120FD");
    QTest::newRow("unknown command") << 0x52 << hex("FEFE52E099FD") << hex("FEFEE052FAFD");
    QTest::newRow("unknown sub-command")
        << 0x52 << hex("FEFE52E01901FD FEFE52E015FD") << hex("FEFEE052FAFD FEFEE052FAFD");
    // The second frame is addressed to E0, the computer's own address, and so concerns the radio
    // as little as the one for 53.
    QTest::newRow("other radio ignored")
        << 0x52 << hex("FEFE53E003FD FEFEE05203FD") << QByteArray();
    // The reply to a broadcast comes from the radio's own address and goes to the sender, not back
    // to 00.
    QTest::newRow("broadcast answered") << 0x52 << hex("FEFE00E01900FD") << hex("FEFEE052190052FD");
    QTest::newRow("reply goes to the sender")
        << 0x52 << hex("FEFE527E04FD") << hex("FEFE7E52040101FD");
}

void TestVirtualRadio::answers()
{
    QFETCH(int, address);
    QFETCH(QByteArray, requests);
    QFETCH(QByteArray, replies);
    radio::RadioState state(quint8(address), 14'074'000);
    radio::CivFrameReader reader;
    QByteArray answered;
    // A frame that gets no answer adds nothing, so requests for another radio leave the result
    // empty.
    for (const CivFrame& frame : reader.feed(requests)) {
        if (const auto reply = state.answer(frame))
            answered += *reply;
    }
    QCOMPARE(answered.toHex(' '), replies.toHex(' '));
}

// The unasked frame goes to address 00 with command 00 and the frequency. The second value fills
// all ten digits: 1,296,123,450 Hz is 12 96 12 34 50, sent as 50 34 12 96 12.
void TestVirtualRadio::transceiveFrameCarriesFrequency()
{
    radio::RadioState state(0x52, 7'074'000);
    QCOMPARE(state.transceiveFrame().toHex(' '), hex("FEFE00520000400707"
                                                     "00FD")
                                                     .toHex(' '));
    state.setFrequency(1'296'123'450);
    QCOMPARE(state.transceiveFrame().toHex(' '), hex("FEFE0052005034129612FD").toHex(' '));
}

namespace {

// Bodies as hex, ";" between frames; a frame starting with "*" goes to address 00 (a
// broadcast), the rest between the IC-7300 at 94 and the computer at E0.
QByteArray ic7300Frames(const QByteArray& text, bool toRadio)
{
    // From the radio, "FB; *00 0000100700" becomes FE FE E0 94 FB FD followed by FE FE 00 94 00 00
    // 00 10 07 00 FD. Empty parts are skipped, so "" gives no bytes at all, which is how the
    // tables write silence.
    QByteArray frames;
    for (QByteArray body : text.split(';')) {
        body = body.trimmed();
        if (body.isEmpty())
            continue;
        const bool broadcast = body.startsWith('*');
        const QByteArray bytes = QByteArray::fromHex(broadcast ? body.mid(1) : body);
        frames += radio::encodeFrame(broadcast ? 0x00
                                     : toRadio ? 0x94
                                               : 0xE0,
                                     toRadio ? 0xE0 : 0x94, bytes);
    }
    return frames;
}

// Feeds each request through the frame reader to the state and compares what comes back
// with each expected reply; nothing expected is written as "".
void exchange(radio::RadioState& state, const QList<QByteArray>& requests,
              const QList<QByteArray>& replies)
{
    // The loop indexes `replies` by request, so a table row with unequal lists must stop here.
    QCOMPARE(requests.size(), replies.size());
    // Reader and state last for the whole list, so a later request sees what an earlier one set.
    // The rows depend on that order, setting a value and then reading it back.
    radio::CivFrameReader reader;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QByteArray answered;
        for (const CivFrame& frame : reader.feed(ic7300Frames(requests[i], true))) {
            if (const auto reply = state.answer(frame))
                answered += *reply;
        }
        QVERIFY2(answered.toHex(' ') == ic7300Frames(replies[i], false).toHex(' '),
                 qPrintable(QStringLiteral("%1 gave %2, not %3")
                                .arg(requests[i], answered.toHex(' '),
                                     ic7300Frames(replies[i], false).toHex(' '))));
    }
}

} // namespace

void TestVirtualRadio::ic7300_data()
{
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QList<QByteArray>>("replies");

    // As it comes: VFO A and B on 14.074 MHz USB, FIL1 (3.0 kHz), receiving an S9 signal.
    const auto row = [](const char* name, QList<QByteArray> requests, QList<QByteArray> replies) {
        QTest::newRow(name) << requests << replies;
    };
    row("band edges", {"02", "02 00"}, {"02 0000030000 2D 0000807400", "FA"});
    row("frequency", {"03", "03 00"}, {"03 0040071400", "FA"});
    row("set frequency, 5 and 4 bytes", {"05 0000100700", "03", "05 00501007", "25 00"},
        {"FB", "03 0000100700", "FB", "25 00 0050100700"});
    row("frequency outside 30 kHz to 74.8 MHz refused, kept",
        {"05 0000000001", "25 00 0000000001", "25 00 0000020000", "03"},
        {"FA", "FA", "FA", "03 0040071400"});
    row("frequency not BCD", {"05 000A071400", "03"}, {"FA", "03 0040071400"});
    row("mode", {"04", "04 00"}, {"04 01 01", "FA"});
    // Each mode keeps the filter it had last.
    row("set mode and filter", {"06 03 02", "04", "06 00", "04", "06 03", "04"},
        {"FB", "04 03 02", "FB", "04 00 01", "FB", "04 03 02"});
    row("no WFM, unknown mode and filter", {"06 06", "06 09", "06 01 04", "06", "04"},
        {"FA", "FA", "FA", "FA", "04 01 01"});
    row("VFO mode", {"07"}, {"FB"});
    row("select VFO B", {"25 01 0000100700", "07 01", "03", "25 01", "07 00", "03"},
        {"FB", "FB", "03 0000100700", "25 01 0040071400", "FB", "03 0040071400"});
    row("exchange VFOs", {"25 01 0000100700", "26 01 03 00 01", "07 B0", "25 00", "26 00", "25 01"},
        {"FB", "FB", "FB", "25 00 0000100700", "26 00 03 00 01", "25 01 0040071400"});
    row("equalise VFOs", {"25 01 0000100700", "06 03", "07 A0", "25 01", "26 01"},
        {"FB", "FB", "FB", "25 01 0040071400", "26 01 03 00 01"});
    row("no main and sub, no other VFO command", {"07 D0", "07 D1", "07 02", "07 00 00"},
        {"FA", "FA", "FA", "FA"});
    row("split", {"0F", "0F 01", "0F", "0F 00", "0F", "0F 02"},
        {"0F 00", "FB", "0F 01", "FB", "0F 00", "FA"});
    row("attenuator lowers the S-meter", {"11", "11 20", "11", "15 02", "11 10"},
        {"11 00", "FB", "11 20", "15 02 0076", "FA"});
    row("levels", {"14 01", "14 02", "14 03", "14 0A"},
        {"14 01 0128", "14 02 0255", "14 03 0000", "14 0A 0255"});
    row("set levels", {"14 01 0200", "14 01", "14 02 0000", "14 02", "14 0A 0127", "14 0A"},
        {"FB", "14 01 0200", "FB", "14 02 0000", "FB", "14 0A 0127"});
    row("levels out of range or malformed",
        {"14 0A 0256", "14 0A 01", "14 0A 0A00", "14 0A 010000", "14 0A", "14 04"},
        {"FA", "FA", "FA", "FA", "14 0A 0255", "FA"});
    row("meters while receiving", {"15 02", "15 11", "15 12", "15 13", "15 01"},
        {"15 02 0120", "15 11 0000", "15 12 0000", "15 13 0000", "15 01 01"});
    row("squelch closes above the signal", {"14 03 0200", "15 01", "14 03 0100", "15 01"},
        {"FB", "15 01 00", "FB", "15 01 01"});
    row("meters are read only", {"15 02 0100", "15 03"}, {"FA", "FA"});
    row("transmit", {"1C 00", "1C 00 01", "1C 00", "15 02", "15 11", "15 12", "15 13"},
        {"1C 00 00", "FB", "1C 00 01", "15 02 0000", "15 11 0213", "15 12 0019", "15 13 0040"});
    row("power meter follows the power level",
        {"14 0A 0127", "1C 00 01", "15 11", "1C 00 00", "15 11"},
        {"FB", "FB", "15 11 0140", "FB", "15 11 0000"});
    row("transmit malformed", {"1C 00 02", "1C 01 03", "1C"}, {"FA", "FA", "FA"});
    row("preamp raises the S-meter", {"16 02", "16 02 02", "16 02", "15 02", "16 02 03"},
        {"16 02 00", "FB", "16 02 02", "15 02 0160", "FA"});
    row("AGC", {"16 12", "16 12 03", "16 12", "16 12 00"}, {"16 12 02", "FB", "16 12 03", "FA"});
    row("noise blanker and reduction", {"16 22 01", "16 22", "16 40 01", "16 40", "16 22 02"},
        {"FB", "16 22 01", "FB", "16 40 01", "FA"});
    row("its address", {"19 00", "19 01"}, {"19 00 94", "FA"});
    row("passband", {"1A 03", "1A 03 28", "1A 03", "1A 03 41", "06 03 02", "1A 03"},
        {"1A 03 34", "FB", "1A 03 28", "FA", "FB", "1A 03 09"});
    row("no passband number in FM", {"06 05", "1A 03", "1A 03 10"}, {"FB", "FA", "FA"});
    row("menu items",
        {"1A 05 0071", "1A 05 0071 01", "1A 05 0071", "1A 05 0023", "1A 05 0023 00", "1A 05 0023",
         "1A 05 0071 02", "1A 05 0099"},
        {"1A 05 0071 00", "FB", "1A 05 0071 01", "1A 05 0023 01", "FB", "1A 05 0023 00", "FA",
         "FA"});
    row("data mode", {"1A 06", "1A 06 01 02", "1A 06", "26 00", "1A 06 00 00", "1A 06"},
        {"1A 06 00 00", "FB", "1A 06 01 02", "26 00 01 01 02", "FB", "1A 06 00 00"});
    row("no data mode in CW", {"06 03", "1A 06 01 01", "26 00 03 01 01", "26 00"},
        {"FB", "FA", "FA", "26 00 03 00 01"});
    row("CW ends data mode", {"1A 06 01 01", "06 03", "06 01", "1A 06"},
        {"FB", "FB", "FB", "1A 06 00 00"});
    row("selected and unselected VFO", {"25 00", "25 01", "26 00", "26 01"},
        {"25 00 0040071400", "25 01 0040071400", "26 00 01 00 01", "26 01 01 00 01"});
    row("set the unselected VFO",
        {"25 01 0000100700", "26 01 02 00 03", "25 01", "26 01", "03", "04"},
        {"FB", "FB", "25 01 0000100700", "26 01 02 00 03", "03 0040071400", "04 01 01"});
    row("set the selected VFO", {"25 00 0000100700", "26 00 00 01 02", "03", "04", "1A 03"},
        {"FB", "FB", "03 0000100700", "04 00 02", "1A 03 28"});
    row("mode without data mode and filter",
        {"26 00 03 00 03", "26 00 01 01 02", "26 00 03", "26 00", "26 01 02 01", "26 01"},
        {"FB", "FB", "FB", "26 00 03 00 03", "FB", "26 01 02 01 01"});
    row("VFO commands malformed",
        {"25 00 00501007", "25 02", "25", "26 00 01 00 01 00", "26 00 06 00 01", "26 00 01 02 01",
         "26 00 01 00 04", "26 00 03 01"},
        {"FA", "FA", "FA", "FA", "FA", "FA", "FA", "FA"});
    row("data mode off with an unknown filter", {"1A 06 00 07", "1A 06 01 04", "1A 06"},
        {"FA", "FA", "1A 06 00 00"});
    row("RIT and XIT offset",
        {"21 00", "21 00 34 12 00", "21 00", "21 00 00 05 01", "21 00", "21 00 00 00 02",
         "21 00 0A 00 00", "21 00 34 12", "21 00"},
        {"21 00 00 00 00", "FB", "21 00 34 12 00", "FB", "21 00 00 05 01", "FA", "FA", "FA",
         "21 00 00 05 01"});
    row("RIT and XIT on", {"21 01", "21 01 01", "21 01", "21 02 01", "21 02", "21 02 02", "21 03"},
        {"21 01 00", "FB", "21 01 01", "FB", "21 02 01", "FA", "FA"});
    row("tuning step", {"10", "10 05", "10", "10 08", "10 09", "10 0A", "10 05 00", "10"},
        {"10 00", "FB", "10 05", "FB", "FA", "FA", "FA", "10 08"});
    row("memory mode on a blank channel",
        {"08", "03", "04", "25 00", "26 00", "05 0000100700", "06 03", "1A 03", "1A 06", "1A 04",
         "0A", "25 01", "07", "03"},
        {"FB", "03 FFFFFFFFFF", "04 FFFF", "25 00 FFFFFFFFFF", "26 00 FFFFFF", "FA", "FA", "FA",
         "FA", "FA", "FA", "25 01 0040071400", "FB", "03 0040071400"});
    // 09 stores what is shown in the selected channel; memory mode shows the channel.
    row("memory write, then memory mode",
        {"05 0000100700", "06 03 02", "08 0005", "09", "05 0040071400", "06 01", "08", "03", "04",
         "07", "03", "04"},
        {"FB", "FB", "FB", "FB", "FB", "FB", "FB", "03 0000100700", "04 03 02", "FB",
         "03 0040071400", "04 01 01"});
    row("memory tuned apart from what is stored, one-byte channels, scan edges",
        {"05 0000100700", "08 07", "09", "08", "05 0000200700", "03", "08 07", "03", "08 0100",
         "03", "08 0101", "08 0102", "08 00", "08 0000", "08 0A", "08 000100"},
        {"FB", "FB", "FB", "FB", "FB", "03 0000200700", "FB", "03 0000100700", "FB",
         "03 FFFFFFFFFF", "FB", "FA", "FA", "FA", "FA", "FA"});
    row("memory to VFO and memory clear",
        {"05 0000100700", "09", "05 0040071400", "0A", "03", "0B", "08", "0B", "03", "0A", "09 00"},
        {"FB", "FB", "FB", "FB", "03 0000100700", "FA", "FB", "FB", "03 FFFFFFFFFF", "FA", "FA"});
    row("no VFO copy or exchange in memory mode", {"08", "07 A0", "07 B0", "07 01", "03", "25 00"},
        {"FB", "FA", "FA", "FB", "03 0040071400", "25 00 0040071400"});
    row("power off: answered, then silent but for power on",
        {"18 00", "03", "19 00", "*19 00", "18 00", "18 01 00", "18 01", "03", "18 01", "18 02"},
        {"FB", "", "", "", "", "", "FB", "03 0040071400", "FB", "FA"});
    row("tuner", {"1C 01", "1C 01 01", "1C 01", "1C 01 00", "1C 01", "1C 01 02", "1C 01"},
        {"1C 01 00", "FB", "1C 01 01", "FB", "1C 01 00", "FB", "1C 01 01"});
    // NR, twin PBT, CW pitch, mic gain, key speed, notch, compressor, break-in delay, NB,
    // monitor, VOX and anti-VOX.
    row("more levels start mid-scale",
        {"14 06", "14 07", "14 08", "14 09", "14 0B", "14 0C", "14 0D", "14 0E", "14 0F", "14 12",
         "14 15", "14 16", "14 17"},
        {"14 06 0128", "14 07 0128", "14 08 0128", "14 09 0128", "14 0B 0128", "14 0C 0128",
         "14 0D 0128", "14 0E 0128", "14 0F 0128", "14 12 0128", "14 15 0128", "14 16 0128",
         "14 17 0128"});
    row("set more levels",
        {"14 07 0255", "14 07", "14 08 0000", "14 08", "14 17 0026", "14 17", "14 0B 0256",
         "14 0E 0011", "14 0E", "14 04", "14 10", "14 18"},
        {"FB", "14 07 0255", "FB", "14 08 0000", "FB", "14 17 0026", "FA", "FB", "14 0E 0011", "FA",
         "FA", "FA"});
    // Automatic notch, tone, tone squelch, compressor, monitor, VOX, break-in, manual notch,
    // twin peak, dial lock, filter shape, notch width, SSB transmit bandwidth.
    row("functions start off",
        {"16 41", "16 42", "16 43", "16 44", "16 45", "16 46", "16 47", "16 48", "16 4F", "16 50",
         "16 56", "16 57", "16 58"},
        {"16 41 00", "16 42 00", "16 43 00", "16 44 00", "16 45 00", "16 46 00", "16 47 00",
         "16 48 00", "16 4F 00", "16 50 00", "16 56 00", "16 57 00", "16 58 00"});
    row("set functions",
        {"16 41 01", "16 41", "16 47 02", "16 47", "16 47 03", "16 50 01", "16 50", "16 57 02",
         "16 57", "16 58 03", "16 48 02", "16 46 01 00", "16 49", "16 5A"},
        {"FB", "16 41 01", "FB", "16 47 02", "FA", "FB", "16 50 01", "FB", "16 57 02", "FA", "FA",
         "FA", "FA", "FA"});
    row("overflow, compression, Vd and Id meters",
        {"15 07", "15 14", "15 15", "15 16", "16 44 01", "1C 00 01", "15 14", "15 15", "15 16",
         "16 44 00", "15 14", "1C 00 00", "15 15", "15 07 00", "15 17"},
        {"15 07 00", "15 14 0000", "15 15 0165", "15 16 0000", "FB", "FB", "15 14 0065",
         "15 15 0146", "15 16 0146", "FB", "15 14 0000", "FB", "15 15 0165", "FA", "FA"});
    row("AGC time of each AGC setting",
        {"1A 04", "1A 04 10", "1A 04", "16 12 01", "1A 04", "16 12 02", "1A 04", "1A 04 14",
         "1A 04 0A", "1A 04 01 00", "06 05", "1A 04", "1A 04 05"},
        {"1A 04 08", "FB", "1A 04 10", "FB", "1A 04 03", "FB", "1A 04 10", "FA", "FA", "FA", "FB",
         "FA", "FA"});
    row("clock",
        {"1A 05 0094", "1A 05 0094 20261231", "1A 05 0094", "1A 05 0094 20240229", "1A 05 0095",
         "1A 05 0095 2359", "1A 05 0095", "1A 05 0094 20260229", "1A 05 0094 20261301",
         "1A 05 0094 19991231", "1A 05 0094 202612", "1A 05 0095 2400", "1A 05 0095 1260",
         "1A 05 0095 12", "1A 05 0094"},
        {"1A 05 0094 20260101", "FB", "1A 05 0094 20261231", "FB", "1A 05 0095 0000", "FB",
         "1A 05 0095 2359", "FA", "FA", "FA", "FA", "FA", "FA", "FA", "1A 05 0094 20240229"});
    row("menu items: CW side, reference, backlight, VOX delay",
        {"1A 05 0053", "1A 05 0053 01", "1A 05 0053", "1A 05 0058", "1A 05 0058 0200", "1A 05 0058",
         "1A 05 0081", "1A 05 0081 0256", "1A 05 0191", "1A 05 0191 20", "1A 05 0191",
         "1A 05 0191 21", "1A 05 0191 0A", "1A 05 0053 02"},
        {"1A 05 0053 00", "FB", "1A 05 0053 01", "1A 05 0058 0128", "FB", "1A 05 0058 0200",
         "1A 05 0081 0128", "FA", "1A 05 0191 02", "FB", "1A 05 0191 20", "FA", "FA", "FA"});
    row("screen saver and spectrum scope",
        {"1A 05 0159", "1A 05 0159 00", "1A 05 0159", "1A 05 0159 04", "27 10", "27 10 00", "27 10",
         "27 11", "27 11 01", "27 17 00", "27 17 00 01", "27 17 00", "27 17 01", "27 17"},
        {"1A 05 0159 03", "FB", "1A 05 0159 00", "FA", "27 10 01", "FB", "27 10 00", "27 11 00",
         "FA", "27 17 00 00", "FB", "27 17 00 01", "FA", "FA"});
    row("unknown command", {"99", "1A", "1A 07", "14", "15", "16", "16 99"},
        {"FA", "FA", "FA", "FA", "FA", "FA", "FA"});
}

void TestVirtualRadio::ic7300()
{
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QList<QByteArray>, replies);
    radio::RadioState state(0x94, 14'074'000, radio::Model::Ic7300);
    exchange(state, requests, replies);
}

void TestVirtualRadio::ic7300Transceive_data()
{
    QTest::addColumn<bool>("transceive");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QList<QByteArray>>("replies");

    // The FB for the sender comes first and the broadcast after it. The second request sets the
    // value already in force, so it is accepted but not announced.
    QTest::newRow("frequency set, broadcast after the reply")
        << true << QList<QByteArray>{"25 00 0000100700", "05 0000100700", "05 0000200700"}
        << QList<QByteArray>{"FB; *00 0000100700", "FB", "FB; *00 0000200700"};
    // Selecting VFO B changes both frequency and mode, so both are broadcast. Selecting it again
    // changes nothing and brings just FB.
    QTest::newRow("a VFO selected brings its frequency and mode")
        << true << QList<QByteArray>{"25 01 0000100700", "26 01 03 00 02", "07 01", "07 01"}
        << QList<QByteArray>{"FB", "FB", "FB; *00 0000100700; *01 03 02", "FB"};
    // Both 06 and 26 announce a mode change; the third request repeats mode 03 with filter 02 and
    // stays quiet.
    QTest::newRow("mode set") << true << QList<QByteArray>{"06 03", "26 00 03 00 02", "06 03 02"}
                              << QList<QByteArray>{"FB; *01 03 01", "FB; *01 03 02", "FB"};
    QTest::newRow("other settings are not broadcast")
        << true << QList<QByteArray>{"14 01 0100", "0F 01", "1C 00 01"}
        << QList<QByteArray>{"FB", "FB", "FB"};
    // Turning transceive on is not itself broadcast, and neither is the change made before it;
    // announcements start with the next change.
    QTest::newRow("off until the menu turns it on")
        << false << QList<QByteArray>{"25 00 0000100700", "1A 05 0071 01", "25 00 0000200700"}
        << QList<QByteArray>{"FB", "FB", "FB; *00 0000200700"};
    QTest::newRow("the menu turns it off")
        << true << QList<QByteArray>{"1A 05 0071 00", "25 00 0000100700"}
        << QList<QByteArray>{"FB", "FB"};
    // Another radio's transceive frames are followed, never answered.
    QTest::newRow("followed from the bus")
        << false
        << QList<QByteArray>{"*00 0000100700", "*01 03 02", "*00 0000000001", "03",        "04",
                             "*01 02",         "04",        "*01 02 04",      "*01 06 01", "04"}
        << QList<QByteArray>{"",         "", "", "03 0000100700", "04 03 02", "",
                             "04 02 01", "", "", "04 02 01"};
}

void TestVirtualRadio::ic7300Transceive()
{
    QFETCH(bool, transceive);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QList<QByteArray>, replies);
    radio::RadioState state(0x94, 14'074'000, radio::Model::Ic7300);
    // Set on both kinds of row, so the outcome does not rest on the state's starting value.
    state.setTransceive(transceive);
    exchange(state, requests, replies);
}

// Sends both models mode 06 and 145,000,000 Hz. The generic radio accepts both and reports the
// mode through 26 00; the IC-7300 refuses both.
void TestVirtualRadio::models_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QByteArray>("replies");
    // The generic radio keeps WFM and any frequency.
    QTest::newRow("generic") << "generic" << 0x52
                             << hex("FEFE52E00606FD FEFE52E025000000004501FD FEFE52E02600FD")
                             << hex("FEFEE052FBFD FEFEE052FBFD FEFEE052260006000"
                                    "1FD");
    QTest::newRow("ic7300") << "ic7300" << 0x94
                            << hex("FEFE94E00606FD FEFE94E025000000004501FD FEFE94E01900FD")
                            << hex("FEFEE094FAFD FEFEE094FAFD FEFEE094190094FD");
}

void TestVirtualRadio::models()
{
    QFETCH(QString, name);
    QFETCH(int, address);
    QFETCH(QByteArray, requests);
    QFETCH(QByteArray, replies);
    const auto model = radio::modelNamed(name);
    // An unknown name gives an empty optional, so this has to pass before *model is used below.
    QVERIFY(model);
    QCOMPARE(int(radio::defaultAddress(*model)), address);
    radio::RadioState state(quint8(address), 14'074'000, *model);
    radio::CivFrameReader reader;
    QByteArray answered;
    for (const CivFrame& frame : reader.feed(requests)) {
        if (const auto reply = state.answer(frame))
            answered += *reply;
    }
    QCOMPARE(answered.toHex(' '), replies.toHex(' '));
    // Names are matched as spelled; the form with a hyphen is not accepted.
    QVERIFY(!radio::modelNamed(u"ic-7300"));
}

void TestVirtualRadio::iniPin_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("empty") << QByteArray() << QByteArray("[Ports]\r\nCOM1=/dev/pts/7\r\n");
    QTest::newRow("other section")
        << QByteArray("[Command]\r\nRadio=82\r\n")
        << QByteArray("[Command]\r\nRadio=82\r\n[Ports]\r\nCOM1=/dev/pts/7\r\n");
    QTest::newRow("no final line ending")
        << QByteArray("[Command]\r\nRadio=82")
        << QByteArray("[Command]\r\nRadio=82\r\n[Ports]\r\nCOM1=/dev/pts/7");
    // Line endings: lines not written keep their bytes; a new line ends as the line above.
    QTest::newRow("mixed, added after an LF line")
        << QByteArray("[Ports]\r\nCOM2=a\n\r\n[Command]\r\n")
        << QByteArray("[Ports]\r\nCOM2=a\nCOM1=/dev/pts/7\n\r\n[Command]\r\n");
    QTest::newRow("mixed, added after a CR LF line")
        << QByteArray("[Ports]\nCOM2=a\r\n[Command]\n")
        << QByteArray("[Ports]\nCOM2=a\r\nCOM1=/dev/pts/7\r\n[Command]\n");
    QTest::newRow("mixed, changed") << QByteArray("[Ports]\nCOM1=a\r\nCOM2=b\n")
                                    << QByteArray("[Ports]\nCOM1=/dev/pts/7\r\nCOM2=b\n");
    QTest::newRow("mixed, section added after an LF line")
        << QByteArray("[Command]\r\nRadio=82\n")
        << QByteArray("[Command]\r\nRadio=82\n[Ports]\nCOM1=/dev/pts/7\n");
    QTest::newRow("mixed, no final line ending: the one before it")
        << QByteArray("[Command]\r\nRadio=82\nController=E0")
        << QByteArray("[Command]\r\nRadio=82\nController=E0\n[Ports]\nCOM1=/dev/pts/7");
    QTest::newRow("replaced in place, rest untouched")
        << QByteArray("; mine\r\n[Command]\r\nRadio=82\r\n\r\n[Ports]\r\nCOM2=/dev/ttyUSB0\r\n"
                      "COM1=/dev/pts/3\r\nCOM10=x\r\n\r\n[Other]\r\nCOM1=keep\r\n")
        << QByteArray("; mine\r\n[Command]\r\nRadio=82\r\n\r\n[Ports]\r\nCOM2=/dev/ttyUSB0\r\n"
                      "COM1=/dev/pts/7\r\nCOM10=x\r\n\r\n[Other]\r\nCOM1=keep\r\n");
    QTest::newRow("names without case and blanks")
        << QByteArray("[ ports ]\r\n com1 = \"/dev/x\"\r\n")
        << QByteArray("[ ports ]\r\n com1 =/dev/pts/7\r\n");
    QTest::newRow("added after the section's last entry")
        << QByteArray("[Ports]\r\nCOM10=a\r\n;COM1=b\r\n\r\n[Command]\r\nRadio=82\r\n")
        << QByteArray("[Ports]\r\nCOM10=a\r\nCOM1=/dev/pts/7\r\n;COM1=b\r\n\r\n[Command]\r\n"
                      "Radio=82\r\n");
    QTest::newRow("first section counts")
        << QByteArray("[Ports]\r\nCOM2=a\r\n[Ports]\r\nCOM1=b\r\n")
        << QByteArray("[Ports]\r\nCOM2=a\r\nCOM1=/dev/pts/7\r\n[Ports]\r\nCOM1=b\r\n");
    QTest::newRow("first key counts") << QByteArray("[Ports]\r\nCOM1=a\r\nCOM1=b\r\n")
                                      << QByteArray("[Ports]\r\nCOM1=/dev/pts/7\r\nCOM1=b\r\n");
    QTest::newRow("line feed file keeps line feeds")
        << QByteArray("[Command]\nRadio=82\n")
        << QByteArray("[Command]\nRadio=82\n[Ports]\nCOM1=/dev/pts/7\n");
    QTest::newRow("other bytes pass")
        << QByteArray("[Command]\r\nName=\xe9\xff\r\n[Ports]\r\n")
        << QByteArray("[Command]\r\nName=\xe9\xff\r\n[Ports]\r\nCOM1=/dev/pts/7\r\n");
}

void TestVirtualRadio::iniPin()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(radio::withIniValue(before, "Ports", "COM1", QByteArray("/dev/pts/7")), after);
}

void TestVirtualRadio::iniUnpin_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("only the key's line goes")
        << QByteArray("[Ports]\r\nCOM10=a\r\n com1 = b\r\nCOM2=c\r\n[Other]\r\nCOM1=d\r\n")
        << QByteArray("[Ports]\r\nCOM10=a\r\nCOM2=c\r\n[Other]\r\nCOM1=d\r\n");
    QTest::newRow("no key, unchanged") << QByteArray("[Ports]\r\n;COM1=a\r\n[Other]\r\nCOM1=d\r\n")
                                       << QByteArray("[Ports]\r\n;COM1=a\r\n[Other]\r\nCOM1=d\r\n");
    QTest::newRow("LF") << QByteArray("[Ports]\nCOM2=a\nCOM1=b\nCOM3=c\n")
                        << QByteArray("[Ports]\nCOM2=a\nCOM3=c\n");
    QTest::newRow("mixed, the others byte for byte")
        << QByteArray("[Ports]\nCOM2=a\r\nCOM1=b\nCOM3=c\r\n")
        << QByteArray("[Ports]\nCOM2=a\r\nCOM3=c\r\n");
    QTest::newRow("mixed, the last line without an ending")
        << QByteArray("[Ports]\r\nCOM2=a\nCOM1=b") << QByteArray("[Ports]\r\nCOM2=a\n");
}

void TestVirtualRadio::iniUnpin()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // nullopt in place of a value asks for the key to be removed.
    QCOMPARE(radio::withIniValue(before, "Ports", "COM1", std::nullopt), after);
}

void TestVirtualRadio::iniValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<QByteArray>>("value");
    // The value is everything after the equals sign, with the leading blank and the quotes, so
    // writing it back restores the line as it was.
    QTest::newRow("exactly as written") << QByteArray("[ports]\r\ncom1 = \"/dev/x\"\r\n")
                                        << std::optional<QByteArray>(" \"/dev/x\"");
    QTest::newRow("first of two") << QByteArray("[Ports]\nCOM1=a\nCOM1=b\n")
                                  << std::optional<QByteArray>("a");
    QTest::newRow("other section")
        << QByteArray("[Other]\r\nCOM1=a\r\n[Ports]\r\nCOM2=b\r\n") << std::optional<QByteArray>();
    QTest::newRow("commented") << QByteArray("[Ports]\r\n;COM1=a\r\n")
                               << std::optional<QByteArray>();
    // An empty value is still a value. The optional tells it apart from a missing key, which gives
    // nullopt.
    QTest::newRow("empty value") << QByteArray("[Ports]\r\nCOM1=\r\n")
                                 << std::optional<QByteArray>("");
}

void TestVirtualRadio::iniValue()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<QByteArray>, value);
    QCOMPARE(radio::iniValue(text, "Ports", "COM1"), value);
}

// editIniFile() returns an empty string on success and an error text otherwise. It creates a
// missing file, but not a missing directory, as the second call shows.
void TestVirtualRadio::iniPinFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Ostrel.ini");
    QCOMPARE(radio::editIniFile(path,
                                [](const QByteArray& text) {
                                    return radio::withIniValue(text, "Ports", "COM1", "/dev/pts/7");
                                }),
             QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[Ports]\r\nCOM1=/dev/pts/7\r\n"));
    QVERIFY(!radio::editIniFile(dir.filePath("missing/Ostrel.ini"), [](const QByteArray& text) {
                 return text;
             }).isEmpty());
}

void TestVirtualRadio::iniPinFileInItsEncoding_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("expected"); // null: left as it is

    const auto utf16 = [](const QByteArray& text) {
        // Starts with the mark FF FE and follows each ASCII character with a zero byte: "["
        // becomes 5B 00.
        QByteArray bytes("\xFF\xFE");
        for (const char c : text)
            bytes.append(c).append('\0');
        return bytes;
    };
    QTest::newRow("UTF-16LE") << utf16("[Ports]\r\nCOM1=/dev/ttyUSB0\r\n")
                              << utf16("[Ports]\r\nCOM1=/dev/pts/7\r\n");
    QTest::newRow("UTF-8 byte order mark before the header")
        << QByteArray("\xEF\xBB\xBF[Ports]\nCOM1=x\n")
        << QByteArray("\xEF\xBB\xBF[Ports]\nCOM1=/dev/pts/7\n");
    QTest::newRow("Windows-1252") << QByteArray("[Command]\r\nScanMode=\xE9t\xE9\r\n")
                                  << QByteArray("[Command]\r\nScanMode=\xE9t\xE9\r\n"
                                                "[Ports]\r\nCOM1=/dev/pts/7\r\n");
    // The length is given because the literal contains zero bytes, at which the plain constructor
    // would stop.
    QTest::newRow("UTF-16BE") << QByteArray("\xFE\xFF\0[\0P", 6) << QByteArray();
    // Begins with the same FF FE as UTF-16LE; just the two zero bytes after it tell them apart.
    // Editing it as UTF-16LE would damage the file.
    QTest::newRow("UTF-32LE") << QByteArray("\xFF\xFE\0\0[\0\0\0", 8) << QByteArray();
}

void TestVirtualRadio::iniPinFileInItsEncoding()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("Ostrel.ini");
    writeFile(path, content);
    const QString error = radio::editIniFile(path, [](const QByteArray& text) {
        return radio::withIniValue(text, "Ports", "COM1", "/dev/pts/7");
    });
    // A null `expected` stands for a refusal, so an error must be reported exactly then. An empty
    // but non-null array would mean something else.
    QCOMPARE(error.isEmpty(), !expected.isNull());
    QCOMPARE(readFile(path), expected.isNull() ? content : expected);
    // No temporary file may be left beside the INI file, whether the edit succeeded or was
    // refused.
    QCOMPARE(entries(dir.path()), QStringList{"Ostrel.ini"});
}

void TestVirtualRadio::iniPinFileFailedSave()
{
    // A full disk: the pin and its removal fail, and leave the file as it was.
    struct FullDisk : platform::FileCalls
    {
        // Replaces the write call alone; the other file calls are inherited, so opening and
        // cleaning up still go through them.
        ssize_t write(int, const void*, size_t) override
        {
            errno = ENOSPC;
            return -1;
        }
    } fullDisk;
    QTemporaryDir dir;
    const QString path = dir.filePath("Ostrel.ini");
    const QByteArray content = "[Command]\r\nRadio=94\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n";
    writeFile(path, content);
    // The empty optional makes the second pass a removal, so both kinds of edit meet the same
    // failure.
    for (const std::optional<QByteArray>& value :
         {std::optional<QByteArray>("/dev/pts/7"), std::optional<QByteArray>()}) {
        const QString error = radio::editIniFile(
            path,
            [&](const QByteArray& text) {
                return radio::withIniValue(text, "Ports", "COM1", value);
            },
            fullDisk);
        QCOMPARE(error, qt_error_string(ENOSPC));
        QCOMPARE(readFile(path), content);
        // The failed save has to clear up its unfinished file as well.
        QCOMPARE(entries(dir.path()), QStringList{"Ostrel.ini"});
    }
}

void TestVirtualRadio::lineSpeedOfSlave_data()
{
    QTest::addColumn<int>("speed");
    QTest::newRow("110") << 110;
    QTest::newRow("1200") << 1200;
    // termios has no B constant for this rate, so it takes another path through the system than
    // the standard ones.
    QTest::newRow("14400, a custom rate") << 14400;
    QTest::newRow("9600") << 9600;
}

void TestVirtualRadio::lineSpeedOfSlave()
{
    QFETCH(int, speed);
    // The test makes its own pseudo-terminal here and needs no radio process. The slave has to be
    // granted and unlocked before it can be opened.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    {
        // In a scope of its own, so the port closes before the master does.
        QSerialPort port(QString::fromLocal8Bit(::ptsname(master)));
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        QVERIFY(port.setBaudRate(speed));
        // The radio sees the program's speed through its own end.
        QCOMPARE(radio::lineSpeed(master), speed);
    }
    ::close(master);
}

void TestVirtualRadio::replies_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("read frequency") << QStringList() << hex("FEFE52E003FD")
                                    << hex("FEFEE0520300400714"
                                           "00FD");
    // With --echo the request itself comes back ahead of the reply, as on a bus where the sender
    // hears its own bytes.
    QTest::newRow("echo, then reply") << QStringList{"--echo"} << hex("FEFE52E003FD")
                                      << hex("FEFE52E003FD FEFEE0520300400714"
                                             "00FD");
    QTest::newRow("echo of a frame for another radio only")
        << QStringList{"--echo"} << hex("FEFE53E003FD FEFE52E01900FD")
        << hex("FEFE53E003FD FEFE52E01900FD FEFEE052190052FD");
    // The model brings its own address, so the last request, to 52, gets nothing. The two replies
    // are the frequency, 25 00, and the mode, 26 00.
    QTest::newRow("IC-7300 at 94")
        << QStringList{"--model", "ic7300"} << hex("FEFE94E02500FD FEFE94E02600FD FEFE52E003FD")
        << hex("FEFEE094250000400714"
               "00FD FEFEE09426000100"
               "01FD");
    // --address stands before --model and still wins over the model's default of 94.
    QTest::newRow("IC-7300 at an address chosen")
        << QStringList{"--address", "A4", "--model", "ic7300"} << hex("FEFEA4E01900FD")
        << hex("FEFEE0A41900A4FD");
    QTest::newRow("address and frequency chosen")
        << QStringList{"--address", "A4", "--frequency", "7074000"} << hex("FEFEA4E003FD")
        << hex("FEFEE0A40300400707"
               "00FD");
}

void TestVirtualRadio::replies()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    // Starts a fresh radio for each row; the destructor ends it when the row is done.
    RadioProcess radio(arguments);
    QVERIFY(radio.ok());
    radio.send(request);
    QCOMPARE(radio.read(expected.size(), 5s).toHex(' '), expected.toHex(' '));
    // Nothing after the reply.
    QCOMPARE(radio.read(1, 300ms).toHex(' '), QByteArray());
}

void TestVirtualRadio::delayedReply()
{
    RadioProcess radio({"--delay", "400"});
    QVERIFY(radio.ok());
    QElapsedTimer timer;
    timer.start();
    radio.send(hex("FEFE52E01900FD"));
    QCOMPARE(radio.read(8, 5s).toHex(' '), hex("FEFEE052190052FD").toHex(' '));
    // The limit lies 50 ms below the delay asked for, to leave room for coarse timers.
    QVERIFY2(timer.elapsed() >= 350, qPrintable(QString::number(timer.elapsed())));
}

void TestVirtualRadio::deadRadioStaysSilent()
{
    // --dead has to win over both other options: echo would answer the request, and 20 broadcasts
    // a second would bring some 24 frames in the 1.2 s waited.
    RadioProcess radio({"--dead", "--echo", "--transceive", "20"});
    QVERIFY(radio.ok());
    radio.send(hex("FEFE52E003FD"));
    QCOMPARE(radio.read(1, 1200ms).toHex(' '), QByteArray());
}

void TestVirtualRadio::garbageHasNoEndOfMessage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<int>("bytes");
    // At 9600 baud a byte with its start and stop bits takes ten bit times, so 960 bytes pass each
    // second and 300 need about a third of one.
    QTest::newRow("at line speed") << QStringList{"--garbage"} << speed_t(B9600) << 300;
    // Paced at 120 bytes/s these would take over an hour.
    QTest::newRow("unpaced, whatever the line's speed")
        << QStringList{"--garbage", "--unpaced"} << speed_t(B1200) << 500'000;
}

void TestVirtualRadio::garbageHasNoEndOfMessage()
{
    QFETCH(QStringList, arguments);
    QFETCH(speed_t, speed);
    QFETCH(int, bytes);
    RadioProcess radio(arguments);
    QVERIFY(radio.ok());
    // Set before the request, so the garbage is paced by the new speed from its first byte.
    radio.setSpeed(speed);
    radio.send(hex("FEFE52E003FD"));
    const QByteArray received = radio.read(bytes, 60s);
    QCOMPARE(received.size(), qsizetype(bytes));
    QVERIFY(!received.contains('\xFD'));
}

void TestVirtualRadio::commandLine_data()
{
    QTest::addColumn<QString>("calledAs"); // a link's name to call it by; empty: as built
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");      // a pattern for the start of standard output
    QTest::addColumn<QString>("errorOutput"); // the whole of standard error
    // Messages carry the name the program was called by, so the expected texts are built from the
    // file name and not from a fixed word.
    const QString name = QFileInfo(QStringLiteral(VIRTUAL_RADIO_PATH)).fileName();
    const QString installed = QStringLiteral("quennet-virtual-radio");
    QTest::newRow("version") << QString() << QStringList{"--version"} << 0
                             << QStringLiteral("^%1 %2\n$").arg(name, QUENNET_VERSION) << QString();
    QTest::newRow("help")
        << QString() << QStringList{"--help"} << 0
        << QStringLiteral("^Usage: %1 \\[options\\]\n.*-v, --version.*--model <NAME>").arg(name)
        << QString();
    // Usage errors end with code 2, print nothing on standard output and put one line on standard
    // error.
    QTest::newRow("unknown option")
        << QString() << QStringList{"--bogus"} << 2 << QStringLiteral("^$")
        << QStringLiteral("%1: Unknown option 'bogus'.\n").arg(name);
    QTest::newRow("unknown model")
        << QString() << QStringList{"--model", "ic9700"} << 2 << QStringLiteral("^$")
        << QStringLiteral("%1: --model must be \"generic\" or \"ic7300\"\n").arg(name);
    // 100 is read as hex, which is 256 and more than a byte holds.
    QTest::newRow("bad address") << QString()
                                 << QStringList{"--model", "ic7300", "--address", "100"} << 2
                                 << QStringLiteral("^$")
                                 << QStringLiteral("%1: --address must be a hex byte from 01 to "
                                                   "FF\n")
                                        .arg(name);
    // Called by its installed name, it answers under that name.
    QTest::newRow("version, installed")
        << installed << QStringList{"--version"} << 0
        << QStringLiteral("^%1 %2\n$").arg(installed, QUENNET_VERSION) << QString();
    QTest::newRow("help, installed")
        << installed << QStringList{"-h"} << 0
        << QStringLiteral("^Usage: %1 \\[options\\]\n").arg(installed) << QString();
    QTest::newRow("unknown option, installed")
        << installed << QStringList{"--bogus"} << 2 << QStringLiteral("^$")
        << QStringLiteral("%1: Unknown option 'bogus'.\n").arg(installed);
}

void TestVirtualRadio::commandLine()
{
    QFETCH(QString, calledAs);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    QTemporaryDir dir;
    QString program = QStringLiteral(VIRTUAL_RADIO_PATH);
    if (!calledAs.isEmpty()) {
        // The link changes the name the program is started by, while the program itself stays the
        // same.
        QVERIFY(QFile::link(program, dir.filePath(calledAs)));
        program = dir.filePath(calledAs);
    }
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // The option lets ".*" run across line ends, which the help pattern needs to reach options on
    // later lines.
    QVERIFY2(QRegularExpression(output, QRegularExpression::DotMatchesEverythingOption)
                 .match(out)
                 .hasMatch(),
             qPrintable(out));
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), errorOutput);
}

void TestVirtualRadio::hangUpClosesDevice()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("radio");
    QElapsedTimer timer;
    timer.start();
    // Long enough for the reply to come first even on a machine under load.
    RadioProcess radio({"--hangup-after", "3000", "--link", link});
    QVERIFY(radio.ok());
    // The link has to be in place by the time the path is printed, because a client may use it
    // from then on.
    QCOMPARE(QFileInfo(link).symLinkTarget(), radio.path());
    radio.send(hex("FEFE52E003FD"));
    // The 11 bytes show that the radio worked before it hung up.
    QCOMPARE(radio.read(11, 2s).size(), 11);
    QVERIFY(radio.hungUp(30s));
    // The clock was started before the process, so start-up adds to the time and cannot make this
    // fail.
    QVERIFY2(timer.elapsed() >= 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(radio.process().waitForFinished(30000));
    QCOMPARE(radio.process().exitCode(), 0);
    // isSymLink() looks at the link itself, so a link left dangling would still be found.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestVirtualRadio::terminateRemovesLink()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("radio");
    RadioProcess radio({"--link", link});
    QVERIFY(radio.ok());
    QCOMPARE(QFileInfo(link).symLinkTarget(), radio.path());
    ::kill(pid_t(radio.process().processId()), SIGTERM);
    QVERIFY(radio.process().waitForFinished(30000));
    // A process killed by an unhandled SIGTERM would count as crashed. A normal exit shows that
    // the radio handled the signal and had its chance to remove the link.
    QCOMPARE(radio.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(radio.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestVirtualRadio::pinnedWhileRunning_data()
{
    // "@" stands for the radio's device.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("running");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("existed");
    // The file made for the pin stays after the radio ends, with an empty section; just the COM1
    // line is taken out.
    QTest::newRow("no file") << QByteArray() << QByteArray("[Ports]\r\nCOM1=@\r\n")
                             << QByteArray("[Ports]\r\n") << false;
    QTest::newRow("other settings kept")
        << QByteArray("[Command]\r\nRadio=82\r\n")
        << QByteArray("[Command]\r\nRadio=82\r\n[Ports]\r\nCOM1=@\r\n")
        << QByteArray("[Command]\r\nRadio=82\r\n[Ports]\r\n") << true;
    // An earlier value is put back in its place, where the other rows have the key removed.
    QTest::newRow("a real radio's pin comes back")
        << QByteArray("[Ports]\r\nCOM1=/dev/serial/by-id/usb-radio\r\nCOM2=x\r\n")
        << QByteArray("[Ports]\r\nCOM1=@\r\nCOM2=x\r\n")
        << QByteArray("[Ports]\r\nCOM1=/dev/serial/by-id/usb-radio\r\nCOM2=x\r\n") << true;
}

void TestVirtualRadio::pinnedWhileRunning()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, running);
    QFETCH(QByteArray, after);
    QFETCH(bool, existed);
    QTemporaryDir dir;
    const QString ini = dir.filePath("Ostrel.ini");
    if (existed) {
        // Closed at the end of this block, which flushes the text before the radio is started and
        // reads it.
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    // Opens the file anew on each call, so it sees what the radio has written since.
    const auto contents = [&ini] {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    };
    {
        // The inner scope ends the radio and waits for it, so the pin's removal is finished before
        // the last comparison.
        RadioProcess radio({"--pin-ini", ini});
        QVERIFY(radio.ok());
        // The device path is known once the radio runs, so "@" is filled in here.
        QCOMPARE(contents(), running.replace('@', QFile::encodeName(radio.path())));
    }
    QCOMPARE(contents(), after);
}

void TestVirtualRadio::otherNumbersPinnedAwayWhileRunning()
{
    // With --pin-others no number but the radio's leads to a device of the machine; what
    // the others held comes back, in place (an empty pin too), and a number set meanwhile
    // is left as set.
    QTemporaryDir dir;
    const QString ini = dir.filePath("Ostrel.ini");
    const QByteArray before("[Command]\r\nComPort=3\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n"
                            "COM3=/dev/ttyS0\r\nCOM16=\r\n");
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    const auto contents = [&ini] {
        QFile file(ini);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    };
    // An empty pin gives the number back to the machine: a name where no device is.
    QByteArray running("[Command]\r\nComPort=3\r\n[Ports]\r\nCOM1=@\r\nCOM3=no-device-3\r\n"
                       "COM16=no-device-16\r\n");
    for (int number : {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        running += "COM" + QByteArray::number(number) + "=no-device-" + QByteArray::number(number) +
                   "\r\n";
    {
        RadioProcess radio({"--pin-ini", ini, "--pin-others"});
        QVERIFY(radio.ok());
        QCOMPARE(contents(), running.replace('@', QFile::encodeName(radio.path())));
        const QByteArray edited =
            contents().replace("COM5=no-device-5\r\n", "COM5=/dev/ttyACM0\r\n");
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(edited);
    }
    QCOMPARE(contents(),
             QByteArray(before).replace("COM16=\r\n", "COM16=\r\nCOM5=/dev/ttyACM0\r\n"));
}

void TestVirtualRadio::recordEqualsBytesReceived_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<int>("atLeast"); // bytes read before the hold
    // The echo of 27 bytes and the replies to 03 (11), 15 02 (9) and 99 (6); 53 ignored.
    QTest::newRow("echoes and replies")
        << QStringList{"--echo"}
        << QList{hex("FEFE52E003FD FEFE53E004FD 0011 FEFE52E01502FD"), hex("FEFE52E099FD")} << 53;
    // Still sending when the hold comes: the record must hold what is on the line then.
    QTest::newRow("broadcasts as fast as the line")
        << QStringList{"--transceive", "max"} << QList<QByteArray>{} << 300;
}

// Compares the radio's own record with the bytes that came out of the device. The radio is stopped
// first; the record then tells how many bytes are still on their way.
void TestVirtualRadio::recordEqualsBytesReceived()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(int, atLeast);
    QTemporaryDir dir;
    const QString record = dir.filePath("sent.bin");
    RadioProcess radio(arguments + QStringList{"--record", record});
    QVERIFY(radio.ok());
    for (const QByteArray& request : requests)
        radio.send(request);
    QByteArray received = radio.read(atLeast, 10s);
    QCOMPARE(received.size(), qsizetype(atLeast));
    // Without the hold a broadcasting radio would go on adding to the record while it is being
    // read.
    QVERIFY(radio.hold());
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray recorded = file.readAll();
    // Guards the subtraction below: more bytes received than recorded would ask for a negative
    // count.
    QVERIFY(recorded.size() >= received.size());
    // What was on the line and not yet read is still in the device.
    received += radio.read(recorded.size() - received.size(), 10s);
    QCOMPARE(recorded.toHex(' '), received.toHex(' '));
    QCOMPARE(radio.read(1, 300ms).toHex(' '), QByteArray());
}

void TestVirtualRadio::pacedAtLineSpeed()
{
    RadioProcess radio({});
    QVERIFY(radio.ok());
    // 1200 baud is 120 bytes a second, slow enough for the pacing to stand out from the machine's
    // own delays.
    radio.setSpeed(B1200);
    QByteArray requests;
    QByteArray expected;
    // Eleven replies of 11 bytes make the 121 bytes timed below. The requests go out in one write,
    // so the time measured is that of the replies.
    for (int i = 0; i < 11; ++i) {
        requests += hex("FEFE52E003FD");
        expected += hex("FEFEE0520300400714"
                        "00FD");
    }
    QElapsedTimer timer;
    timer.start();
    radio.send(requests);
    QCOMPARE(radio.read(expected.size(), 10s).toHex(' '), expected.toHex(' '));
    // 121 bytes at 120 bytes/s take about a second.
    QVERIFY2(timer.elapsed() >= 700, qPrintable(QString::number(timer.elapsed())));
}

void TestVirtualRadio::floodKeepsMemoryBounded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("flood");
    constexpr qsizetype kFlood = 32 * 1024 * 1024;
    // Each query's reply is longer than the query: unbounded, 58 MiB would wait to be sent.
    QTest::newRow("valid queries") << QStringList() << hex("FEFE52E003FD").repeated(kFlood / 6);
    QByteArray noise(kFlood, Qt::Uninitialized);
    for (char& byte : noise)
        byte = char(QRandomGenerator::global()->bounded(256));
    QTest::newRow("random bytes echoed") << QStringList{"--echo"} << noise;
    QTest::newRow("queries answered late")
        << QStringList{"--delay", "50"} << hex("FEFE52E003FD").repeated(kFlood / 6);
}

void TestVirtualRadio::floodKeepsMemoryBounded()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: resident size says nothing here");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, flood);
    RadioProcess radio(arguments);
    QVERIFY(radio.ok());
    const qint64 before = radio.residentKib();
    QVERIFY(before > 0);
    radio.flood(flood);
    // What waits is bounded: far less than the flood, or the replies to it.
    const qint64 grown = radio.residentKib() - before;
    QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    // A new query is answered next, not after the backlog; the device takes it once the
    // radio has read the flood.
    pollfd room{radio.fd(), POLLOUT, 0};
    QVERIFY(::poll(&room, 1, 60000) == 1);
    radio.send(hex("FEFE52E01900FD"));
    QVERIFY(radio.readUntil(hex("FEFEE052190052FD"), 60s));
}

void TestVirtualRadio::transceive_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<int>("frames");
    // Five frames are 55 bytes, and at 20 frames a second they take about a quarter of a second.
    QTest::newRow("20 per second") << QStringList{"--transceive", "20"} << speed_t(B9600) << 5;
    // 40 frames are 440 bytes, just under half a second at 960 bytes a second.
    QTest::newRow("as fast as the line")
        << QStringList{"--transceive", "max"} << speed_t(B9600) << 40;
    // Paced at 120 bytes/s these would take half an hour.
    QTest::newRow("unpaced, whatever the line's speed")
        << QStringList{"--transceive", "max", "--unpaced"} << speed_t(B1200) << 20000;
}

void TestVirtualRadio::transceive()
{
    QFETCH(QStringList, arguments);
    QFETCH(speed_t, speed);
    QFETCH(int, frames);
    // Starts at 7,000,000 Hz, which leaves the dial room for 20,000 steps of 10 Hz.
    RadioProcess radio(arguments + QStringList{"--frequency", "7000000"});
    QVERIFY(radio.ok());
    radio.setSpeed(speed);
    const QByteArray received = radio.read(11 * frames, 60s);
    // Full length is needed before the loop cuts the stream into frames of 11 bytes.
    QCOMPARE(received.size(), 11 * frames);
    // Each frame announces the next step of the dial, none lost.
    quint64 previous = 0;
    for (int i = 0; i < frames; ++i) {
        const QByteArray frame = received.mid(11 * i, 11);
        QCOMPARE(frame.left(5).toHex(' '), hex("FEFE005200").toHex(' '));
        QCOMPARE(frame.back(), '\xFD');
        // Five header bytes, five bytes of frequency, then FD. The bytes 10 00 00 07 00 give
        // 7,000,010 Hz; a digit that is not decimal gives an empty optional.
        const auto hz = radio::fromBcd(QByteArrayView(frame).sliced(5, 5));
        QVERIFY(hz);
        // The first frame has no predecessor. From then on a lost or repeated frame breaks the
        // step of 10 Hz.
        if (i > 0)
            QCOMPARE(*hz, previous + 10);
        previous = *hz;
    }
}

void TestVirtualRadio::quietAfterStopsBroadcastsOnly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unpaced") << QStringList{"--transceive", "max", "--unpaced"};
    // Paced, a frame goes out in slices: the quiet time mostly falls within one, whose rest
    // still goes out before "quiet".
    QTest::newRow("paced at the line's speed") << QStringList{"--transceive", "max"};
}

// "--quiet-after 300" stops the broadcasts after a while and keeps the radio running. The word
// "quiet" says that the record is complete, so it can be compared with what arrived.
void TestVirtualRadio::quietAfterStopsBroadcastsOnly()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QString record = dir.filePath("record");
    RadioProcess radio(arguments + QStringList{"--quiet-after", "300", "--record", record});
    QVERIFY(radio.ok());
    QByteArray received;
    // Broadcasts flow, then stop; the radio says so once all it sent is in the record.
    QVERIFY(radio.readUntilSaid("quiet", received, 30s));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray recorded = file.readAll();
    QVERIFY(recorded.size() >= received.size());
    // Bytes sent before the word but not yet read are still in the device, and the record tells
    // how many.
    received += radio.read(recorded.size() - received.size(), 10s);
    // More than ten frames must have come, or the test would pass with hardly any broadcasts to
    // stop.
    QVERIFY2(received.size() > 11 * 10, qPrintable(QString::number(received.size())));
    // They stop at a frame's end, and stay stopped.
    QCOMPARE(received.size() % 11, 0);
    QVERIFY(recorded == received);
    QCOMPARE(radio.read(1, 300ms).toHex(' '), QByteArray());
    // It still answers.
    radio.send(hex("FEFE52E01900FD"));
    QCOMPARE(radio.read(8, 5s).toHex(' '), hex("FEFEE052190052FD").toHex(' '));
}

void TestVirtualRadio::idleUsesNoCpu()
{
    // Before any client opens the device, and after one has closed it.
    RadioProcess radio({}, false);
    // Checks the path and not ok(), since the device is deliberately left closed at first.
    QVERIFY(!radio.path().isEmpty());
    const double started = radio.cpuSeconds();
    QTest::qWait(800);
    // A busy loop would use nearly all of the time waited.
    QVERIFY2(radio.cpuSeconds() - started < 0.3,
             qPrintable(QString::number(radio.cpuSeconds() - started)));
    radio.openDevice();
    QVERIFY(radio.ok());
    radio.send(hex("FEFE52E003FD"));
    // The exchange proves that a client was really served before the device is closed again.
    QCOMPARE(radio.read(11, 10s).size(), 11);
    // Once the last client has closed the slave, Linux reports a hang-up on the master at every
    // poll. A loop that polled on regardless would spin, which is what the next measurement would
    // show.
    radio.closeDevice();
    const double before = radio.cpuSeconds();
    QTest::qWait(800);
    QVERIFY2(radio.cpuSeconds() - before < 0.3,
             qPrintable(QString::number(radio.cpuSeconds() - before)));
}

void TestVirtualRadio::stdinClosing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("exits");
    // run.sh starts it in the background, where standard input may close at once.
    QTest::newRow("by default it stays") << QStringList() << false;
    // RadioProcess holds the write end of the program's standard input, so the test decides when
    // it closes.
    QTest::newRow("asked to exit with it") << QStringList{"--exit-with-stdin"} << true;
}

void TestVirtualRadio::stdinClosing()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, exits);
    RadioProcess radio(arguments);
    QVERIFY(radio.ok());
    // Closes the program's standard input, which it then sees as end of file.
    radio.process().closeWriteChannel();
    // Leaving takes as long as the machine needs; staying is seen over a while.
    QCOMPARE(radio.process().waitForFinished(exits ? 30000 : 1500), exits);
    // Running on is not enough: the radio must still answer on its device.
    if (!exits) {
        radio.send(hex("FEFE52E01900FD"));
        QCOMPARE(radio.read(8, 5s).toHex(' '), hex("FEFEE052190052FD").toHex(' '));
    }
}

// Makes a QCoreApplication, so no display is needed; event loops, QProcess and the socket notifier
// work with that.
QTEST_GUILESS_MAIN(TestVirtualRadio)
#include "tst_virtualradio.moc"
