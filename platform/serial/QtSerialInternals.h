// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QSerialPort;
class QSocketNotifier;

namespace platform::qtserial {

// What QSerialPort does not offer but the control needs, taken from how the library works
// inside. Kept together, so that a new Qt that changes any of it shows up in one place (and
// in the tests of this unit).

/// The notifier through which the open port reads its device: a direct child, on its
/// descriptor. Made by the open and deleted by the close, so looked up once per open.
/// Null when the port is closed or the library no longer works that way.
QSocketNotifier* readNotifier(const QSerialPort& port);

/// Starts reading again after the library stopped on a resource error (it disables its own
/// notifier then, and only a new read buffer size enables it again).
void restartReading(QSerialPort& port);

/// The library reports a system failure by its text only: the errno that gives that text,
/// 0 when none does.
int systemErrorNumber(const QString& text);

/// The folders the library tries for its lock file, in its order.
QStringList lockFolders();

} // namespace platform::qtserial
