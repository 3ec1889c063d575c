#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

/// Event codes raised through the port event handler (EventCode).
namespace PortEventCode {
inline constexpr qint16 Send = 1;
inline constexpr qint16 Receive = 2;
inline constexpr qint16 CtsChanged = 3;
inline constexpr qint16 DsrChanged = 4;
inline constexpr qint16 CdChanged = 5;
inline constexpr qint16 Ring = 6;
inline constexpr qint16 EndOfFile = 7;
inline constexpr qint16 Break = 1001;
inline constexpr qint16 CtsTimeout = 1002;
inline constexpr qint16 DsrTimeout = 1003;
inline constexpr qint16 Framing = 1004;
inline constexpr qint16 Overrun = 1006;
inline constexpr qint16 CdTimeout = 1007;
inline constexpr qint16 ReceiveOverflow = 1008;
inline constexpr qint16 Parity = 1009;
inline constexpr qint16 TransmitFull = 1010;
inline constexpr qint16 DcbError = 1011;
/// The device went away (adapter pulled, other end hung up); the port has closed itself.
inline constexpr qint16 DeviceRemoved = 1012;
} // namespace PortEventCode

/// The serial port control the comms procedures drive. Every member that can fail
/// reports the control's own error number and description; nothing throws.
class SerialPort
{
public:
    virtual ~SerialPort() = default;

    virtual Reading<qint16> PortNumber() const = 0;
    /// Only written while the port is closed.
    virtual Status SetPortNumber(qint16 port) = 0;

    virtual Reading<bool> IsOpen() const = 0;
    /// true opens port PortNumber with the current settings, false closes it.
    virtual Status SetIsOpen(bool open) = 0;

    /// "speed,parity,data,stop", e.g. "9600,n,8,1".
    virtual Reading<QString> LineSettings() const = 0;
    /// Takes effect at once on an open port.
    virtual Status SetLineSettings(const QString& settings) = 0;

    /// Queues the bytes for sending, in order and unchanged.
    virtual Status WriteBytes(const QByteArray& bytes) = 0;
    /// Everything waiting in the receive buffer, oldest first; empty when nothing waits.
    virtual Reading<QByteArray> ReadInput() = 0;

    /// The code of the event being reported; valid for the whole run of the handler.
    virtual qint16 EventCode() const = 0;
    /// Called on the UI thread once for each port event.
    virtual void SetPortEventHandler(std::function<void()> handler) = 0;

    virtual Status SetFlowControl(qint32 value) = 0;
    virtual Status SetInputFormat(qint32 value) = 0;
    virtual Status SetParityErrorChar(const QString& value) = 0;
    virtual Status SetDtrOn(bool value) = 0;
    virtual Status SetDiscardNulls(bool value) = 0;
    virtual Status SetRtsOn(bool value) = 0;
    virtual Status SetEofWatch(bool value) = 0;
    virtual Status SetReceiveBufferSize(qint16 value) = 0;
    virtual Status SetReadLength(qint16 value) = 0;
    virtual Status SetTransmitBufferSize(qint16 value) = 0;
    virtual Status SetReceiveThreshold(qint16 value) = 0;
    virtual Status SetSendThreshold(qint16 value) = 0;
};

} // namespace platform
