// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtSpiListeners.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace platform {

namespace {

const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");
const QString kConnectionName = QStringLiteral("quennet-atspi-listeners");

} // namespace

AtSpiListeners::AtSpiListeners(QObject* parent) : QObject(parent)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        nobody();
        return;
    }
    // Where the accessibility bus is, asked as the toolkit asks; without one nobody listens.
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (!session.callWithCallback(ask, this, SLOT(busFound(QString)), SLOT(nobody())))
        nobody();
}

AtSpiListeners::~AtSpiListeners()
{
    if (m_bus) {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(kConnectionName);
    }
}

void AtSpiListeners::nobody()
{
    m_listeners = 0;
}

void AtSpiListeners::busFound(const QString& address)
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, kConnectionName);
    if (!bus.isConnected()) {
        nobody();
        return;
    }
    m_bus = bus;
    for (const char* change : {"EventListenerRegistered", "EventListenerDeregistered"})
        bus.connect(kRegistry, kRegistryPath, kRegistry, QLatin1String(change), this,
                    SLOT(listenersChanged(QDBusMessage)));
    readEvents();
}

void AtSpiListeners::listenersChanged(const QDBusMessage&)
{
    readEvents();
}

void AtSpiListeners::readEvents()
{
    const QDBusMessage ask = QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry,
                                                            QStringLiteral("GetRegisteredEvents"));
    if (!m_bus->callWithCallback(ask, this, SLOT(eventsRead(QDBusMessage)), SLOT(nobody())))
        nobody();
}

void AtSpiListeners::eventsRead(const QDBusMessage& reply)
{
    // An array of (client's bus name, event name), one entry for each event a client asked for.
    int count = 0;
    if (!reply.arguments().isEmpty()) {
        const auto events = reply.arguments().constFirst().value<QDBusArgument>();
        events.beginArray();
        while (!events.atEnd()) {
            QString client;
            QString event;
            events.beginStructure();
            events >> client >> event;
            events.endStructure();
            ++count;
        }
        events.endArray();
    }
    m_listeners = count;
}

} // namespace platform
