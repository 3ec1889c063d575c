// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SettingsDirectory.h"

#include "platform/Profile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Program folders of the file system hierarchy: a copy placed there is installed, whatever
// prefix this build was made for.
const QStringList kSystemProgramDirectories = {
    QStringLiteral("/bin"),
    QStringLiteral("/sbin"),
    QStringLiteral("/usr/bin"),
    QStringLiteral("/usr/sbin"),
    QStringLiteral("/usr/games"),
    QStringLiteral("/usr/local/bin"),
    QStringLiteral("/usr/local/sbin"),
    QStringLiteral("/usr/local/games"),
};

// The folder as the file system resolves it, so that a link to a folder is that folder.
QString resolved(const QString& directory)
{
    const QFileInfo info(directory);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isInstalledLocation(const QString& programDirectory, const QString& installedProgramDirectory)
{
    const QString program = resolved(programDirectory);
    if (!installedProgramDirectory.isEmpty() && program == resolved(installedProgramDirectory))
        return true;
    for (const QString& system : kSystemProgramDirectories) {
        if (program == resolved(system))
            return true;
    }
    return false;
}

} // namespace

namespace platform {

QString settingsDirectory(const QString& programDirectory, const QString& installedProgramDirectory,
                          const QString& userConfigDirectory)
{
    if (QFileInfo::exists(QDir(programDirectory).filePath(QStringLiteral("Ostrel.ini"))))
        return programDirectory;
    // Root may write anywhere: an installed program never writes into its own folder.
    const bool portable = !isInstalledLocation(programDirectory, installedProgramDirectory) &&
                          QFileInfo(programDirectory).isWritable();
    if (portable || userConfigDirectory.isEmpty())
        return programDirectory;
    // The settings file is written on its own; its folder has to be there.
    QDir().mkpath(userConfigDirectory);
    return userConfigDirectory;
}

QString settingsDirectory()
{
    return settingsDirectory(programDirectory(), QStringLiteral(QUENNET_INSTALL_BINDIR),
                             QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

} // namespace platform
