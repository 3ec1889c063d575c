// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/SerialPort.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

/// A serial port control that records every call in order ("IsOpen", "SetIsOpen(true)",
/// "WriteBytes(00 1A)", ...), can fail any member on demand, raises events when told and
/// hands out queued input.
class FakeSerialPort : public platform::SerialPort
{
public:
    /// Makes `member` (its bare name, e.g. "SetIsOpen") fail with `failure`, after
    /// `skip` calls that succeed, for `times` calls (-1: for good).
    void failOn(const QString& member, platform::Failure failure, int times = -1, int skip = 0)
    {
        // A member has one plan at a time: a second call for the same name replaces the first,
        // including what was left of its counts.
        m_failures.insert(member, {failure, times, skip});
    }
    void clearFailures() { m_failures.clear(); }

    /// Raises one port event now, as the real control does from the event loop.
    void raiseEvent(qint16 code)
    {
        // Stored before the handler runs, because the handler asks EventCode for it. The code
        // stays set afterwards, and without a handler storing it is all that happens.
        eventCode = code;
        if (m_handler)
            m_handler();
    }
    // Adds to what is still waiting and raises no event; a test calls raiseEvent itself when the
    // reader should notice.
    void queueInput(const QByteArray& bytes) { input += bytes; }
    bool hasHandler() const { return bool(m_handler); }

    platform::Reading<qint16> PortNumber() const override
    {
        // The value is filled in even when a failure is planned, so callers have to look at the
        // failure first.
        return {portNumber, check(QStringLiteral("PortNumber"))};
    }
    platform::Status SetPortNumber(qint16 port) override
    {
        return set(QStringLiteral("SetPortNumber"), QString::number(port),
                   [&] { portNumber = port; });
    }
    platform::Reading<bool> IsOpen() const override
    {
        return {open, check(QStringLiteral("IsOpen"))};
    }
    platform::Status SetIsOpen(bool value) override
    {
        // The call is recorded and reports success even when openWriteTakesEffect is false, which
        // imitates a port that accepts the request but does not change.
        return set(QStringLiteral("SetIsOpen"), text(value), [&] {
            if (openWriteTakesEffect)
                open = value;
        });
    }
    platform::Reading<QString> LineSettings() const override
    {
        return {lineSettings, check(QStringLiteral("LineSettings"))};
    }
    platform::Status SetLineSettings(const QString& settings) override
    {
        return set(QStringLiteral("SetLineSettings"), settings, [&] { lineSettings = settings; });
    }
    platform::Status WriteBytes(const QByteArray& bytes) override
    {
        // The record shows the bytes as upper-case hexadecimal pairs, while written collects them
        // raw and only from calls that succeed.
        return set(QStringLiteral("WriteBytes"), QString::fromLatin1(bytes.toHex(' ').toUpper()),
                   [&] { written += bytes; });
    }
    platform::Reading<QByteArray> ReadInput() override
    {
        const platform::Status failure = check(QStringLiteral("ReadInput"));
        // Leaves before the queue is touched, so a failed read loses nothing and the next good one
        // still gets the bytes.
        if (failure)
            return {{}, failure};
        // One read takes everything queued. Reading again gives an empty array without a failure.
        const QByteArray bytes = input;
        input.clear();
        return {bytes, {}};
    }
    qint16 EventCode() const override
    {
        // The result has no place for a failure, so the call is recorded here directly and not
        // through check.
        calls.append(QStringLiteral("EventCode"));
        return eventCode;
    }
    void SetPortEventHandler(std::function<void()> handler) override
    {
        m_handler = std::move(handler);
    }

    platform::Status SetFlowControl(qint32 v) override
    {
        // This setter and the ones after it keep no state: the value shows up only in calls, and a
        // planned failure still applies.
        return setting(QStringLiteral("SetFlowControl"), v);
    }
    platform::Status SetInputFormat(qint32 v) override
    {
        return setting(QStringLiteral("SetInputFormat"), v);
    }
    platform::Status SetParityErrorChar(const QString& v) override
    {
        return set(QStringLiteral("SetParityErrorChar"), v, [] {});
    }
    platform::Status SetDtrOn(bool v) override
    {
        return set(QStringLiteral("SetDtrOn"), text(v), [] {});
    }
    platform::Status SetDiscardNulls(bool v) override
    {
        return set(QStringLiteral("SetDiscardNulls"), text(v), [] {});
    }
    platform::Status SetRtsOn(bool v) override
    {
        return set(QStringLiteral("SetRtsOn"), text(v), [] {});
    }
    platform::Status SetEofWatch(bool v) override
    {
        return set(QStringLiteral("SetEofWatch"), text(v), [] {});
    }
    platform::Status SetReceiveBufferSize(qint16 v) override
    {
        return setting(QStringLiteral("SetReceiveBufferSize"), v);
    }
    platform::Status SetReadLength(qint16 v) override
    {
        return setting(QStringLiteral("SetReadLength"), v);
    }
    platform::Status SetTransmitBufferSize(qint16 v) override
    {
        return setting(QStringLiteral("SetTransmitBufferSize"), v);
    }
    platform::Status SetReceiveThreshold(qint16 v) override
    {
        return setting(QStringLiteral("SetReceiveThreshold"), v);
    }
    platform::Status SetSendThreshold(qint16 v) override
    {
        return setting(QStringLiteral("SetSendThreshold"), v);
    }

    // State, open to the test.
    qint16 portNumber = 1;
    bool open = false;
    /// false: SetIsOpen succeeds but the port keeps its state.
    bool openWriteTakesEffect = true;
    QString lineSettings = QStringLiteral("9600,n,8,1");
    QByteArray written;
    QByteArray input;
    qint16 eventCode = 0;
    /// Every call, in order; setters and operations with their argument.
    mutable QStringList calls;

private:
    struct Planned
    {
        platform::Failure failure;
        // Failures left to give; a negative number never runs out, and 0 means the plan is spent.
        int times;
        // Calls still to let through before the first failure.
        int skip;
    };

    static QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

    // Recording and failing both happen here. With times 2 and skip 1, the first call succeeds,
    // the second and third fail, and later ones succeed again.
    platform::Status check(const QString& member, const QString& argument = QString(),
                           bool withArgument = false) const
    {
        // Recorded before the plan is consulted, so failed calls are listed too. The flag is
        // needed because an empty argument must still show its parentheses.
        calls.append(withArgument ? member + QLatin1Char('(') + argument + QLatin1Char(')')
                                  : member);
        auto it = m_failures.find(member);
        if (it == m_failures.end())
            return {};
        // Skipped calls are used up first and leave times untouched.
        if (it->skip > 0) {
            --it->skip;
            return {};
        }
        if (it->times == 0)
            return {};
        if (it->times > 0)
            --it->times;
        return it->failure;
    }

    template <typename Apply>
    platform::Status set(const QString& member, const QString& argument, Apply apply)
    {
        platform::Status failure = check(member, argument, true);
        // The change is made only when no failure is due, so a failed setter leaves the old state
        // in place.
        if (!failure)
            apply();
        return failure;
    }

    platform::Status setting(const QString& member, qint32 v)
    {
        return set(member, QString::number(v), [] {});
    }

    // Mutable because const getters such as IsOpen also count down their plans.
    mutable QMap<QString, Planned> m_failures;
    std::function<void()> m_handler;
};
