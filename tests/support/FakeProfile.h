// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Profile.h"

#include <QMap>
#include <QString>

/// The "Ports" section of a settings file, in memory; writes are refused.
class PortsProfile : public platform::Profile
{
public:
    QString ReadString(const QString&, const QString& section, const QString& key,
                       const QString& defaultValue, int) const override
    {
        return section == QLatin1String("Ports") ? ports.value(key, defaultValue) : defaultValue;
    }
    bool WriteString(const QString&, const QString&, const QString&, const QString&) override
    {
        return false;
    }

    QMap<QString, QString> ports;
};
