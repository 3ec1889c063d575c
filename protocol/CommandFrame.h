// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace protocol {

inline constexpr int kCommandFieldCount = 12;
inline constexpr char kPreamble = char(0xFE);
inline constexpr char kEndOfMessage = char(0xFD);

/// A CI-V command frame: FE FE, destination, source, the bytes of each field in index order
/// (as HexToBytes reads them; an empty field adds nothing), FD. No length, checksum or
/// escaping: every byte, FE and FD included, goes in unchanged.
QByteArray BuildCommandFrame(quint8 destination, quint8 source,
                             const std::array<QString, kCommandFieldCount>& fields);

} // namespace protocol
