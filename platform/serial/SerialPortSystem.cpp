// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialPortSystem.h"

#include "PortMap.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <thread>
#include <unistd.h>

namespace platform {

struct SerialPortSystem::Look
{
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    PortUse::ProcessTable table;
    std::thread thread;
};

SerialPortSystem::SerialPortSystem(PortMap& map, QStringList lockDirectories, ProcessScan scan)
    : m_map(map), m_use(std::move(lockDirectories)), m_scan(std::move(scan))
{}

SerialPortSystem::~SerialPortSystem()
{
    if (m_look) {
        m_look->stop = true;
        m_look->thread.join();
    }
}

void SerialPortSystem::refresh()
{
    // The look runs beside the device listing, which takes about as long.
    m_use.forgetProcesses();
    startLooking();
    m_map.refresh();
}

void SerialPortSystem::startLooking()
{
    if (m_look) {
        // Started before what is asked now: its answer could be older than the question.
        m_look->stop = true;
        m_look->thread.join();
    }
    m_look = std::make_unique<Look>();
    const quint64 generation = ++m_generation;
    Look* look = m_look.get();
    look->thread = std::thread([this, look, generation, scan = m_scan] {
        look->table = scan(look->stop);
        look->done = true;
        // The destructor joins this thread before m_context goes, and the word with it.
        QMetaObject::invokeMethod(
            &m_context, [this, generation] { looked(generation); }, Qt::QueuedConnection);
    });
}

void SerialPortSystem::finishLooking()
{
    if (!m_look)
        return;
    m_look->thread.join();
    if (!m_look->stop)
        m_use.useProcesses(std::move(m_look->table));
    m_look.reset();
}

void SerialPortSystem::looked(quint64 generation)
{
    // A look started since has its own word coming.
    if (generation != m_generation)
        return;
    finishLooking();
    if (m_settled)
        std::exchange(m_settled, {})();
}

void SerialPortSystem::whenSettled(std::function<void()> settled)
{
    m_settled = std::move(settled);
    if (!m_look && m_settled)
        std::exchange(m_settled, {})();
}

bool SerialPortSystem::exists(qint16 port)
{
    const QString path = m_map.device(port);
    return !path.isEmpty() && PortUse::isSerialDevice(path);
}

std::optional<bool> SerialPortSystem::refusedOutright(const QString& path) const
{
    if (path.isEmpty() || !PortUse::isSerialDevice(path))
        return false;
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
        return false;
    return std::nullopt;
}

bool SerialPortSystem::isFree(qint16 port)
{
    const QString path = m_map.device(port);
    if (const std::optional<bool> refused = refusedOutright(path))
        return *refused;
    finishLooking();
    return !m_use.holder(path);
}

std::optional<bool> SerialPortSystem::isFreeNow(qint16 port)
{
    const QString path = m_map.device(port);
    if (const std::optional<bool> refused = refusedOutright(path))
        return *refused;
    if (m_look && m_look->done)
        finishLooking();
    const PortUse::Answer answer = m_use.knownHolder(path);
    if (answer.known)
        return !answer.holder;
    if (!m_look)
        startLooking();
    return std::nullopt;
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
