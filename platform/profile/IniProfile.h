// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileCalls.h"
#include "platform/Profile.h"

#include <memory>

namespace platform {

/// platform::Profile on INI text files, read by SimpleIni, the way the Windows profile
/// functions read and write them:
/// - section and key names match without regard to (ASCII) case; blanks (space, tab, vertical
///   tab, form feed) around names, "=" and values are not part of them; a value in a matching
///   pair of double or single quotes reads without them; where a section or a key appears
///   twice, the first one counts;
/// - a line whose first non-blank character is ";" is a comment ("#" is not); lines before
///   the first section header belong to no section; lines end in CRLF, LF or CR; the file is
///   read up to its first NUL character;
/// - text is UTF-8 (with or without its byte order mark), UTF-16LE with its byte order mark,
///   or, without a mark and not valid UTF-8, Windows-1252; a file in any other encoding reads
///   as missing and is never written (see FileText);
/// - a write changes one line, or adds one at the end of the key's section (a new section
///   goes at the end of the file), and keeps every other byte of the file and its encoding;
///   an added line ends as the line above it does (a new file's lines in CRLF); where that
///   line, the file's last, has no line break, it gets the one before it;
/// - every write goes straight to disk through a temporary file in the same folder that is
///   renamed over the old file (replaceFile). A write that fails leaves the old file as it
///   was; a folder that takes no new file takes no write.
/// The parsed file is kept while the file looks the same (same file, size and times), so
/// that many reads in a row parse it once.
class IniProfile : public Profile
{
public:
    explicit IniProfile(FileCalls& calls = FileCalls::system());
    ~IniProfile() override;

    IniProfile(const IniProfile&) = delete;
    IniProfile& operator=(const IniProfile&) = delete;

    QString ReadString(const QString& file, const QString& section, const QString& key,
                       const QString& defaultValue, int capacity) const override;
    /// Also false, with the file unchanged, when no line can hold the names or the value: an
    /// empty name, a line break or NUL anywhere, "]" in the section, "=" in the key, or a key
    /// that starts with ";" or "["; and when the file's encoding has no place for a character
    /// of the value. A value with blanks at either end, or one that is itself wrapped in
    /// quotes, is written in double quotes so that it reads back unchanged.
    bool WriteString(const QString& file, const QString& section, const QString& key,
                     const QString& value) override;

private:
    struct Cache;

    // The file as it is now, parsed; null when it cannot be read (`missing` tells whether it
    // is not there at all).
    const Cache* load(const QString& file, bool& missing) const;

    FileCalls& m_calls;
    mutable std::unique_ptr<Cache> m_cache;
};

} // namespace platform
