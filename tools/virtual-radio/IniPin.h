// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileCalls.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace radio {

// The value of key in section as the text holds it (everything after "="), or nothing when
// the key is not there. Section and key names compare without case and surrounding blanks;
// ";" lines are comments; the first matching section and key count.
std::optional<QByteArray> iniValue(const QByteArray& text, const QByteArray& section,
                                   const QByteArray& key);

// Returns the INI text with key=value set in section, every other byte unchanged: the key's
// line is rewritten in place, a missing key goes after the section's last entry, a missing
// section at the end. Without a value the key's line is removed. A new line ends as the line
// above it does (CR LF in an empty text); a last line without an ending gets the one before
// it, and the new last line none.
QByteArray withIniValue(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                        const std::optional<QByteArray>& value);

// Replaces a file's contents by edit(contents), a missing file counting as empty, and writes
// it only when that changes it, in the file's own encoding and through platform::replaceFile:
// a failure leaves the file as it was. The edit sees the text in UTF-8. A file in an encoding
// that cannot be written back is not written. Returns an error text, empty on success.
QString editIniFile(const QString& path, const std::function<QByteArray(const QByteArray&)>& edit,
                    platform::FileCalls& calls = platform::FileCalls::system());

} // namespace radio
