// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/PortSystem.h"

#include <QSet>
#include <QStringList>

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
    QStringList calls;
};
