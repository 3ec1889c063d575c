// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace platform {

/// The folder that holds "Ostrel.ini". A copy that runs from its own folder (the build
/// folder, a folder on a stick) keeps it beside the program. An installed program (its folder
/// is the install's program folder or a system one) or one whose folder the user cannot
/// write keeps it in the user's configuration folder, which is created when chosen. An
/// "Ostrel.ini" beside the program wins wherever it is.
QString settingsDirectory();

/// The same rule on given folders. `installedProgramDirectory` is where an install puts the
/// program (empty for none); `userConfigDirectory` is the user's per-application configuration
/// folder (empty when there is none, and then the program's folder is used).
QString settingsDirectory(const QString& programDirectory, const QString& installedProgramDirectory,
                          const QString& userConfigDirectory);

} // namespace platform
