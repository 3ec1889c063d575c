// SPDX-License-Identifier: GPL-3.0-or-later
// A CI-V transceiver on a pseudo-terminal, for trying and testing the program without a radio.

#include "CivFrameReader.h"
#include "IniPin.h"
#include "PseudoTerminal.h"
#include "RadioState.h"
#include "protocol/CivText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <tuple>
#include <unistd.h>
#include <variant>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Options
{
    radio::Model model = radio::Model::Generic;
    quint8 address = protocol::kDefaultRadioAddress;
    quint64 frequency = 14'074'000;
    bool echo = false;
    bool dead = false;
    bool garbage = false;
    bool exitWithStdin = false;
    bool unpaced = false; // as fast as the pseudo-terminal takes, whatever the line's speed
    std::chrono::milliseconds delay{0};
    std::optional<std::chrono::milliseconds> hangupAfter;
    std::optional<std::chrono::milliseconds> quietAfter;
    double transceiveRate = 0; // frames per second; infinity: as fast as the line takes
    QString link;
    QString record;
    QString log;
    QString pinIni;
    QByteArray pinKey = "COM1";
    bool pinOthers = false; // the other port numbers pinned to nothing while running
};

constexpr char kPortsSection[] = "Ports";
// What one unpaced write offers the line.
constexpr qsizetype kUnpacedSlice = 4096;
// What may wait to be sent: a radio answers at its line's pace and has no room for a backlog.
// Paced, that is about 25 replies; unpaced, room for the broadcasts' and garbage's own.
constexpr qsizetype kPacedBacklog = 256;
constexpr qsizetype kUnpacedBacklog = 4 * kUnpacedSlice;
constexpr qsizetype kEchoPiece = 64;

// The handlers do no more than set these flags, since little else is allowed inside a signal
// handler. run() tests them at the top of each pass and does the real work there.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_hold = 0;

void onSignal(int)
{
    g_stop = 1;
}

void onHold(int)
{
    g_hold = 1;
}

// Messages carry the name the program was called by, as installed or as built.
void fail(const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(text));
}

// The options, or the exit status when the command line was answered (--help, --version)
// or refused.
std::variant<Options, int> parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Behaves like an ICOM transceiver on CI-V at the end of a pseudo-terminal.\n"
        "Prints the device to open on its first line of output.");
    const QCommandLineOption help({"h", "help"}, "Displays help on the command line options.");
    const QCommandLineOption version({"v", "version"}, "Displays version information.");
    const QCommandLineOption model("model",
                                   "The radio to be: \"generic\" (address 52, the default) or "
                                   "\"ic7300\" (an IC-7300 at address 94).",
                                   "NAME", "generic");
    const QCommandLineOption address(
        "address", "CI-V address of the radio (hex; default the model's, 52 or 94).", "HEX");
    const QCommandLineOption frequency("frequency", "Initial frequency in Hz.", "HZ", "14074000");
    const QCommandLineOption echo("echo", "Echo every byte received, as a one-wire bus does.");
    const QCommandLineOption delay("delay", "Delay replies by MS milliseconds.", "MS", "0");
    const QCommandLineOption dead("dead", "Never send anything.");
    const QCommandLineOption transceive(
        "transceive",
        "Broadcast frequency changes at RATE frames/s (\"max\": as fast as the line).", "RATE");
    const QCommandLineOption garbage("garbage", "Send bytes without any FD, at line speed.");
    const QCommandLineOption hangup("hangup-after", "Hang up and exit after MS milliseconds.",
                                    "MS");
    const QCommandLineOption unpaced(
        "unpaced", "Send as fast as the pseudo-terminal takes bytes, whatever the line's speed.");
    const QCommandLineOption quiet("quiet-after",
                                   "Stop broadcasting (and --garbage) after MS milliseconds; "
                                   "replies still go out. Prints \"quiet\" once all that "
                                   "was sent is on the line and in the record.",
                                   "MS");
    const QCommandLineOption record("record", "Append every byte sent to FILE.", "FILE");
    const QCommandLineOption log("log",
                                 "Append each frame for the radio and its answer to FILE, "
                                 "in hex, a line each.",
                                 "FILE");
    const QCommandLineOption link("link", "Make PATH a symbolic link to the device.", "PATH");
    const QCommandLineOption pinIni("pin-ini",
                                    "Pin the device as COM1 in the [Ports] section of the INI "
                                    "FILE while running; the old value comes back on exit.",
                                    "FILE");
    const QCommandLineOption pinKey("pin-key", "Key written by --pin-ini (default COM1).", "KEY",
                                    "COM1");
    const QCommandLineOption pinOthers(
        "pin-others", "With --pin-ini, pin COM1 to COM16 but KEY to no-device-N beside FILE, "
                      "where no device is, while running, so the program opens no other "
                      "device; the old values come back on exit.");
    const QCommandLineOption exitWithStdin("exit-with-stdin", "Exit when standard input closes.");
    parser.addOptions({help, version,    model,   address, frequency, echo,         delay,
                       dead, transceive, garbage, hangup,  unpaced,   quiet,        record,
                       log,  link,       pinIni,  pinKey,  pinOthers, exitWithStdin});
    if (!parser.parse(app.arguments())) {
        fail(parser.errorText());
        return 2;
    }
    if (parser.isSet(help)) {
        // Under the name it was called by, not the path.
        QString text = parser.helpText();
        text.replace(QStringLiteral("Usage: %1 ").arg(app.arguments().constFirst()),
                     QStringLiteral("Usage: %1 ").arg(QCoreApplication::applicationName()));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }

    Options options;
    const auto modelValue = radio::modelNamed(parser.value(model));
    if (!modelValue) {
        fail("--model must be \"generic\" or \"ic7300\"");
        return 2;
    }
    options.model = *modelValue;
    options.address = radio::defaultAddress(options.model);
    bool ok = false;
    if (parser.isSet(address)) {
        const uint addressValue = parser.value(address).toUInt(&ok, 16);
        if (!ok || addressValue == 0 || addressValue > 0xFF) {
            fail("--address must be a hex byte from 01 to FF");
            return 2;
        }
        options.address = quint8(addressValue);
    }
    options.frequency = parser.value(frequency).toULongLong(&ok);
    if (!ok || options.frequency >= radio::RadioState::kFrequencyLimit) {
        fail("--frequency must be a whole number of Hz below 10 GHz");
        return 2;
    }
    const auto milliseconds = [&parser](const QCommandLineOption& option) {
        bool valid = false;
        const int ms = parser.value(option).toInt(&valid);
        if (!valid || ms < 0)
            fail(QStringLiteral("--%1 must be a number of milliseconds")
                     .arg(option.names().first()));
        return valid && ms >= 0 ? std::optional(std::chrono::milliseconds(ms)) : std::nullopt;
    };
    const auto delayMs = milliseconds(delay);
    if (!delayMs)
        return 2;
    options.delay = *delayMs;
    if (parser.isSet(hangup)) {
        options.hangupAfter = milliseconds(hangup);
        if (!options.hangupAfter)
            return 2;
    }
    if (parser.isSet(quiet)) {
        options.quietAfter = milliseconds(quiet);
        if (!options.quietAfter)
            return 2;
    }
    if (parser.isSet(transceive)) {
        const QString rate = parser.value(transceive);
        options.transceiveRate = rate == "max" ? HUGE_VAL : rate.toDouble(&ok);
        if (rate != "max" && (!ok || options.transceiveRate <= 0)) {
            fail("--transceive must be a positive rate or \"max\"");
            return 2;
        }
    }
    options.echo = parser.isSet(echo);
    options.dead = parser.isSet(dead);
    options.garbage = parser.isSet(garbage);
    options.unpaced = parser.isSet(unpaced);
    options.exitWithStdin = parser.isSet(exitWithStdin);
    options.link = parser.value(link);
    options.record = parser.value(record);
    options.log = parser.value(log);
    options.pinIni = parser.value(pinIni);
    options.pinKey = parser.value(pinKey).toUtf8();
    options.pinOthers = parser.isSet(pinOthers);
    return options;
}

// The radio's side of the line: what it has to send, paced at the line's speed.
class Radio
{
public:
    Radio(const Options& options, radio::PseudoTerminal& pty, int recordFd, int logFd)
        : m_options(options), m_pty(pty),
          m_state(options.address, options.frequency, options.model), m_recordFd(recordFd),
          m_logFd(logFd)
    {
        // With --transceive the radio's CI-V transceive setting starts on.
        m_state.setTransceive(options.transceiveRate > 0);
    }

    // Runs until a stop signal, the hang-up time or the end of standard input, and returns 0 for
    // these. It returns 1 when waiting for events fails. The result becomes the program's exit
    // status.
    int run();

private:
    // Stops all sending for good; by then every byte on the line is in the record.
    void hold();
    // Says "quiet" once the quiet time has passed and all that was sent is in the record.
    void announceQuiet(Clock::time_point now);
    void receive(const char* data, qsizetype size, Clock::time_point now);
    void queue(const QByteArray& bytes);
    // Adds bytes to what goes on the line, as one piece: beyond the backlog the oldest
    // pieces not yet begun are dropped, so what is asked last is answered next.
    void append(const QByteArray& bytes);
    qsizetype backlog() const { return m_options.unpaced ? kUnpacedBacklog : kPacedBacklog; }
    void writeLog(const radio::CivFrame& frame, const std::optional<QByteArray>& reply);
    void produce(Clock::time_point now);
    // Whether broadcasts (and --garbage) still go out: not dead, held or fallen quiet.
    bool broadcasting(Clock::time_point now) const;
    // Writes what is due; returns false when the device would block.
    bool transmit(Clock::time_point now);
    std::optional<Clock::time_point> nextWake(bool blocked) const;

    const Options& m_options;
    radio::PseudoTerminal& m_pty;
    radio::RadioState m_state;
    radio::CivFrameReader m_reader;
    int m_recordFd;
    int m_logFd;
    QByteArray m_out;
    std::deque<qsizetype> m_pieces; // the sizes of what m_out holds, the first partly written
    qsizetype m_firstWritten = 0;
    qsizetype m_delayedBytes = 0;
    // When the line is free for the next slice. Unpaced sending never moves it, so it stays in the
    // past and holds nothing back.
    Clock::time_point m_nextByte = Clock::now();
    Clock::time_point m_nextTransceive = Clock::now();
    // Replies with the time they are due. All get the same delay and are added as time goes on, so
    // the front is the earliest and the only one that needs looking at.
    std::deque<std::pair<Clock::time_point, QByteArray>> m_delayed;
    std::optional<Clock::time_point> m_hangupAt;
    std::optional<Clock::time_point> m_quietAt;
    bool m_held = false;
    bool m_saidQuiet = false;
};

void Radio::hold()
{
    m_held = true;
    m_out.clear();
    m_pieces.clear();
    m_firstWritten = 0;
    m_delayed.clear();
    m_delayedBytes = 0;
    std::printf("held\n");
    std::fflush(stdout);
}

void Radio::announceQuiet(Clock::time_point now)
{
    // An empty m_out is enough to know that everything queued has been written, because transmit()
    // removes bytes after it has handled their record. Replies still in m_delayed are not waited
    // for.
    if (m_saidQuiet || !m_quietAt || now < *m_quietAt || !m_out.isEmpty())
        return;
    m_saidQuiet = true;
    std::printf("quiet\n");
    std::fflush(stdout);
}

void Radio::queue(const QByteArray& bytes)
{
    if (!m_options.dead && !m_held)
        append(bytes);
}

void Radio::append(const QByteArray& bytes)
{
    m_out.append(bytes);
    m_pieces.push_back(bytes.size());
    while (m_out.size() > backlog() && m_pieces.size() > 1) {
        m_out.remove(m_pieces[0] - m_firstWritten, m_pieces[1]);
        m_pieces.erase(m_pieces.begin() + 1);
    }
}

void Radio::writeLog(const radio::CivFrame& frame, const std::optional<QByteArray>& reply)
{
    if (m_logFd < 0)
        return;
    const QByteArray line =
        radio::encodeFrame(frame.to, frame.from, frame.body).toHex(' ').toUpper() + " -> " +
        (reply ? reply->toHex(' ').toUpper() : QByteArray("(no answer)")) + '\n';
    if (::write(m_logFd, line.constData(), size_t(line.size())) < 0)
        fail(QStringLiteral("log: %1").arg(QString::fromLocal8Bit(strerror(errno))));
}

void Radio::receive(const char* data, qsizetype size, Clock::time_point now)
{
    // The echo goes in small pieces, so that a flood's echo gives way to what comes next.
    for (qsizetype i = 0; m_options.echo && i < size; i += kEchoPiece)
        queue(QByteArray(data + i, std::min(kEchoPiece, size - i)));
    if (m_options.garbage)
        return;
    for (const radio::CivFrame& frame : m_reader.feed(QByteArrayView(data, size))) {
        const auto reply = m_state.answer(frame);
        if (frame.to == m_state.address() || frame.to == radio::kBroadcast)
            writeLog(frame, reply);
        if (!reply)
            continue;
        if (m_options.delay.count() > 0) {
            m_delayed.emplace_back(now + m_options.delay, *reply);
            m_delayedBytes += reply->size();
            while (m_delayedBytes > backlog() && m_delayed.size() > 1) {
                m_delayedBytes -= m_delayed.front().second.size();
                m_delayed.pop_front();
            }
        } else {
            queue(*reply);
        }
    }
}

bool Radio::broadcasting(Clock::time_point now) const
{
    return !m_options.dead && !m_held && m_state.poweredOn() && !(m_quietAt && now >= *m_quietAt);
}

void Radio::produce(Clock::time_point now)
{
    while (!m_delayed.empty() && m_delayed.front().first <= now) {
        queue(m_delayed.front().second);
        m_delayedBytes -= m_delayed.front().second.size();
        m_delayed.pop_front();
    }
    if (!broadcasting(now))
        return;
    // Unpaced, a write's worth waits, as for broadcasts as fast as the line.
    const qsizetype garbageBacklog = m_options.unpaced ? kUnpacedSlice : 16;
    if (m_options.garbage && m_out.size() < garbageBacklog) {
        auto* random = QRandomGenerator::global();
        QByteArray bytes(garbageBacklog + 48, Qt::Uninitialized);
        for (char& byte : bytes) {
            byte = char(random->bounded(256));
            if (byte == radio::kEndOfMessage)
                byte = 0x00;
        }
        append(bytes);
    }
    // The dial turns and is announced while the radio's CI-V transceive is on.
    if (m_options.transceiveRate > 0 && m_state.transceive() && now >= m_nextTransceive) {
        const bool asFastAsTheLine = std::isinf(m_options.transceiveRate);
        // Frames do not pile up while the line is slower than the rate asked for; unpaced,
        // a write's worth waits, so each write fills what room the line has.
        const qsizetype backlog = !asFastAsTheLine ? 64 : m_options.unpaced ? kUnpacedSlice : 1;
        while (m_out.size() < backlog) {
            m_state.setFrequency(m_state.frequency() + 10);
            append(m_state.transceiveFrame());
            if (!asFastAsTheLine)
                break;
        }
        if (!asFastAsTheLine) {
            const auto interval = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / m_options.transceiveRate));
            m_nextTransceive = std::max(m_nextTransceive + interval, now);
        }
    }
}

bool Radio::transmit(Clock::time_point now)
{
    while (!m_out.isEmpty() && now >= m_nextByte) {
        // 10 bits a byte at 8N1; write in slices of about 10 ms so short waits stay short.
        const double bytesPerSecond = m_pty.speed() / 10.0;
        const qsizetype slice =
            m_options.unpaced ? kUnpacedSlice
                              : std::clamp<qsizetype>(qsizetype(bytesPerSecond / 100), 1, 4096);
        const ssize_t written =
            ::write(m_pty.masterFd(), m_out.constData(), size_t(std::min(slice, m_out.size())));
        if (written < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR ? true : false;
        if (m_recordFd >= 0 && ::write(m_recordFd, m_out.constData(), size_t(written)) < 0)
            fail(QStringLiteral("record: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        m_out.remove(0, written);
        m_firstWritten += written;
        while (!m_pieces.empty() && m_firstWritten >= m_pieces.front()) {
            m_firstWritten -= m_pieces.front();
            m_pieces.pop_front();
        }
        if (m_options.unpaced)
            continue;
        const auto start = std::max(m_nextByte, now - 20ms);
        m_nextByte = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(double(written) / bytesPerSecond));
    }
    return true;
}

std::optional<Clock::time_point> Radio::nextWake(bool blocked) const
{
    std::optional<Clock::time_point> wake = m_hangupAt;
    const auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake)
            wake = t;
    };
    // When the device is blocked, m_nextByte is already past. Using it would make the wait zero
    // and the loop spin, so POLLOUT does the waking instead.
    if (!m_out.isEmpty() && !blocked)
        consider(m_nextByte);
    if (!m_delayed.empty())
        consider(m_delayed.front().first);
    // Once past, the queue running empty is what is waited for.
    if (m_quietAt && !m_saidQuiet && *m_quietAt > Clock::now())
        consider(*m_quietAt);
    // Garbage goes on as the line takes it.
    if (m_options.garbage && broadcasting(Clock::now()) && !blocked)
        consider(m_nextByte);
    // The host can change the transceive setting with a command, so it is looked up afresh each
    // time, as in produce().
    if (m_options.transceiveRate > 0 && m_state.transceive() && broadcasting(Clock::now())) {
        // As fast as the line: the next frame is due when the line is free.
        consider(std::isinf(m_options.transceiveRate) ? m_nextByte : m_nextTransceive);
    }
    return wake;
}

// One pass handles the flags, produces what is due, writes it, reports quiet, and then waits for
// input, room on the line or the next due time. Input read at the end of a pass is answered in the
// next one, which follows without a wait.
int Radio::run()
{
    // Both times count from here, after the device has been set up and its name printed.
    if (m_options.hangupAfter)
        m_hangupAt = Clock::now() + *m_options.hangupAfter;
    if (m_options.quietAfter)
        m_quietAt = Clock::now() + *m_options.quietAfter;

    sigset_t blocked;
    sigset_t during;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGUSR1);
    // The signals come in only while waiting, never between a write and its record.
    sigprocmask(SIG_BLOCK, &blocked, &during);
    // The mask for the wait is the inherited one with these four removed, so they get through even
    // if the parent process had them blocked.
    sigdelset(&during, SIGINT);
    sigdelset(&during, SIGTERM);
    sigdelset(&during, SIGHUP);
    sigdelset(&during, SIGUSR1);

    bool watchStdin = m_options.exitWithStdin;
    bool writeBlocked = false;
    char buffer[4096];
    while (!g_stop) {
        auto now = Clock::now();
        if (m_hangupAt && now >= *m_hangupAt)
            break;
        // Done before produce() so that nothing new is queued, and after the previous pass has
        // finished its writes and their records.
        if (g_hold && !m_held)
            hold();
        produce(now);
        writeBlocked = !transmit(now);
        // After transmit(), so a queue that has just run empty is reported in this pass and not
        // after another wait.
        announceQuiet(now);

        pollfd fds[2] = {{m_pty.masterFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (writeBlocked)
            fds[0].events |= POLLOUT;
        // Wake at least once a second; the time is only a ceiling, nothing is done on it.
        auto timeout = 1000ms;
        if (const auto wake = nextWake(writeBlocked)) {
            // Rounded up, as a wait of 0.3 ms cut to 0 would turn the loop over until the time
            // came. A time already past gives a negative value, which the clamp makes 0; one 5 s
            // away becomes 1000 ms.
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
            timeout = std::clamp(until, 0ms, timeout);
        }
        const timespec ts{time_t(timeout.count() / 1000), long(timeout.count() % 1000) * 1'000'000};
        // ppoll() swaps the signal mask and starts waiting as one step. A signal that arrived
        // earlier in the pass is still pending and interrupts the wait, so none slips in between
        // testing the flags and going to sleep.
        const int ready = ::ppoll(fds, watchStdin ? 2 : 1, &ts, &during);
        if (ready < 0) {
            // The poll results are not valid after an interruption. Going back to the top lets the
            // loop see the flag the handler has set.
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            return 1;
        }
        // The wait may have lasted up to a second, and reply delays must count from when the bytes
        // were read.
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_pty.masterFd(), buffer, sizeof buffer);
            if (n > 0)
                receive(buffer, n, now);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Not expected while the slave is held open; never spin on it.
            ::usleep(100'000);
        }
        // A closed pipe may show as POLLHUP without POLLIN, so any event leads to a read. Input is
        // discarded; end of file or an error ends the loop.
        if (watchStdin && fds[1].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break;
        }
    }
    return 0;
}

// A link that is already there is replaced only when it is a link.
QString makeLink(const QString& target, const QString& link)
{
    const QByteArray path = QFile::encodeName(link);
    const QFileInfo info(link);
    // Tested before exists(), which follows the link and is false for a dangling one. A link left
    // by a run that was killed is therefore replaced too.
    if (info.isSymLink())
        ::unlink(path.constData());
    else if (info.exists())
        return QStringLiteral("%1 exists and is not a link").arg(link);
    if (::symlink(QFile::encodeName(target).constData(), path.constData()) != 0)
        return QStringLiteral("link %1: %2").arg(link, QString::fromLocal8Bit(strerror(errno)));
    // An empty string means success; otherwise the text is the message to show.
    return {};
}

void removeLink(const QString& target, const QString& link)
{
    // Leave a link that another radio has taken over since.
    if (QFileInfo(link).symLinkTarget() == target)
        ::unlink(QFile::encodeName(link).constData());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENNET_VERSION));
    const auto parsed = parseOptions(app);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options* options = &std::get<Options>(parsed);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = onHold;
    sigaction(SIGUSR1, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    radio::PseudoTerminal pty;
    if (const QString error = pty.open(); !error.isEmpty()) {
        fail(error);
        return 1;
    }
    // The record and the log are appended to.
    int recordFd = -1;
    int logFd = -1;
    for (const auto& [name, path, fd] :
         {std::tuple{"record", options->record, &recordFd}, {"log", options->log, &logFd}}) {
        if (path.isEmpty())
            continue;
        *fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                     0644);
        if (*fd < 0) {
            fail(QStringLiteral("%1 %2: %3")
                     .arg(QLatin1String(name), path, QString::fromLocal8Bit(strerror(errno))));
            return 1;
        }
    }
    if (!options->link.isEmpty()) {
        if (const QString error = makeLink(pty.slavePath(), options->link); !error.isEmpty()) {
            fail(error);
            return 1;
        }
    }
    const QByteArray device = QFile::encodeName(pty.slavePath());
    std::optional<QByteArray> unpinned;
    // The other numbers and what they held before. An empty pin would give a number back to
    // the machine's devices: each is pinned to a name beside the file where no device is.
    const auto nowhere = [](const QByteArray& key) { return "no-device-" + key.mid(3); };
    QList<std::pair<QByteArray, std::optional<QByteArray>>> others;
    if (options->pinOthers)
        for (int number = 1; number <= 16; ++number)
            if (const QByteArray key = "COM" + QByteArray::number(number);
                key.compare(options->pinKey, Qt::CaseInsensitive) != 0)
                others.append({key, std::nullopt});
    if (!options->pinIni.isEmpty()) {
        const QString error = radio::editIniFile(options->pinIni, [&](const QByteArray& text) {
            unpinned = radio::iniValue(text, kPortsSection, options->pinKey);
            QByteArray pinned = radio::withIniValue(text, kPortsSection, options->pinKey, device);
            for (auto& [key, old] : others) {
                old = radio::iniValue(text, kPortsSection, key);
                pinned = radio::withIniValue(pinned, kPortsSection, key, nowhere(key));
            }
            return pinned;
        });
        if (!error.isEmpty()) {
            fail(QStringLiteral("%1: %2").arg(options->pinIni, error));
            if (!options->link.isEmpty())
                removeLink(pty.slavePath(), options->link);
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(pty.slavePath()));
    std::fflush(stdout);

    Radio radio(*options, pty, recordFd, logFd);
    const int status = radio.run();
    pty.close();
    for (const int fd : {recordFd, logFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (!options->link.isEmpty())
        removeLink(pty.slavePath(), options->link);
    if (!options->pinIni.isEmpty()) {
        // Unless the pin was changed meanwhile, a real radio pinned before gets its port back.
        const QString error = radio::editIniFile(options->pinIni, [&](const QByteArray& text) {
            QByteArray restored = text;
            if (radio::iniValue(text, kPortsSection, options->pinKey) == device)
                restored = radio::withIniValue(text, kPortsSection, options->pinKey, unpinned);
            for (const auto& [key, old] : others)
                if (radio::iniValue(restored, kPortsSection, key) == nowhere(key))
                    restored = radio::withIniValue(restored, kPortsSection, key, old);
            return restored;
        });
        if (!error.isEmpty())
            fail(QStringLiteral("%1: %2").arg(options->pinIni, error));
    }
    return status;
}
