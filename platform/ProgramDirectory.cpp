// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Profile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace platform {

QString programDirectory()
{
#ifdef Q_OS_LINUX
    // The running executable itself, whatever argv[0] says and without needing an application
    // object.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!executable.isEmpty())
        return QFileInfo(executable).absolutePath();
#endif
    return QCoreApplication::applicationDirPath();
}

} // namespace platform
