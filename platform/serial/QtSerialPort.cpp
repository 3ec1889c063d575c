// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtSerialPort.h"

#include "LineMarks.h"
#include "PortMap.h"
#include "QtSerialInternals.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#ifdef Q_OS_LINUX
#include <asm/termbits.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#endif

namespace platform {

namespace {

using namespace std::chrono_literals;

// Bytes within this time of the last read make a stream: from then on Qt's reading of the
// device pauses after each read and resumes every gather interval, one wake-up for what came
// meanwhile instead of one a frame. A quiet line reads at once.
constexpr auto kStreamGap = 20ms;
// As often as the log paints while rows keep coming: reading more often shows nothing
// sooner, and a read and its paint then share a wake-up. At the fastest speed offered
// (14,400 bit/s) an interval holds 144 bytes.
constexpr auto kGatherInterval = 100ms;
// Receive buffers' worth within one gather interval that make a flood. More than one: a
// stream that fills one buffer and a bit in an interval is read in two goes, not one a frame.
constexpr int kFloodBuffers = 2;
// A line error the kernel only counts is raised once the input has been dry this long:
// the kernel passes what it kept on from its own buffers in steps, with gaps between.
constexpr auto kSettleInterval = 100ms;
// Errors without data in between, within a watch interval: the driver is spinning.
constexpr int kEmptyReadLimit = 50;

Failure controlFailure(qint32 number)
{
    switch (number) {
    case QtSerialPort::kInvalidPortNumber:
        return {number, QStringLiteral("Invalid port number")};
    case QtSerialPort::kPortAlreadyOpen:
        return {number, QStringLiteral("Port already open")};
    case QtSerialPort::kPortNotOpen:
        return {number, QStringLiteral("Port not open")};
    default:
        return {QtSerialPort::kInvalidPropertyValue, QStringLiteral("Invalid property value")};
    }
}

QString systemText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

using DeviceIdentity = QtSerialPort::DeviceIdentity;

std::optional<DeviceIdentity> identity(int result, const struct stat& info)
{
    if (result != 0)
        return std::nullopt;
    return DeviceIdentity{quint64(info.st_dev), quint64(info.st_rdev), quint64(info.st_ino)};
}

std::optional<DeviceIdentity> identityOf(const QString& path)
{
    struct stat info
    {
    };
    if (path.isEmpty())
        return std::nullopt;
    return identity(::stat(QFile::encodeName(path).constData(), &info), info);
}

std::optional<DeviceIdentity> identityOf(int fd)
{
    struct stat info
    {
    };
    return identity(::fstat(fd, &info), info);
}

/// A speed the system's line settings name (B4800 and the like).
bool standardSpeed(qint32 speed)
{
    static constexpr qint32 kSpeeds[] = {50,   75,    110,   134,   150,    200,
                                         300,  600,   1200,  1800,  2400,   4800,
                                         9600, 19200, 38400, 57600, 115200, 230400};
    return std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds);
}

#ifdef Q_OS_LINUX
Failure errnoFailure(int number)
{
    return {number, systemText(number)};
}

/// A pseudo-terminal makes no break and no line error; with marks on, the kernel would take
/// a flood into it a byte at a time.
bool pseudoTerminal(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 &&
           major(info.st_rdev) <= 143;
}

#endif

} // namespace

QString QtSerialPort::permissionHint(const QString& path)
{
#ifdef Q_OS_LINUX
    // Joining the owning group helps only when that group may read and write the device.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 &&
        (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        if (const struct group* owner = ::getgrgid(info.st_gid))
            return QStringLiteral(". The user must be in the group \"%1\" that owns %2 (log in "
                                  "again after adding it).")
                .arg(QString::fromLocal8Bit(owner->gr_name), path);
#endif
    return QStringLiteral(". The user lacks permission to read and write %1.").arg(path);
}

std::optional<QtSerialPort::Line> QtSerialPort::parseLineSettings(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4)
        return std::nullopt;
    Line line;
    bool ok = false;
    line.speed = fields[0].toInt(&ok);
    if (!ok || line.speed <= 0)
        return std::nullopt;

    const QString parity = fields[1].toLower();
    if (parity == QLatin1String("n"))
        line.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("e"))
        line.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("o"))
        line.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("m"))
        line.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("s"))
        line.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const int data = fields[2].toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    line.dataBits = QSerialPort::DataBits(data);

    if (fields[3] == QLatin1String("1"))
        line.stopBits = QSerialPort::OneStop;
    else if (fields[3] == QLatin1String("1.5"))
        line.stopBits = QSerialPort::OneAndHalfStop;
    else if (fields[3] == QLatin1String("2"))
        line.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return line;
}

QList<qint16> QtSerialPort::counterEvents(const Counters& before, const Counters& after)
{
    QList<qint16> events;
    auto rose = [&](int Counters::*field, qint16 code) {
        if (after.*field > before.*field)
            events.append(code);
    };
    rose(&Counters::cts, PortEventCode::kCtsChanged);
    rose(&Counters::dsr, PortEventCode::kDsrChanged);
    rose(&Counters::dcd, PortEventCode::kCdChanged);
    rose(&Counters::rng, PortEventCode::kRing);
    rose(&Counters::breaks, PortEventCode::kBreak);
    rose(&Counters::frame, PortEventCode::kFraming);
    rose(&Counters::overrun, PortEventCode::kOverrun);
    rose(&Counters::bufferOverrun, PortEventCode::kReceiveOverflow);
    rose(&Counters::parity, PortEventCode::kParity);
    return events;
}

QtSerialPort::QtSerialPort(const PortMap& map, QObject* parent)
    : QtSerialPort(map, PortUse::defaultLockDirectories(), Clock::system(), parent)
{}

QtSerialPort::QtSerialPort(const PortMap& map, QStringList lockDirectories, QObject* parent)
    : QtSerialPort(map, std::move(lockDirectories), Clock::system(), parent)
{}

QtSerialPort::QtSerialPort(const PortMap& map, QStringList lockDirectories, Clock& clock,
                           QObject* parent)
    : QObject(parent), m_clock(clock), m_watch(clock.timer()), m_gather(clock.timer()), m_map(map),
      m_use(std::move(lockDirectories), clock)
{
    m_port = createPort();
    m_gather->onTick([this] { gather(); });
    m_watch->onTick([this] { watch(); });
    m_counterSource = [](int fd, Counters& counters) {
#ifdef Q_OS_LINUX
        serial_icounter_struct counts{};
        if (::ioctl(fd, TIOCGICOUNT, &counts) != 0)
            return false;
        counters = {counts.cts,   counts.dsr,     counts.rng,    counts.dcd,        counts.brk,
                    counts.frame, counts.overrun, counts.parity, counts.buf_overrun};
        return true;
#else
        Q_UNUSED(fd);
        Q_UNUSED(counters);
        return false;
#endif
    };
}

void QtSerialPort::setCounterSource(CounterSource source)
{
    m_counterSource = std::move(source);
}

QtSerialPort::~QtSerialPort()
{
    m_port->close();
    PortUse::releaseLock(m_ownLock);
}

QSerialPort* QtSerialPort::createPort()
{
    auto* port = new QSerialPort(this);
    port->setReadBufferSize(m_receiveBufferSize);
    connect(port, &QSerialPort::readyRead, this, &QtSerialPort::onReadyRead);
    connect(port, &QSerialPort::bytesWritten, this, &QtSerialPort::onBytesWritten);
    connect(port, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
    return port;
}

Reading<qint16> QtSerialPort::PortNumber() const
{
    return {m_portNumber, {}};
}

Status QtSerialPort::SetPortNumber(qint16 port)
{
    if (port < 1 || port > PortMap::kHighestPort)
        return controlFailure(kInvalidPortNumber);
    if (m_port->isOpen() && port != m_portNumber) {
        // A switch: the working port closes only once the new one is open, so a port that
        // cannot be opened never costs the operator the one that works.
        QSerialPort* working = m_port;
        const QPointer<QSocketNotifier> workingNotifier = m_readNotifier;
        const QString workingLock = m_ownLock;
        m_port = createPort();
        if (const Status failure = openDevice(port)) {
            delete m_port;
            m_port = working;
            m_readNotifier = workingNotifier;
            return failure;
        }
        working->disconnect(this);
        working->close();
        delete working;
        PortUse::releaseLock(workingLock);
        // What was waiting was the old device's.
        m_pending.clear();
        m_in.clear();
        m_marksCarry.clear();
        if (m_settle)
            m_settle->stop();
    }
    m_portNumber = port;
    return {};
}

Reading<bool> QtSerialPort::IsOpen() const
{
    return {m_port->isOpen(), {}};
}

Status QtSerialPort::SetIsOpen(bool open)
{
    if (!open) {
        m_watch->stop();
        m_gather->stop();
        m_streaming = false;
        if (m_settle)
            m_settle->stop();
        m_pending.clear();
        m_in.clear();
        m_marksCarry.clear();
        m_port->close();
        PortUse::releaseLock(m_ownLock);
        m_ownLock.clear();
        return {};
    }
    if (m_port->isOpen())
        return {};
    m_in.clear();
    m_marksCarry.clear();
    m_pending.clear();
    return openDevice(m_portNumber);
}

Status QtSerialPort::openDevice(qint16 number)
{
    const QString path = m_map.device(number);
    if (path.isEmpty())
        return Failure{ENOENT, systemText(ENOENT) +
                                   QStringLiteral(": no serial device is port COM%1").arg(number)};
    // The pin's links are followed once: the device checked is the one opened, under its own
    // name, so the library's lock is the one other serial programs look for.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const std::optional<DeviceIdentity> checked = identityOf(canonical);
    if (const Status refused = checkDevice(path, canonical))
        return refused;
    if (m_beforeOpen)
        m_beforeOpen();
    const std::optional<QString> lock = m_use.prepareOpen(canonical);
    if (!lock)
        return Failure{EBUSY, m_use.holder(path, canonical).value_or(PortHolder{}).text()};
    if (const Status failure = openChecked(path, canonical, checked)) {
        PortUse::releaseLock(*lock);
        return failure;
    }
    m_ownLock = *lock;
    startWatching();
    return {};
}

Status QtSerialPort::checkDevice(const QString& path, const QString& canonical)
{
    // Every open makes a new pseudo-terminal there, and none is the radio.
    if (PortUse::isPtyMultiplexer(canonical))
        return Failure{ENOTTY, systemText(ENOTTY) +
                                   QStringLiteral(": %1 is no serial port").arg(canonical)};
    // The same question the port list asks, asked again now: a port another program holds
    // is never opened, by root neither (root would pass the exclusive hold, and on closing
    // clear it for the program that set it).
    m_use.forgetProcesses();
    if (const std::optional<PortHolder> holder = m_use.holder(path, canonical))
        return Failure{EBUSY, holder->text()};
    return {};
}

Status QtSerialPort::openChecked(const QString& path, const QString& canonical,
                                 const std::optional<DeviceIdentity>& checked)
{
    m_port->setPortName(canonical.isEmpty() ? path : canonical);
    // The device opens with the line's own settings, so that it never runs at another speed
    // first; only a rate the system has no name for (14400) is set once the device is open,
    // where a custom rate can be asked for.
    m_port->setBaudRate(standardSpeed(m_line.speed) ? m_line.speed : QSerialPort::Baud9600);
    m_port->setParity(m_line.parity);
    m_port->setDataBits(m_line.dataBits);
    m_port->setStopBits(m_line.stopBits == QSerialPort::OneAndHalfStop ? QSerialPort::OneStop
                                                                       : m_line.stopBits);
    m_port->setFlowControl(m_flow);
    m_port->clearError();
    if (!m_port->open(QIODevice::ReadWrite))
        return portFailure(path);
    // What was opened must be what was checked, and what the pin still names: a node
    // replaced or a link changed meanwhile is closed again before a byte or a line moves.
    if (checked) {
        const std::optional<DeviceIdentity> opened = identityOf(int(m_port->handle()));
        if (!opened || *opened != *checked || identityOf(path) != checked) {
            m_port->close();
            return Failure{EBUSY, QStringLiteral("Port changed while it was being opened")};
        }
    }
    if (const Status failure = applyLine(m_line)) {
        m_port->close();
        return failure;
    }
#ifdef Q_OS_LINUX
    // The library holds the device exclusively. A real device drops that with its last
    // close, a pseudo-terminal only when its master goes: after a crash the radio's terminal
    // would stay busy. The locks and the holder check keep other programs out instead.
    if (PortUse::ptyIndex(canonical) >= 0)
        (void)::ioctl(int(m_port->handle()), TIOCNXCL);
#endif
    // A device without modem lines (a pseudo-terminal) refuses these; it is still open.
    m_port->setDataTerminalReady(m_dtr);
    if (m_flow != QSerialPort::HardwareControl)
        m_port->setRequestToSend(m_rts);
    m_port->clearError();
    return {};
}

void QtSerialPort::startWatching()
{
    m_readNotifier = qtserial::readNotifier(*m_port);
    m_emptyReads = 0;
    m_lastReadMs.reset();
    m_gather->stop();
    m_streaming = false;
    m_flood = false;
    m_gatheredBytes = 0;
    m_countersKnown = false;
    m_modemLinesKnown = false;
#ifdef Q_OS_LINUX
    m_countersKnown = m_counterSource(int(m_port->handle()), m_counters);
    int lines = 0;
    if (::ioctl(m_port->handle(), TIOCMGET, &lines) == 0) {
        m_modemLinesKnown = true;
        m_modemLines = lines;
    }
#endif
    // Only line changes need looking for; a hang-up wakes the read notifier.
    if (m_countersKnown || m_modemLinesKnown)
        m_watch->start(kWatchInterval);
    else
        m_watch->stop();
}

void QtSerialPort::setBeforeOpen(std::function<void()> step)
{
    m_beforeOpen = std::move(step);
}

Reading<QString> QtSerialPort::LineSettings() const
{
    return {m_lineText, {}};
}

Status QtSerialPort::SetLineSettings(const QString& settings)
{
    const std::optional<Line> line = parseLineSettings(settings);
    if (!line)
        return controlFailure(kInvalidPropertyValue);
    if (m_port->isOpen()) {
        if (const Status failure = applyLine(*line)) {
            // Keep the device on the settings that still read back.
            (void)applyLine(m_line);
            m_port->clearError();
            return failure;
        }
    }
    m_line = *line;
    m_lineText = settings;
    return {};
}

Status QtSerialPort::WriteBytes(const QByteArray& bytes)
{
    if (!m_port->isOpen())
        return controlFailure(kPortNotOpen);
    if (bytes.isEmpty())
        return {};
    if (m_port->write(bytes) != bytes.size())
        return portFailure();
    return {};
}

Reading<QByteArray> QtSerialPort::ReadInput()
{
    // What had come in before the device went away is still handed out, once.
    if (!m_port->isOpen() && m_in.isEmpty())
        return {{}, controlFailure(kPortNotOpen)};
    // A full buffer leaves more waiting in the device.
    const bool full = m_port->isOpen() && m_port->bytesAvailable() >= m_port->readBufferSize();
    QByteArray bytes;
    if (m_port->isOpen() && !m_marks && m_in.isEmpty()) {
        // Nothing to take out of the stream: straight from the device's buffer.
        bytes = m_readLength > 0 ? m_port->read(m_readLength) : m_port->readAll();
    } else {
        fill();
        qsizetype count = held();
        if (m_readLength > 0)
            count = qMin<qsizetype>(count, m_readLength);
        bytes = m_in.left(count);
        m_in.remove(0, count);
    }
    m_inBase += bytes.size();
    if (m_port->isOpen()) {
        // Reading resumes at the next gather, unless this read emptied a full buffer (more
        // waits) or a flood is on: then it reads on at once.
        m_gatheredBytes += bytes.size();
        m_flood = m_flood || m_gatheredBytes >= kFloodBuffers * m_port->readBufferSize();
        if (m_streaming)
            pauseReading(!full && !m_flood);
        checkCounters();
    }
    if (m_discardNulls)
        bytes.replace(QByteArray(1, '\0'), QByteArray());
    return {bytes, {}};
}

qint16 QtSerialPort::EventCode() const
{
    return m_eventCode;
}

void QtSerialPort::SetPortEventHandler(std::function<void()> handler)
{
    m_handler = std::move(handler);
}

Status QtSerialPort::SetFlowControl(qint32 value)
{
    QSerialPort::FlowControl flow;
    switch (value) {
    case 0:
        flow = QSerialPort::NoFlowControl;
        break;
    case 1:
        flow = QSerialPort::SoftwareControl;
        break;
    case 2:
        flow = QSerialPort::HardwareControl;
        break;
    default: // 3, both at once, has no counterpart here
        return controlFailure(kInvalidPropertyValue);
    }
    if (m_port->isOpen())
        if (const Status failure = refusal(m_port->setFlowControl(flow)))
            return failure;
    m_flow = flow;
    return {};
}

Status QtSerialPort::SetInputFormat(qint32 value)
{
    // Text and binary input both arrive as byte strings here.
    if (value != 0 && value != 1)
        return controlFailure(kInvalidPropertyValue);
    return {};
}

Status QtSerialPort::SetParityErrorChar(const QString& value)
{
    if (value.size() > 1 || (!value.isEmpty() && value[0].unicode() > 0xFF))
        return controlFailure(kInvalidPropertyValue);
    // Empty: such a byte is delivered as received.
    m_parityErrorChar =
        value.isEmpty() ? std::nullopt : std::optional<char>(char(value[0].unicode()));
    return {};
}

Status QtSerialPort::SetDtrOn(bool value)
{
    if (m_port->isOpen())
        if (const Status failure = refusal(m_port->setDataTerminalReady(value)))
            return failure;
    m_dtr = value;
    return {};
}

Status QtSerialPort::SetDiscardNulls(bool value)
{
    m_discardNulls = value;
    return {};
}

Status QtSerialPort::SetRtsOn(bool value)
{
    if (m_port->isOpen())
        if (const Status failure = refusal(m_port->setRequestToSend(value)))
            return failure;
    m_rts = value;
    return {};
}

Status QtSerialPort::SetEofWatch(bool value)
{
    m_eofWatch = value;
    return {};
}

Status QtSerialPort::SetReceiveBufferSize(qint16 value)
{
    if (value <= 0)
        return controlFailure(kInvalidPropertyValue);
    // Qt stops reading the device while its buffer is full, so a flood waits in the system's
    // buffers (a pseudo-terminal's writer blocks, a UART counts an overrun) instead of here.
    m_receiveBufferSize = value;
    m_port->setReadBufferSize(value);
    return {};
}

Status QtSerialPort::SetReadLength(qint16 value)
{
    if (value < 0)
        return controlFailure(kInvalidPropertyValue);
    m_readLength = value;
    return {};
}

Status QtSerialPort::SetTransmitBufferSize(qint16 value)
{
    return value > 0 ? Status{} : controlFailure(kInvalidPropertyValue);
}

Status QtSerialPort::SetReceiveThreshold(qint16 value)
{
    if (value < 0)
        return controlFailure(kInvalidPropertyValue);
    m_receiveThreshold = value;
    return {};
}

Status QtSerialPort::SetSendThreshold(qint16 value)
{
    if (value < 0)
        return controlFailure(kInvalidPropertyValue);
    m_sendThreshold = value;
    return {};
}

int QtSerialPort::handle() const
{
    return m_port->isOpen() ? int(m_port->handle()) : -1;
}

void QtSerialPort::post(qint16 code, qint64 at)
{
    m_pending.append(Pending{code, at});
    scheduleDispatch();
}

void QtSerialPort::place(qint16 code, qint64 at)
{
    qsizetype index = 0;
    while (index < m_pending.size() && m_pending[index].at != kAfterInput &&
           (m_pending[index].at < 0 || m_pending[index].at <= at))
        ++index;
    m_pending.insert(index, Pending{code, at});
    scheduleDispatch();
}

bool QtSerialPort::pendingReceive() const
{
    return std::any_of(m_pending.cbegin(), m_pending.cend(),
                       [](const Pending& p) { return p.code == PortEventCode::kReceive; });
}

void QtSerialPort::scheduleDispatch()
{
    if (!m_dispatchQueued && !m_inHandler && !m_pending.isEmpty()) {
        m_dispatchQueued = true;
        QMetaObject::invokeMethod(this, &QtSerialPort::dispatch, Qt::QueuedConnection);
    }
}

void QtSerialPort::fill(bool all)
{
    if (!m_port->isOpen())
        return;
    const qint64 room = all ? m_port->bytesAvailable() : qint64(m_receiveBufferSize) - m_in.size();
    if (room <= 0 || m_port->bytesAvailable() <= 0)
        return;
    const QByteArray raw = m_port->read(room);
    m_settled = false;
    if (!m_marks) {
        m_in += raw;
        return;
    }
    const LineMarks::Result result = LineMarks::take(raw, m_marksCarry, m_parityErrorChar);
    for (const qsizetype at : result.breaks)
        place(PortEventCode::kBreak, m_inBase + m_in.size() + at);
    m_in += result.data;
}

qint64 QtSerialPort::nextPlaced() const
{
    for (const Pending& p : m_pending)
        if (p.at >= m_inBase)
            return p.at;
    return -1;
}

qsizetype QtSerialPort::held() const
{
    const qint64 next = nextPlaced();
    return next < 0 ? m_in.size() : qMin<qsizetype>(m_in.size(), next - m_inBase);
}

qsizetype QtSerialPort::available() const
{
    if (nextPlaced() >= 0)
        return held();
    return m_in.size() + (m_port->isOpen() ? m_port->bytesAvailable() : 0);
}

bool QtSerialPort::inputDry() const
{
    if (!m_in.isEmpty())
        return false;
    if (!m_port->isOpen())
        return true;
    if (m_port->bytesAvailable() > 0)
        return false;
#ifdef Q_OS_LINUX
    pollfd input{int(m_port->handle()), POLLIN, 0};
    return ::poll(&input, 1, 0) <= 0 || !(input.revents & POLLIN);
#else
    return true;
#endif
}

void QtSerialPort::dispatch()
{
    m_dispatchQueued = false;
    // One event at a time: while the handler runs (a message box may spin the event loop)
    // the next waits, so EventCode holds for the handler's whole run.
    if (m_inHandler || m_pending.isEmpty())
        return;
    const Pending head = m_pending.first();
    if (head.code != PortEventCode::kReceive && m_receiveThreshold > 0 && head.at != kUnplaced) {
        if (available() > 0 && m_inBase != m_unreadAt &&
            (head.at == kAfterInput || head.at > m_inBase)) {
            // The bytes that came before it are raised first, as one receive event.
            m_pending.removeIf([](const Pending& p) { return p.code == PortEventCode::kReceive; });
            m_pending.prepend(Pending{PortEventCode::kReceive});
        } else if (head.at == kAfterInput && !m_settled) {
            // Raised once the input has stayed dry a moment; bytes that come meanwhile
            // are read first (their read brings dispatch back).
            // Made on first use: most lines never see an error.
            if (!m_settle) {
                m_settle = m_clock.timer();
                m_settle->onTick([this] {
                    m_settle->stop();
                    m_settled = inputDry();
                    dispatch();
                });
            }
            if (!m_settle->isActive())
                m_settle->start(kSettleInterval);
            return;
        }
    }
    const qint16 code = m_pending.takeFirst().code;
    // Code 2 means that bytes wait: not raised when an earlier handler already took them.
    if (code != PortEventCode::kReceive || available() >= qMax<qint64>(1, m_receiveThreshold)) {
        m_eventCode = code;
        m_inHandler = true;
        // A copy: the handler may replace itself while it runs.
        if (const std::function<void()> handler = m_handler)
            handler();
        m_inHandler = false;
        // A handler that leaves the bytes is not raised again for them ahead of an event.
        m_unreadAt = code == PortEventCode::kReceive && available() > 0 ? m_inBase : -1;
    }
    // Bytes held back behind an event are raised after it.
    if (code != PortEventCode::kReceive && m_receiveThreshold > 0 &&
        available() >= m_receiveThreshold && !pendingReceive())
        m_pending.append(Pending{PortEventCode::kReceive});
    scheduleDispatch();
}

void QtSerialPort::onReadyRead()
{
    m_emptyReads = 0;
    m_readSinceGather = true;
    const qint64 now = m_clock.nowMs();
    if (!m_streaming && m_lastReadMs) {
        const qint64 elapsed = now - *m_lastReadMs;
        if (elapsed < kStreamGap.count()) {
            m_streaming = true;
            m_gather->start(kGatherInterval);
        }
    }
    m_lastReadMs = now;
    const qint64 waiting = m_port->bytesAvailable();
    if (m_eofWatch &&
        std::none_of(m_pending.cbegin(), m_pending.cend(),
                     [](const Pending& p) { return p.code == PortEventCode::kEndOfFile; }) &&
        m_port->peek(waiting).contains('\x1A'))
        post(PortEventCode::kEndOfFile);
    // One receive event stands for every byte that waits when the handler runs.
    if (m_receiveThreshold > 0 && waiting + m_in.size() >= m_receiveThreshold && !pendingReceive())
        post(PortEventCode::kReceive);
    checkCounters();
}

void QtSerialPort::onBytesWritten()
{
    if (m_sendThreshold > 0 && m_port->bytesToWrite() < m_sendThreshold)
        post(PortEventCode::kSend);
}

void QtSerialPort::onError(QSerialPort::SerialPortError error)
{
    if (!m_port->isOpen())
        return;
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
#ifdef Q_OS_LINUX
        // A device that went away polls as hung up. Otherwise this was an empty read on a
        // live device (woken with nothing to read), which Qt reports with a stale errno;
        // when that errno reads as a resource error Qt also stops reading, so reading is
        // started again, or no byte would arrive from now on. A driver that reports its
        // removal only as a run of empty reads is caught by their count.
        if (hungUp() || emptyReadsPileUp()) {
            deviceGone();
        } else if (error == QSerialPort::ResourceError) {
            qtserial::restartReading(*m_port);
            m_port->clearError();
        }
#else
        if (error == QSerialPort::ResourceError || emptyReadsPileUp())
            deviceGone();
#endif
        break;
    default:
        break; // refused settings are answered by the call that made them
    }
}

bool QtSerialPort::emptyReadsPileUp()
{
    const qint64 now = m_clock.nowMs();
    if (m_emptyReads == 0 || now - m_firstEmptyReadMs > kWatchInterval.count()) {
        m_emptyReads = 0;
        m_firstEmptyReadMs = now;
    }
    return ++m_emptyReads >= kEmptyReadLimit;
}

void QtSerialPort::watch()
{
    if (hungUp())
        deviceGone();
    else
        checkCounters();
}

void QtSerialPort::gather()
{
    // A whole interval without a byte: the stream is over and reading goes on as usual.
    if (!m_readSinceGather) {
        m_streaming = false;
        m_gather->stop();
    }
    m_readSinceGather = false;
    // A flood goes on reading through the gathers; an interval with less ends it.
    m_flood = m_gatheredBytes >= kFloodBuffers * m_port->readBufferSize();
    m_gatheredBytes = 0;
    pauseReading(false);
}

void QtSerialPort::pauseReading(bool paused)
{
    // Qt reads the device when its read notifier fires; without one found, nothing pauses.
    if (m_readNotifier && m_port->isOpen())
        m_readNotifier->setEnabled(!paused);
}

bool QtSerialPort::hungUp() const
{
#ifdef Q_OS_LINUX
    if (!m_port->isOpen())
        return false;
    pollfd watch{int(m_port->handle()), POLLIN | POLLOUT, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

void QtSerialPort::deviceGone()
{
    if (!m_port->isOpen())
        return;
    m_watch->stop();
    m_gather->stop();
    m_streaming = false;
    m_flood = false;
    // Bytes that came in before the device went away, and the events about them, are
    // still delivered; the removal comes after them.
    fill(true);
    m_port->close();
    PortUse::releaseLock(m_ownLock);
    m_ownLock.clear();
    if (!m_in.isEmpty() && !pendingReceive())
        post(PortEventCode::kReceive);
    post(PortEventCode::kDeviceRemoved, m_inBase + m_in.size());
}

void QtSerialPort::checkCounters()
{
#ifdef Q_OS_LINUX
    if (!m_port->isOpen())
        return;
    const int fd = int(m_port->handle());
    if (m_countersKnown) {
        Counters now;
        if (!m_counterSource(fd, now))
            return;
        const QList<qint16> events = counterEvents(m_counters, now);
        m_counters = now;
        for (qint16 code : events) {
            if (code < PortEventCode::kBreak)
                post(code);
            else if (code != PortEventCode::kBreak || !m_marks) // a marked break has its place
                post(code, kAfterInput);
        }
    } else if (m_modemLinesKnown) {
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) != 0)
            return;
        const int changed = lines ^ m_modemLines;
        m_modemLines = lines;
        if (changed & TIOCM_CTS)
            post(PortEventCode::kCtsChanged);
        if (changed & TIOCM_DSR)
            post(PortEventCode::kDsrChanged);
        if (changed & TIOCM_CD)
            post(PortEventCode::kCdChanged);
        if ((changed & TIOCM_RNG) && (lines & TIOCM_RNG))
            post(PortEventCode::kRing);
    }
#endif
}

Status QtSerialPort::applyLine(const Line& line)
{
    if (const Status failure =
            refusal(m_port->setParity(line.parity) && m_port->setDataBits(line.dataBits) &&
                    m_port->setStopBits(line.stopBits)))
        return failure;
#ifdef Q_OS_LINUX
    if (line.stopBits == QSerialPort::OneAndHalfStop)
        return Failure{EINVAL, systemText(EINVAL) +
                                   QStringLiteral(": serial devices here have no 1.5 stop bits")};
#endif
    if (const Status failure = applySpeed(line.speed))
        return failure;
#ifdef Q_OS_LINUX
    // Some devices quietly keep their own framing (a pseudo-terminal stays at 8 bits, no
    // parity): read it back so the settings never claim what the line does not do.
    tcflag_t wanted = line.dataBits == QSerialPort::Data5   ? CS5
                      : line.dataBits == QSerialPort::Data6 ? CS6
                      : line.dataBits == QSerialPort::Data7 ? CS7
                                                            : CS8;
    if (line.parity != QSerialPort::NoParity)
        wanted |= PARENB;
    if (line.parity == QSerialPort::OddParity || line.parity == QSerialPort::MarkParity)
        wanted |= PARODD;
    if (line.parity == QSerialPort::MarkParity || line.parity == QSerialPort::SpaceParity)
        wanted |= CMSPAR;
    if (line.stopBits == QSerialPort::TwoStop)
        wanted |= CSTOPB;
    termios2 settings{};
    if (::ioctl(int(m_port->handle()), TCGETS2, &settings) != 0)
        return errnoFailure(errno);
    if ((settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) != wanted)
        return Failure{EINVAL, systemText(EINVAL) +
                                   QStringLiteral(": the device does not take this framing")};
    // In raw mode a break reads as a NUL byte, like a NUL the radio sent, and the library
    // drops bytes with line errors (IGNPAR): have the kernel mark both in the stream
    // instead (PARMRK, which also doubles a received 0xFF), and take the marks out.
    settings.c_iflag |= PARMRK | INPCK;
    settings.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP);
    m_marks = !pseudoTerminal(int(m_port->handle())) &&
              ::ioctl(int(m_port->handle()), TCSETS2, &settings) == 0 &&
              ::ioctl(int(m_port->handle()), TCGETS2, &settings) == 0 &&
              (settings.c_iflag & PARMRK);
#endif
    return {};
}

Status QtSerialPort::applySpeed(qint32 speed)
{
#ifdef Q_OS_LINUX
    // Linux takes rates such as 14400 only as a custom rate (termios2, BOTHER).
    const int fd = int(m_port->handle());
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return errnoFailure(errno);
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = speed;
    settings.c_ospeed = speed;
    if (::ioctl(fd, TCSETS2, &settings) != 0)
        return errnoFailure(errno);
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return errnoFailure(errno);
    // A driver sets the nearest rate it can make; far off means it cannot do this one.
    if (std::abs(qint64(settings.c_ospeed) - speed) * 100 > qint64(speed) * 3)
        return Failure{EINVAL,
                       systemText(EINVAL) +
                           QStringLiteral(": the device cannot run at %1 bit/s").arg(speed)};
    return {};
#else
    return refusal(m_port->setBaudRate(speed));
#endif
}

Status QtSerialPort::refusal(bool took)
{
    if (took)
        return {};
    const Failure failure = portFailure();
    m_port->clearError();
    return failure;
}

Failure QtSerialPort::portFailure(const QString& path) const
{
    Failure failure{qtserial::systemErrorNumber(m_port->errorString()), m_port->errorString()};
    if (failure.number == 0) {
        switch (m_port->error()) {
        case QSerialPort::DeviceNotFoundError:
            failure.number = ENOENT;
            break;
        case QSerialPort::PermissionError: // Qt's own lock file refusal
        case QSerialPort::OpenError:
            failure.number = EBUSY;
            break;
        case QSerialPort::UnsupportedOperationError:
            failure.number = EINVAL;
            break;
        default:
            failure.number = EIO;
            break;
        }
    }
    if (failure.number == EACCES || failure.number == EPERM)
        failure.description += permissionHint(path.isEmpty() ? m_map.device(m_portNumber) : path);
    return failure;
}

} // namespace platform
