// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/PortSystem.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

/// Ports that exist and ports that are free, as the test says; records every question.
class FakePortSystem : public platform::PortSystem
{
public:
    void refresh() override { calls.append(QStringLiteral("refresh")); }
    bool exists(qint16 port) override
    {
        calls.append(QStringLiteral("exists(%1)").arg(port));
        return existing.contains(port);
    }
    bool isFree(qint16 port) override
    {
        calls.append(QStringLiteral("isFree(%1)").arg(port));
        return free.contains(port);
    }
    /// A port in `pending` is not known yet until settle().
    std::optional<bool> isFreeNow(qint16 port) override
    {
        calls.append(QStringLiteral("isFreeNow(%1)").arg(port));
        if (pending.contains(port))
            return std::nullopt;
        return free.contains(port);
    }
    void whenSettled(std::function<void()> settled) override { m_settled = std::move(settled); }
    /// The pending ports are known now; tells whoever waits for it.
    void settle()
    {
        pending.clear();
        if (m_settled)
            std::exchange(m_settled, {})();
    }
    bool waitedFor() const { return bool(m_settled); }

    QString describe(qint16 port) override
    {
        calls.append(QStringLiteral("describe(%1)").arg(port));
        return existing.contains(port) ? QStringLiteral("/dev/fake%1").arg(port) : QString();
    }

    /// Port exists and is free.
    void addFree(qint16 port)
    {
        existing.insert(port);
        free.insert(port);
    }

    QSet<qint16> existing;
    QSet<qint16> free;
    QSet<qint16> pending;
    QStringList calls;

private:
    std::function<void()> m_settled;
};
