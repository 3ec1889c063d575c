// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PortUse.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class PortMap;

/// The serial port control on QSerialPort. Port n is the device the PortMap gives. Events
/// are queued and raised from the event loop, one at a time, never from inside a call.
/// On Linux it also reports modem line changes and line errors from the kernel's
/// counters, and a device that goes away closes the port and raises DeviceRemoved once,
/// after the events of what it had received; ReadInput still hands those bytes out.
/// Events keep their place in the stream: a break (marked by the kernel where it came,
/// never a NUL byte) comes between the bytes before and after it, and a line error the
/// kernel only counts comes after the bytes that waited when it was seen.
/// It holds at most ReceiveBufferSize received bytes: while nobody reads them, the rest
/// waits in the system's buffers, so one ReadInput never returns more than that.
/// While bytes keep coming, what arrives within a short interval is read in one go and
/// raised as one receive event; a byte on a quiet line is raised at once.
class QtSerialPort : public QObject, public SerialPort
{
    Q_OBJECT

public:
    /// The control's own failures, for conditions with no system error behind them.
    static constexpr qint32 kInvalidPropertyValue = 380;
    static constexpr qint32 kInvalidPortNumber = 8002;
    static constexpr qint32 kPortAlreadyOpen = 8005;
    static constexpr qint32 kPortNotOpen = 8012;
    /// The receive buffer before SetReceiveBufferSize: the size the program sets.
    static constexpr qint16 kDefaultReceiveBufferSize = 1024;

    struct Line
    {
        qint32 speed = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };
    /// "speed,parity,data,stop": speed > 0, parity n/e/o/m/s, data 5 to 8, stop 1, 1.5, 2.
    static std::optional<Line> parseLineSettings(const QString& text);

    /// The kernel's per-device counters of modem line changes and line errors.
    struct Counters
    {
        int cts = 0, dsr = 0, rng = 0, dcd = 0;
        int breaks = 0, frame = 0, overrun = 0, parity = 0, bufferOverrun = 0;
    };
    /// One event per counter that went up, in code order (3 to 6, then 1001 to 1009).
    static QList<qint16> counterEvents(const Counters& before, const Counters& after);

    /// What a refused open adds to the system's text: the group to join when that group may
    /// read and write the device, otherwise that the user lacks permission on it.
    static QString permissionHint(const QString& path);

    explicit QtSerialPort(const PortMap& map, QObject* parent = nullptr);
    /// With the lock folders given, for tests.
    QtSerialPort(const PortMap& map, QStringList lockDirectories, QObject* parent = nullptr);
    /// And the clock its timers run on: the gathering of a stream, and the watch of line
    /// changes.
    QtSerialPort(const PortMap& map, QStringList lockDirectories, Clock& clock,
                 QObject* parent = nullptr);

    /// How often an open port with modem lines looks for line changes the kernel only counts
    /// (and for a device gone, on the way): slow enough to cost nothing, quick enough for a
    /// line change. A device without lines (a pseudo-terminal) is not watched: its hang-up
    /// wakes the read notifier, so an idle port sleeps.
    static constexpr std::chrono::milliseconds kWatchInterval{200};
    ~QtSerialPort() override;

    Reading<qint16> PortNumber() const override;
    /// On an open port, a switch: the new port is opened beside the old one, which closes only
    /// then; when the new one cannot be opened, the old stays open on its number.
    Status SetPortNumber(qint16 port) override;
    Reading<bool> IsOpen() const override;
    Status SetIsOpen(bool open) override;
    Reading<QString> LineSettings() const override;
    Status SetLineSettings(const QString& settings) override;
    Status WriteBytes(const QByteArray& bytes) override;
    Reading<QByteArray> ReadInput() override;
    qint16 EventCode() const override;
    void SetPortEventHandler(std::function<void()> handler) override;

    Status SetFlowControl(qint32 value) override;
    Status SetInputFormat(qint32 value) override;
    Status SetParityErrorChar(const QString& value) override;
    Status SetDtrOn(bool value) override;
    Status SetDiscardNulls(bool value) override;
    Status SetRtsOn(bool value) override;
    Status SetEofWatch(bool value) override;
    Status SetReceiveBufferSize(qint16 value) override;
    Status SetReadLength(qint16 value) override;
    Status SetTransmitBufferSize(qint16 value) override;
    Status SetReceiveThreshold(qint16 value) override;
    Status SetSendThreshold(qint16 value) override;

    /// The open device's descriptor, -1 when closed (for reading its settings back).
    int handle() const;

    /// Reads the counters of the open device; false when it keeps none.
    using CounterSource = std::function<bool(int fd, Counters& counts)>;
    /// For tests: counters a pseudo-terminal does not keep. Set before opening.
    void setCounterSource(CounterSource source);

    /// A file as the kernel knows it: its file system, device number and inode.
    struct DeviceIdentity
    {
        quint64 fileSystem = 0;
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
    };
    /// A step run between the check of a device and its open, for tests of what another
    /// program may do meanwhile.
    void setBeforeOpen(std::function<void()> step);

private:
    QSerialPort* createPort();
    Status openDevice(qint16 number);
    Status checkDevice(const QString& path, const QString& canonical);
    Status openChecked(const QString& path, const QString& canonical,
                       const std::optional<DeviceIdentity>& checked);
    void startWatching();
    /// Where an event stands in the stream of received bytes: a position, or none, or
    /// after every byte waiting when it was seen.
    static constexpr qint64 kUnplaced = -1;
    static constexpr qint64 kAfterInput = -2;
    struct Pending
    {
        qint16 code;
        qint64 at = kUnplaced;
    };
    void post(qint16 code, qint64 at = kUnplaced);
    /// A placed event, in stream order among the events that have a place.
    void place(qint16 code, qint64 at);
    bool pendingReceive() const;
    void scheduleDispatch();
    void dispatch();
    /// Moves what the device gave into m_in, marks taken out (everything when all).
    void fill(bool all = false);
    /// The stream position of the next placed event, -1 when none.
    qint64 nextPlaced() const;
    /// The bytes of m_in before the next placed event.
    qsizetype held() const;
    /// The bytes that wait before the next placed event, in the device's buffer too.
    qsizetype available() const;
    bool inputDry() const;
    void onReadyRead();
    void onBytesWritten();
    void onError(QSerialPort::SerialPortError error);
    void watch();
    /// Counts an empty read; true once too many came within a watch interval.
    bool emptyReadsPileUp();
    void gather();
    void pauseReading(bool paused);
    bool hungUp() const;
    void deviceGone();
    void checkCounters();
    Status applyLine(const Line& line);
    Status applySpeed(qint32 speed);
    Failure portFailure(const QString& path = {}) const;
    /// Nothing when the port took a setting; otherwise its failure, cleared from the port.
    Status refusal(bool took);

    QSerialPort* m_port;
    /// Qt's notifier for reading the open device, found once per open.
    QPointer<QSocketNotifier> m_readNotifier;
    Clock& m_clock;
    std::unique_ptr<Timer> m_watch;
    std::unique_ptr<Timer> m_gather;
    const PortMap& m_map;
    PortUse m_use;
    /// The UUCP lock this program wrote for the open device, if any.
    QString m_ownLock;
    std::function<void()> m_beforeOpen;
    qint16 m_receiveBufferSize = kDefaultReceiveBufferSize;

    qint16 m_portNumber = 1;
    QString m_lineText = QStringLiteral("9600,n,8,1");
    Line m_line;
    QSerialPort::FlowControl m_flow = QSerialPort::NoFlowControl;
    bool m_dtr = true;
    bool m_rts = true;
    bool m_discardNulls = false;
    bool m_eofWatch = false;
    qint16 m_readLength = 0;
    qint16 m_receiveThreshold = 1;
    qint16 m_sendThreshold = 1;

    QList<Pending> m_pending;
    /// Received bytes, marks taken out, not yet handed out by ReadInput (after the device
    /// went away too). m_inBase counts the bytes handed out before them.
    QByteArray m_in;
    qint64 m_inBase = 0;
    QByteArray m_marksCarry;
    bool m_marks = false;
    std::optional<char> m_parityErrorChar = '?';
    /// A line error waits for a quiet moment, so that bytes the kernel still passes on
    /// from before it come first.
    std::unique_ptr<Timer> m_settle;
    bool m_settled = false;
    qint64 m_unreadAt = -1;
    bool m_dispatchQueued = false;
    bool m_inHandler = false;
    qint16 m_eventCode = 0;
    std::function<void()> m_handler;

    CounterSource m_counterSource;
    bool m_countersKnown = false;
    Counters m_counters;
    bool m_modemLinesKnown = false;
    int m_modemLines = 0;
    int m_emptyReads = 0;
    qint64 m_firstEmptyReadMs = 0;

    std::optional<qint64> m_lastReadMs;
    bool m_streaming = false;
    bool m_readSinceGather = false;
    qint64 m_gatheredBytes = 0; // read since the last gather
    bool m_flood = false;
};

} // namespace platform
