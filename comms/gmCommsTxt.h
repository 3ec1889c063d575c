// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {
class TextBox;
}

/// Hexadecimal text and the received-data log.
namespace gmCommsTxt {

/// The program's names for the codec of protocol/HexCodec.h (protocol::hexToBytes and
/// protocol::bytesToHex), which says what they do.
QByteArray HexToBytes(QString text);
QString BytesToHex(QByteArray bytes, bool spaced);

/// Appends text to the log box, keeping it at most 65,536 characters by dropping its
/// oldest text, and puts the insertion point at the end in view. While the operator holds
/// a place in the box (TextBox::holdsPlace) the selection and the view stay where they are
/// instead. Does nothing to a box that is not visible.
void AppendText(platform::TextBox& box, QString text);

} // namespace gmCommsTxt
