// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;

namespace platform {

/// Whether any assistive technology has asked the desktop's accessibility registry (AT-SPI)
/// for events. The toolkit's bridge runs whenever the accessibility bus exists, listened to
/// or not; what the program tells it costs time on every receive, so it is told nothing
/// that no client would hear. Follows clients coming and going.
class AtSpiListeners : public QObject
{
    Q_OBJECT

public:
    explicit AtSpiListeners(QObject* parent = nullptr);
    ~AtSpiListeners() override;

    /// True while some client listens for events, and until the registry has first
    /// answered: nothing is held back from a screen reader that is there.
    bool anyone() const { return m_listeners != 0; }

private slots:
    void busFound(const QString& address);
    void listenersChanged(const QDBusMessage& signal);
    void eventsRead(const QDBusMessage& reply);
    void nobody();

private:
    void readEvents();

    std::optional<QDBusConnection> m_bus;
    int m_listeners = -1; // unknown until the registry answers
};

} // namespace platform
