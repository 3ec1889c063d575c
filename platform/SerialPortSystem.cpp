// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialPortSystem.h"

#include "PortMap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kScanLifetimeMs = 250;

// Process start times count in clock ticks, the boot clock and the file clock may drift.
constexpr double kStartTolerance = 2.0;

/// How long ago the process started, from its start time in /proc/PID/stat.
std::optional<double> secondsSinceStart(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(4096);
    // The name in parentheses may hold blanks and parentheses itself; the fields follow
    // the last ")", starting with the third.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype kStartTimeField = 22 - 3;
    bool ok = false;
    const qulonglong ticks = fields.value(kStartTimeField).toULongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double sinceBoot = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    return sinceBoot - double(ticks) / double(ticksPerSecond);
}

bool isCharacterDevice(const QString& path, struct stat* info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0 && S_ISCHR(info->st_mode);
}

bool isPseudoTerminal(const struct stat& info)
{
    // Unix 98 pty slaves: majors 136 to 143.
    return major(info.st_rdev) >= 136 && major(info.st_rdev) <= 143;
}

/// Opening a pseudo-terminal touches no line. Without a controlling terminal and without
/// waiting; TIOCGEXCL because root may open a terminal held exclusively all the same.
bool heldExclusively(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    int exclusive = 0;
    const bool held = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return held;
}

/// Every way of reading parts[from...] as names below `directory`, each joined by "_" or
/// by "/", that leads to something that exists.
void findPaths(const QString& directory, const QStringList& parts, qsizetype from,
               QStringList& found)
{
    QString name;
    for (qsizetype to = from; to < parts.size(); ++to) {
        name += (to > from ? QStringLiteral("_") : QString()) + parts.at(to);
        if (name.isEmpty())
            continue;
        const QString path = directory + name;
        struct stat info
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        if (to + 1 == parts.size())
            found.append(path);
        else if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            findPaths(path + QLatin1Char('/'), parts, to + 1, found);
    }
}

} // namespace

SerialPortSystem::SerialPortSystem(PortMap& map, QStringList lockDirectories)
    : m_map(map), m_lockDirectories(std::move(lockDirectories))
{}

void SerialPortSystem::refresh()
{
    m_map.refresh();
    m_scanAge.invalidate();
}

bool SerialPortSystem::exists(qint16 port)
{
    const QString path = m_map.device(port);
    struct stat info
    {
    };
    return !path.isEmpty() && isCharacterDevice(path, &info);
}

bool SerialPortSystem::isFree(qint16 port)
{
    const QString path = m_map.device(port);
    struct stat info
    {
    };
    if (path.isEmpty() || !isCharacterDevice(path, &info))
        return false;
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
        return false;

    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (isLocked(path, canonical))
        return false;
    return isPseudoTerminal(info) ? !heldExclusively(path) : !heldByAProcess(canonical);
}

QString SerialPortSystem::describe(qint16 port)
{
    const QString path = m_map.device(port);
    if (path.isEmpty())
        return {};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString text = path;
    // A pinned link shows its target too, as "/dev/serial/by-id/x (/dev/ttyUSB0)"; an absent
    // device shows the bare path.
    if (!canonical.isEmpty() && canonical != path)
        text += QStringLiteral(" (") + canonical + QLatin1Char(')');
    const QString description = m_map.description(port);
    if (!description.isEmpty())
        text += QStringLiteral(": ") + description;
    return text;
}

QStringList SerialPortSystem::defaultLockDirectories()
{
    // /var/lock is usually a link to /run/lock; ask each real directory once.
    QStringList directories;
    for (const char* directory : {"/var/lock", "/run/lock"}) {
        const QString canonical = QFileInfo(QString::fromLatin1(directory)).canonicalFilePath();
        if (!canonical.isEmpty() && !directories.contains(canonical))
            directories.append(canonical);
    }
    return directories;
}

QStringList SerialPortSystem::lockFileNames(const QString& devicePath)
{
    QStringList names;
    auto add = [&](QString name) {
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        name.prepend(QStringLiteral("LCK.."));
        if (!names.contains(name))
            names.append(name);
    };
    if (devicePath.isEmpty())
        return names;
    add(QFileInfo(devicePath).fileName());
    // Qt names the lock after the path below /dev, or after the whole path elsewhere.
    if (devicePath.startsWith(QLatin1String("/dev/")))
        add(devicePath.mid(5));
    else
        add(devicePath);
    return names;
}

bool SerialPortSystem::lockIsLive(const QString& lockFile)
{
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.read(128);
    qint64 pid = 0;
    const bool text = std::all_of(content.begin(), content.end(), [](char c) {
        return std::isprint(static_cast<unsigned char>(c)) || c == '\n' || c == '\r' || c == '\t';
    });
    if (content.size() == 4 && !text) {
        // Binary lock: the pid as a native 32-bit integer.
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    } else {
        pid = content.split('\n').value(0).trimmed().toLongLong();
    }
    // Beyond pid_t a number would wrap to 0 or -1, which kill() takes for process groups.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A program killed while it held the port leaves its lock behind, and its number may
    // since have gone to a newer process (pid_max is often 32768): that one cannot own a
    // lock written before it started.
    const std::optional<double> processAge = secondsSinceStart(pid_t(pid));
    const QDateTime written = QFileInfo(lockFile).lastModified();
    if (processAge && written.isValid()) {
        const double lockAge = double(written.msecsTo(QDateTime::currentDateTime())) / 1000.0;
        if (*processAge + kStartTolerance < lockAge)
            return false;
    }
    return true;
}

QStringList SerialPortSystem::lockedPaths(const QString& lockFileName)
{
    static const QLatin1String kPrefix("LCK..");
    if (!lockFileName.startsWith(kPrefix) || lockFileName.size() == kPrefix.size())
        return {};
    const QString name = lockFileName.mid(kPrefix.size());
    const bool whole = name.startsWith(QLatin1Char('_'));
    const QStringList parts = (whole ? name.mid(1) : name).split(QLatin1Char('_'));
    // Each "_" doubles the readings to try; no device path has this many.
    if (parts.size() > 24)
        return {};
    QStringList found;
    findPaths(whole ? QStringLiteral("/") : QStringLiteral("/dev/"), parts, 0, found);
    return found;
}

bool SerialPortSystem::isLocked(const QString& path, const QString& canonicalPath) const
{
    QStringList names = lockFileNames(path);
    for (const QString& name : lockFileNames(canonicalPath))
        if (!names.contains(name))
            names.append(name);
    for (const QString& directory : m_lockDirectories) {
        const QStringList locks =
            QDir(directory).entryList({QStringLiteral("LCK..*")}, QDir::Files | QDir::System);
        for (const QString& lock : locks) {
            // A lock under another name of the same device counts: a link to it, opened by
            // a program that locked the link's name.
            bool ours = names.contains(lock);
            if (!ours && !canonicalPath.isEmpty()) {
                const QStringList paths = lockedPaths(lock);
                ours = std::any_of(paths.begin(), paths.end(), [&](const QString& locked) {
                    return QFileInfo(locked).canonicalFilePath() == canonicalPath;
                });
            }
            if (ours && lockIsLive(directory + QLatin1Char('/') + lock))
                return true;
        }
    }
    return false;
}

bool SerialPortSystem::heldByAProcess(const QString& canonicalPath)
{
    if (!m_scanAge.isValid() || m_scanAge.elapsed() > kScanLifetimeMs) {
        m_openDevices.clear();
        DIR* proc = ::opendir("/proc");
        if (proc) {
            char target[4096];
            while (const dirent* process = ::readdir(proc)) {
                if (!std::isdigit(static_cast<unsigned char>(process->d_name[0])))
                    continue;
                const QByteArray fdDirectory =
                    QByteArrayLiteral("/proc/") + process->d_name + "/fd";
                DIR* fds = ::opendir(fdDirectory.constData());
                if (!fds)
                    continue; // another user's process, or gone meanwhile
                while (const dirent* fd = ::readdir(fds)) {
                    if (fd->d_name[0] == '.')
                        continue;
                    const QByteArray link = fdDirectory + '/' + fd->d_name;
                    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
                    if (length > 0 && target[0] == '/')
                        m_openDevices.insert(QFile::decodeName(QByteArray(target, int(length))));
                }
                ::closedir(fds);
            }
            ::closedir(proc);
        }
        m_scanAge.start();
    }
    return m_openDevices.contains(canonicalPath);
}

} // namespace platform
