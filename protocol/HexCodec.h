// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

/// The hexadecimal text of CI-V bytes, both ways: the rules the codec of the window, the
/// log and the command frame share.
namespace protocol {

/// Reads hexadecimal text into bytes. Blanks (code 32 only) at both ends are dropped, an
/// odd length gets a "0" in front, then every pair of characters gives one byte: spaces,
/// tabs and line feeds in a pair are skipped, hex digits of either case are read up to the
/// first other character, and a pair with no digit gives 00. Never fails; any length.
QByteArray hexToBytes(QStringView text);

/// Two upper-case hex digits per byte. When spaced, every byte is followed by a separator:
/// CR LF after FD, one blank after any other byte. An empty string counts as the byte 00.
QString bytesToHex(QByteArray bytes, bool spaced);

} // namespace protocol
