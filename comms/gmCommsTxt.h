// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {
class TextBox;
}

/// Hexadecimal text and the received-data log.
namespace gmCommsTxt {

/// Reads hexadecimal text into bytes. Blanks (code 32 only) at both ends are dropped, an
/// odd length gets a "0" in front, then every pair of characters gives one byte: spaces,
/// tabs and line feeds in a pair are skipped, hex digits of either case are read up to the
/// first other character, and a pair with no digit gives 00. Never fails; any length.
QByteArray HexToBytes(QString text);

/// Two upper-case hex digits per byte. When spaced, every byte is followed by a separator:
/// CR LF after FD, one blank after any other byte. An empty string counts as the byte 00.
QString BytesToHex(QByteArray bytes, bool spaced);

/// Appends text to the log box, keeping it at most 65,536 characters by dropping its
/// oldest text, and puts the insertion point at the end in view. While the operator holds
/// a place in the box (TextBox::holdsPlace) the selection and the view stay where they are
/// instead. Does nothing to a box that is not visible.
void AppendText(platform::TextBox& box, QString text);

} // namespace gmCommsTxt
