// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {
class ListBox;
class PortSystem;
class SerialPort;
} // namespace platform

/// Everything done to the serial port: settings, open, close, send, and the port and
/// speed lists. Failures are told to the operator through ShowMessage/ShowWarning.
namespace gmCommsModule {

inline constexpr qint16 kFirstPort = 1;
inline constexpr qint16 kLastPort = 16;

/// Where PortExists and PortIsFree ask; the program installs the system's, tests a fake.
void usePortSystem(platform::PortSystem* ports);

/// An error number as the operator sees it: " 42", "-7".
QString numberText(qint32 number);

void InitialisePort(platform::SerialPort& port);
bool OpenCommPort(platform::SerialPort& port);
bool CloseCommPort(platform::SerialPort& port);
bool TransmitData(platform::SerialPort& port, const QByteArray& bytes);

bool PortExists(qint16 port);
bool PortIsFree(qint16 port);
void FillSpeedList(platform::ListBox& list);
void FillPortList(platform::ListBox& list);
/// Builds the port list again from the ports that exist and are free now, the one the
/// control has open counting as free; the entry shown stays shown if it is still there.
/// Raises no selection event, shows nothing and never opens, closes or changes the control.
/// It does not wait for the look at other programs' open files: a port it has not cleared
/// yet is not listed until it has, and is then put in its place (both references must
/// outlive the port system's look).
void refillPortList(platform::ListBox& list, platform::SerialPort& port);
/// Choosing the port the control already has changes nothing while it is open; on a closed
/// port it opens it again, with the same checks and messages as a change. An open port is
/// switched by writing the new number, which the control does without closing the working
/// port first; when that is refused, the working port stays open on its number.
/// With `open` false a closed port is only moved to the number, checks and messages the
/// same, and left closed: start-up opens it once, with its speed already set.
/// The list given to refillPortList is going away: the ports still being looked at are not
/// put in it.
void forgetPortList();
bool ChangePort(QString portText, platform::SerialPort& port, bool open = true);
bool ChangeSpeed(QString speedText, platform::SerialPort& port);

} // namespace gmCommsModule
