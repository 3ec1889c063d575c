#pragma once

#include "platform/Profile.h"

namespace platform {

/// platform::Profile on INI text files, read by SimpleIni, the way the Windows profile
/// functions read and write them:
/// - section and key names match without regard to (ASCII) case; blanks around names, "="
///   and values are not part of them; a value in a matching pair of double or single quotes
///   reads without them; where a section or a key appears twice, the first one counts;
/// - a line whose first non-blank character is ";" is a comment ("#" is not); lines before
///   the first section header belong to no section; lines end in CRLF, LF or CR; the file is
///   read up to its first NUL byte; text is UTF-8 (a UTF-8 byte order mark is skipped);
/// - a write changes one line, or adds one at the end of the key's section (a new section
///   goes at the end of the file), and keeps every other byte of the file; added lines end
///   like the file's first line, a new file's in CRLF;
/// - every write goes straight to disk through a temporary file in the same folder that is
///   renamed over the old file; when the folder takes no new file but the file is writable,
///   the file is written in place. A write that fails leaves the old file as it was.
class IniProfile : public Profile
{
public:
    QString ReadString(const QString& file, const QString& section, const QString& key,
                       const QString& defaultValue, int capacity) const override;
    /// Also false, with the file unchanged, when no line can hold the names or the value: an
    /// empty name, a line break or NUL anywhere, "]" in the section, "=" in the key, or a key
    /// that starts with ";" or "[". A value with blanks at either end, or one that is itself
    /// wrapped in quotes, is written in double quotes so that it reads back unchanged.
    bool WriteString(const QString& file, const QString& section, const QString& key,
                     const QString& value) override;
};

} // namespace platform
