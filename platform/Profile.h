// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace platform {

/// Reads and writes keys of INI profile files, the way the Windows profile functions do.
/// The file is opened only inside each call.
class Profile
{
public:
    virtual ~Profile() = default;

    /// The value of `key` in `section` of `file`, cut to at most capacity - 1 characters;
    /// `defaultValue` when the file, section or key is missing. A key present with an
    /// empty value reads as empty. Never creates or changes the file.
    virtual QString ReadString(const QString& file, const QString& section, const QString& key,
                               const QString& defaultValue, int capacity) const = 0;
    /// Sets one key, keeping every other line of the file; creates what is missing.
    /// Returns false when the file could not be written (the old file is then unchanged).
    virtual bool WriteString(const QString& file, const QString& section, const QString& key,
                             const QString& value) = 0;
};

/// The directory that holds the running executable.
QString programDirectory();

} // namespace platform
