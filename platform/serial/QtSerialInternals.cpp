// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtSerialInternals.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cstring>

namespace platform::qtserial {

QSocketNotifier* readNotifier(const QSerialPort& port)
{
    if (!port.isOpen())
        return nullptr;
    const auto notifiers = port.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly);
    for (QSocketNotifier* notifier : notifiers)
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == port.handle())
            return notifier;
    return nullptr;
}

void restartReading(QSerialPort& port)
{
    port.setReadBufferSize(port.readBufferSize());
}

int systemErrorNumber(const QString& text)
{
    for (int number = 1; number < 200; ++number)
        if (QString::fromLocal8Bit(std::strerror(number)) == text)
            return number;
    return 0;
}

QStringList lockFolders()
{
    QStringList folders{QStringLiteral("/var/lock"),
                        QStringLiteral("/etc/locks"),
                        QStringLiteral("/var/spool/locks"),
                        QStringLiteral("/var/spool/uucp"),
                        QStringLiteral("/tmp"),
                        QStringLiteral("/var/tmp"),
                        QStringLiteral("/var/lock/lockdev"),
                        QStringLiteral("/run/lock")};
    folders.append(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    return folders;
}

} // namespace platform::qtserial
