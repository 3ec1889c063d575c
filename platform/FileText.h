// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <optional>

namespace platform {

/// The text of a settings file in UTF-8, and the encoding to write it back in:
/// - a UTF-16LE byte order mark: UTF-16LE;
/// - a UTF-8 byte order mark, or no mark and valid UTF-8: UTF-8;
/// - no mark and not valid UTF-8: Windows-1252, the code page that Windows reads such a file
///   in on a Western system; its five unassigned bytes stand for the C1 controls of the same
///   value, so that every byte reads and writes back as it was.
/// Other marks (UTF-16BE, UTF-32) and text that is not valid after its mark are not read.
class FileText
{
public:
    enum class Encoding
    {
        Utf8,
        Utf16LE,
        Windows1252
    };

    /// Nothing when the bytes are in an encoding that cannot be read faithfully. A byte order
    /// mark reads as UTF-8's; a missing file (empty bytes) reads as empty UTF-8.
    static std::optional<FileText> decode(const QByteArray& bytes);

    /// `text` (UTF-8, as `utf8` after a change) in this file's encoding, byte for byte the
    /// same where it is unchanged; nothing when a character of it has no place there.
    std::optional<QByteArray> encode(const QByteArray& text) const;

    QByteArray utf8;
    Encoding encoding = Encoding::Utf8;
};

/// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const QByteArray& text);

} // namespace platform
