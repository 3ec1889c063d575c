// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

/// Event codes raised through the port event handler (EventCode).
namespace PortEventCode {
inline constexpr qint16 kSend = 1;
inline constexpr qint16 kReceive = 2;
inline constexpr qint16 kCtsChanged = 3;
inline constexpr qint16 kDsrChanged = 4;
inline constexpr qint16 kCdChanged = 5;
inline constexpr qint16 kRing = 6;
inline constexpr qint16 kEndOfFile = 7;
inline constexpr qint16 kBreak = 1001;
inline constexpr qint16 kCtsTimeout = 1002;
inline constexpr qint16 kDsrTimeout = 1003;
inline constexpr qint16 kFraming = 1004;
inline constexpr qint16 kOverrun = 1006;
inline constexpr qint16 kCdTimeout = 1007;
inline constexpr qint16 kReceiveOverflow = 1008;
inline constexpr qint16 kParity = 1009;
inline constexpr qint16 kTransmitFull = 1010;
inline constexpr qint16 kDcbError = 1011;
/// The device went away (adapter pulled, other end hung up); the port has closed itself.
inline constexpr qint16 kDeviceRemoved = 1012;
} // namespace PortEventCode

/// The serial port control the comms procedures drive. Every member that can fail
/// reports the control's own error number and description; nothing throws.
class SerialPort
{
public:
    virtual ~SerialPort() = default;

    virtual Reading<qint16> PortNumber() const = 0;
    /// On a closed port, the number the next open uses. On an open port, a switch: port n is
    /// opened with the current settings and only then is the old one closed; on failure the
    /// old port stays open on its number.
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
