// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialPortSystem.h"

#include "PortMap.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace platform {

SerialPortSystem::SerialPortSystem(PortMap& map, QStringList lockDirectories)
    : m_map(map), m_use(std::move(lockDirectories))
{}

void SerialPortSystem::refresh()
{
    m_map.refresh();
    m_use.forgetProcesses();
}

bool SerialPortSystem::exists(qint16 port)
{
    const QString path = m_map.device(port);
    return !path.isEmpty() && PortUse::isSerialDevice(path);
}

bool SerialPortSystem::isFree(qint16 port)
{
    const QString path = m_map.device(port);
    if (path.isEmpty() || !PortUse::isSerialDevice(path))
        return false;
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
        return false;
    return !m_use.holder(path);
}

QString SerialPortSystem::describe(qint16 port)
{
    const QString path = m_map.device(port);
    if (path.isEmpty())
        return {};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString text = path;
    if (!canonical.isEmpty() && canonical != path)
        text += QStringLiteral(" (") + canonical + QLatin1Char(')');
    const QString description = m_map.description(port);
    if (!description.isEmpty())
        text += QStringLiteral(": ") + description;
    return text;
}

} // namespace platform
