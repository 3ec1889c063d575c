// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortUse.h"

#include "QtSerialInternals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kScanLifetimeMs = 250;
// A lock is a pid and a line or two; nothing longer is read.
constexpr qsizetype kLockReadLimit = 256;
// The serial library takes a lock it cannot read a live pid from for stale once it is this
// old, and refuses it before: a check must say the same.
constexpr qint64 kUnreadableLockLifetimeMs = 30000;
// Process start times count in clock ticks, the boot clock and the file clock may drift.
constexpr double kStartTolerance = 2.0;
// A name longer than this is no device's.
constexpr qsizetype kLongestLockName = 255;

const QLatin1String kLockPrefix("LCK..");

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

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

QString programName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

/// The pid a lock holds: a native 32-bit integer in a binary lock, otherwise the leading
/// number of the text ("  4242\n", "4242 minicom user\n", "4242\nquennet\nhost\n").
std::optional<qint64> lockPid(const QByteArray& content)
{
    const bool text = std::all_of(content.begin(), content.end(), [](char c) {
        return std::isprint(static_cast<unsigned char>(c)) || c == '\n' || c == '\r' || c == '\t';
    });
    qint64 pid = 0;
    if (content.size() == 4 && !text) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    } else {
        qsizetype i = 0;
        while (i < content.size() && (content.at(i) == ' ' || content.at(i) == '\t'))
            ++i;
        const qsizetype digits = i;
        while (i < content.size() && std::isdigit(static_cast<unsigned char>(content.at(i))) &&
               i - digits < 19)
            ++i;
        if (i == digits)
            return std::nullopt;
        pid = content.mid(digits, i - digits).toLongLong();
    }
    // Beyond pid_t a number would wrap to 0 or -1, which kill() takes for process groups.
    // 0 itself is no program's: the caller takes it for stale.
    if (pid < 0 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid;
}

qint64 ageMs(const struct stat& info)
{
    const qint64 written =
        qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec) / 1000000;
    return QDateTime::currentMSecsSinceEpoch() - written;
}

/// Whether this user may remove a file from its folder (a sticky folder, as /run/lock is,
/// lets only the file's or the folder's owner do it).
bool mayRemove(const QString& file)
{
    const QString folder = QFileInfo(file).path();
    struct stat folderInfo
    {
    };
    struct stat fileInfo
    {
    };
    if (::access(encoded(folder).constData(), W_OK | X_OK) != 0 ||
        ::stat(encoded(folder).constData(), &folderInfo) != 0 ||
        ::lstat(encoded(file).constData(), &fileInfo) != 0)
        return false;
    const uid_t user = ::geteuid();
    return !(folderInfo.st_mode & S_ISVTX) || user == 0 || fileInfo.st_uid == user ||
           folderInfo.st_uid == user;
}

bool isCharacterDevice(const QString& path, struct stat* info)
{
    return ::stat(encoded(path).constData(), info) == 0 && S_ISCHR(info->st_mode);
}

// The kernel's numbers for the pseudo-terminals' ends.
constexpr unsigned kPtyMultiplexerMajor = 5;
constexpr unsigned kPtyMultiplexerMinor = 2;
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

bool isMultiplexer(const struct stat& info)
{
    return S_ISCHR(info.st_mode) && major(info.st_rdev) == kPtyMultiplexerMajor &&
           minor(info.st_rdev) == kPtyMultiplexerMinor;
}

/// A pseudo-terminal's number, -1 for any other device.
int ptyNumber(const struct stat& info)
{
    const unsigned deviceMajor = major(info.st_rdev);
    if (!S_ISCHR(info.st_mode) || deviceMajor < kFirstPtySlaveMajor ||
        deviceMajor > kLastPtySlaveMajor)
        return -1;
    return int((deviceMajor - kFirstPtySlaveMajor) * 256 + minor(info.st_rdev));
}

/// Opening a pseudo-terminal touches no line. Without a controlling terminal and without
/// waiting; TIOCGEXCL because root may open a terminal held exclusively all the same.
bool heldExclusively(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool held = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return held;
}

/// The names below /dev/serial that lead to the device: programs are given these.
QStringList serialLinksTo(const QString& canonical)
{
    QStringList links;
    for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        const QDir dir(QString::fromLatin1(folder));
        for (const QString& name :
             dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            const QString link = dir.filePath(name);
            if (QFileInfo(link).canonicalFilePath() == canonical)
                links.append(link);
        }
    }
    return links;
}

} // namespace

QString PortHolder::text() const
{
    if (!staleLock.isEmpty())
        return QStringLiteral("Port is locked by %1, left by a program that has ended, which "
                              "this user may not remove")
            .arg(staleLock);
    if (!strangeLock.isEmpty())
        return QStringLiteral("Port is locked by %1, which is not a lock file").arg(strangeLock);
    if (orphanedHold)
        return QStringLiteral("Port is held exclusively, by no running program: restart the "
                              "program at its other end");
    if (pid > 0 && !program.isEmpty())
        return QStringLiteral("Port is in use by %1 (process %2)").arg(program).arg(pid);
    if (pid > 0)
        return QStringLiteral("Port is in use by process %1").arg(pid);
    return QStringLiteral("Port is in use");
}

PortUse::PortUse(QStringList lockDirectories, Clock& clock)
    : m_lockDirectories(std::move(lockDirectories)), m_clock(clock)
{}

QStringList PortUse::defaultLockDirectories()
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

QStringList PortUse::lockFileNames(const QString& devicePath)
{
    QStringList names;
    auto add = [&](QString name) {
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        name.prepend(kLockPrefix);
        if (!names.contains(name))
            names.append(name);
    };
    if (devicePath.isEmpty())
        return names;
    add(QFileInfo(devicePath).fileName());
    if (devicePath.startsWith(QLatin1String("/dev/")))
        add(devicePath.mid(5));
    else
        add(devicePath);
    return names;
}

QString PortUse::libraryLockFile(const QString& devicePath)
{
    // The serial library takes the first folder it may read that holds the lock already or
    // that it may write.
    const QStringList folders = qtserial::lockFolders();
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(kLockPrefix);
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (info.isReadable() &&
            (QFileInfo::exists(folder + QLatin1Char('/') + name) || info.isWritable()))
            // Named through the folder's real path (/var/lock is a link to /run/lock), so it
            // is the same name as the entry a lock folder's listing gives.
            return info.canonicalFilePath() + QLatin1Char('/') + name;
    }
    return {};
}

PortUse::Lock PortUse::readLock(const QString& lockFile)
{
    struct stat info
    {
    };
    if (::lstat(encoded(lockFile).constData(), &info) != 0)
        return {errno == ENOENT ? LockState::Missing : LockState::Held, 0};
    // A folder, a FIFO, a link (to /dev/zero, or nowhere): nobody's lock, and nothing the
    // library may read either; the port behind it is not free.
    if (!S_ISREG(info.st_mode))
        return {LockState::Held, 0, false};
    const int fd = ::open(encoded(lockFile).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT ? LockState::Missing : LockState::Held, 0};
    QByteArray content(kLockReadLimit, '\0');
    struct stat opened
    {
    };
    ssize_t length = -1;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        length = ::read(fd, content.data(), size_t(content.size()));
    ::close(fd);
    if (length < 0)
        return {LockState::Held, 0};
    content.truncate(qsizetype(length));

    const std::optional<qint64> pid = lockPid(content);
    if (!pid)
        return {ageMs(opened) < kUnreadableLockLifetimeMs ? LockState::Held : LockState::Stale, 0};
    // kill() would ask this program's own group: no program runs as process 0.
    if (*pid == 0)
        return {LockState::Stale, 0};
    if (::kill(pid_t(*pid), 0) != 0 && errno != EPERM)
        return {LockState::Stale, *pid};
    // A program killed while it held the port leaves its lock behind, and its number may
    // since have gone to a newer process (pid_max is often 32768): that one cannot own a
    // lock written before it started.
    if (const std::optional<double> processAge = secondsSinceStart(pid_t(*pid)))
        if (*processAge + kStartTolerance < double(ageMs(opened)) / 1000.0)
            return {LockState::Stale, *pid};
    return {LockState::Held, *pid};
}

QString PortUse::lockedPath(const QString& lockFileName)
{
    if (!lockFileName.startsWith(kLockPrefix) || lockFileName.size() == kLockPrefix.size() ||
        lockFileName.size() > kLongestLockName)
        return {};
    const QString name = lockFileName.mid(kLockPrefix.size());
    const bool whole = name.startsWith(QLatin1Char('_'));
    const QStringList parts = (whole ? name.mid(1) : name).split(QLatin1Char('_'));
    QString path = whole ? QStringLiteral("/") : QStringLiteral("/dev/");
    QStringList component;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        component.append(parts.at(i));
        if (i + 1 == parts.size())
            break;
        // "_" is a "/" where what comes before it is a folder.
        const QString name = component.join(QLatin1Char('_'));
        const QString folder = path + name;
        struct stat info
        {
        };
        if (!name.isEmpty() && ::stat(encoded(folder).constData(), &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            path = folder + QLatin1Char('/');
            component.clear();
        }
    }
    if (component.join(QString()).isEmpty())
        return {};
    path += component.join(QLatin1Char('_'));
    struct stat info
    {
    };
    return ::lstat(encoded(path).constData(), &info) == 0 ? path : QString();
}

int PortUse::ptyIndex(const QString& canonicalPath)
{
    static const QLatin1String kPts("/dev/pts/");
    if (!canonicalPath.startsWith(kPts))
        return -1;
    bool ok = false;
    const int index = canonicalPath.mid(kPts.size()).toInt(&ok);
    return ok && index >= 0 ? index : -1;
}

std::optional<PortHolder> PortUse::holder(const QString& path)
{
    return holder(path, QFileInfo(path).canonicalFilePath());
}

std::optional<PortHolder> PortUse::holder(const QString& path, const QString& canonical)
{
    return look(path, canonical, true).holder;
}

PortUse::Answer PortUse::knownHolder(const QString& path)
{
    return look(path, QFileInfo(path).canonicalFilePath(), false);
}

PortUse::Answer PortUse::look(const QString& path, const QString& canonical, bool scan)
{
    if (std::optional<PortHolder> locked = lockHolder(path, canonical))
        return {true, locked};
    struct stat info
    {
    };
    if (canonical.isEmpty() || !isCharacterDevice(canonical, &info))
        return {true, std::nullopt};
    if (!knowsProcesses()) {
        if (!scan)
            return {false, std::nullopt};
        useProcesses(scanProcessTable(std::atomic<bool>(false)));
    }
    const int pty = ptyNumber(info);
    const DeviceId device{quint64(info.st_rdev), pty >= 0 ? quint64(info.st_dev) : 0};
    std::optional<MasterId> master;
    if (pty >= 0)
        master = MasterId{quint64(info.st_dev), pty};
    if (std::optional<PortHolder> process = processHolder(device, master))
        return {true, process};
    // Held with TIOCEXCL by a process this user cannot look into, or by none at all.
    if (pty >= 0 && heldExclusively(canonical)) {
        PortHolder held;
        held.orphanedHold = m_processes.sawEveryProcess;
        return {true, held};
    }
    return {true, std::nullopt};
}

void PortUse::forgetProcesses()
{
    m_scannedAtMs.reset();
}

void PortUse::useProcesses(ProcessTable table)
{
    m_processes = std::move(table);
    m_scannedAtMs = m_clock.nowMs();
}

bool PortUse::knowsProcesses() const
{
    return m_scannedAtMs && m_clock.nowMs() - *m_scannedAtMs <= kScanLifetimeMs;
}

std::optional<PortHolder> PortUse::lockHolder(const QString& path, const QString& canonical)
{
    // The names the device can be locked under: those of the path asked about, of the
    // device itself and of its links below /dev/serial, each in its own and the library's
    // form. A handful, whatever the lock folders hold.
    QStringList names = lockFileNames(path);
    QStringList devicePaths{canonical};
    if (!canonical.isEmpty())
        devicePaths += serialLinksTo(canonical);
    for (const QString& name : devicePaths)
        for (const QString& lockName : lockFileNames(name))
            if (!names.contains(lockName))
                names.append(lockName);

    QStringList files;
    for (const QString& directory : m_lockDirectories)
        for (const QString& name : std::as_const(names))
            files.append(directory + QLatin1Char('/') + name);
    // Wherever the lock folders are, the serial library reads its own lock before it opens.
    const QString library = canonical.isEmpty() ? QString() : libraryLockFile(canonical);
    if (!library.isEmpty() && !files.contains(library))
        files.append(library);
    for (const QString& file : std::as_const(files)) {
        ++m_lockLookups;
        const Lock lock = readLock(file);
        if (lock.state == LockState::Held && !lock.regular)
            return PortHolder{0, {}, {}, file};
        if (lock.state == LockState::Held)
            return PortHolder{lock.pid, lock.pid > 0 ? programName(lock.pid) : QString(), {}, {}};
        // The library's stale lock is removed before the open; one that cannot be keeps the
        // library from opening the port.
        if (lock.state == LockState::Stale && file == library && !mayRemove(file))
            return PortHolder{0, {}, file, {}};
    }
    return std::nullopt;
}

std::optional<PortHolder> PortUse::processHolder(const DeviceId& device,
                                                 std::optional<MasterId> pty)
{
    const QList<qint64> holders = m_processes.openedBy.value(device);
    const QSet<qint64> masters = pty ? m_processes.masters.value(*pty) : QSet<qint64>{};
    for (qint64 pid : holders)
        if (!masters.contains(pid))
            return PortHolder{pid, programName(pid), {}, {}};
    return std::nullopt;
}

namespace {

void noteMaster(PortUse::ProcessTable& table, int procFolder, const char* pid, int fdFolder,
                const char* fd, quint64 ptmxInstance)
{
    // A master: its terminal's number is in the descriptor's details.
    char name[600];
    std::snprintf(name, sizeof name, "%s/fdinfo/%s", pid, fd);
    const int details = ::openat(procFolder, name, O_RDONLY | O_CLOEXEC);
    if (details < 0)
        return;
    char text[1024];
    const ssize_t read = ::read(details, text, sizeof text - 1);
    ::close(details);
    if (read <= 0)
        return;
    text[read] = '\0';
    const char* index = std::strstr(text, "tty-index:");
    if (!index)
        return;
    // Which devpts the number counts in: /dev/pts/ptmx lives on it; /dev/ptmx serves the
    // one mounted on "pts" beside it, in the process's own mount namespace.
    char opened[4096];
    const ssize_t length = ::readlinkat(fdFolder, fd, opened, sizeof opened - 1);
    if (length <= 0)
        return;
    opened[length] = '\0';
    QByteArray folder(opened, int(length));
    folder.truncate(std::max<qsizetype>(folder.lastIndexOf('/'), 0));
    quint64 instance = ptmxInstance;
    if (!folder.endsWith("/pts")) {
        struct stat pts
        {
        };
        const QByteArray beside = QByteArray(pid) + "/root" + folder + "/pts";
        if (::fstatat(procFolder, beside.constData(), &pts, 0) != 0)
            return;
        instance = quint64(pts.st_dev);
    }
    table.masters[PortUse::MasterId{instance, int(std::strtol(index + 10, nullptr, 10))}].insert(
        std::strtoll(pid, nullptr, 10));
}

void noteDescriptor(PortUse::ProcessTable& table, int procFolder, const char* pid, int fdFolder,
                    const char* fd)
{
    // The descriptor's own file, in whatever mount namespace it was opened: stat follows
    // /proc's link to it, where the link's text would name a path of that namespace.
    struct stat info
    {
    };
    if (::fstatat(fdFolder, fd, &info, 0) != 0 || !S_ISCHR(info.st_mode))
        return;
    if (isMultiplexer(info)) {
        noteMaster(table, procFolder, pid, fdFolder, fd, quint64(info.st_dev));
        return;
    }
    const PortUse::DeviceId device{quint64(info.st_rdev),
                                   ptyNumber(info) >= 0 ? quint64(info.st_dev) : 0};
    QList<qint64>& holders = table.openedBy[device];
    const qint64 number = std::strtoll(pid, nullptr, 10);
    if (!holders.contains(number))
        holders.append(number);
}

bool scanProcess(PortUse::ProcessTable& table, const std::atomic<bool>& stop, int procFolder,
                 const char* pid)
{
    char name[sizeof(dirent::d_name) + 8];
    std::snprintf(name, sizeof name, "%s/fd", pid);
    const int fdFolder = ::openat(procFolder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0)
        return errno == ENOENT; // gone meanwhile; another user's process is not seen
    DIR* fds = ::fdopendir(fdFolder);
    if (!fds) {
        ::close(fdFolder);
        return false;
    }
    const dirent* fd = nullptr;
    while (!stop.load(std::memory_order_relaxed) && (fd = ::readdir(fds)))
        if (fd->d_name[0] != '.')
            noteDescriptor(table, procFolder, pid, fdFolder, fd->d_name);
    ::closedir(fds);
    return true;
}

} // namespace

PortUse::ProcessTable PortUse::scanProcessTable(const std::atomic<bool>& stop)
{
    ProcessTable table;
    table.sawEveryProcess = true;
    // Every descriptor of every process is looked at when the list opens: relative to the
    // folders already open, so that no path is walked again for each one.
    const int procFolder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* proc = procFolder < 0 ? nullptr : ::fdopendir(::dup(procFolder));
    if (proc) {
        const qint64 self = ::getpid();
        const dirent* process = nullptr;
        while (!stop.load(std::memory_order_relaxed) && (process = ::readdir(proc))) {
            // What this program holds itself does not keep it out.
            if (std::isdigit(static_cast<unsigned char>(process->d_name[0])) &&
                std::strtoll(process->d_name, nullptr, 10) != self &&
                !scanProcess(table, stop, procFolder, process->d_name))
                table.sawEveryProcess = false;
        }
        ::closedir(proc);
    } else {
        table.sawEveryProcess = false;
    }
    if (procFolder >= 0)
        ::close(procFolder);
    return table;
}

bool PortUse::isSerialDevice(const QString& path)
{
    struct stat info
    {
    };
    return isCharacterDevice(path, &info) && !isMultiplexer(info);
}

bool PortUse::isPtyMultiplexer(const QString& path)
{
    struct stat info
    {
    };
    return isCharacterDevice(path, &info) && isMultiplexer(info);
}

std::optional<QString> PortUse::prepareOpen(const QString& canonicalPath)
{
    if (canonicalPath.isEmpty())
        return QString();
    // The library removes a stale lock only by its own rule; ours is the one the check used.
    const QString library = libraryLockFile(canonicalPath);
    if (!library.isEmpty() && readLock(library).state == LockState::Stale)
        ::unlink(encoded(library).constData());

    const QStringList names = lockFileNames(canonicalPath);
    const QString own = names.value(0);
    if (own.isEmpty() || QFileInfo(library).fileName() == own)
        return QString();
    for (const QString& directory : m_lockDirectories) {
        const QString file = directory + QLatin1Char('/') + own;
        if (takeLock(file))
            return file;
        // Held by another program: no other folder may say otherwise.
        if (readLock(file).state == LockState::Held)
            return std::nullopt;
    }
    return QString();
}

bool PortUse::takeLock(const QString& lockFile)
{
    if (readLock(lockFile).state == LockState::Stale)
        ::unlink(encoded(lockFile).constData());
    const QString temporary =
        QFileInfo(lockFile).path() + QStringLiteral("/LTMP.%1").arg(qint64(::getpid()));
    const QByteArray temporaryName = encoded(temporary);
    ::unlink(temporaryName.constData());
    const int fd = ::open(temporaryName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The UUCP form: the pid in ten columns and a line end.
    const QByteArray text = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    // link() never replaces: a lock there already, live or written meanwhile, refuses it.
    const bool linked =
        written && ::link(temporaryName.constData(), encoded(lockFile).constData()) == 0;
    ::unlink(temporaryName.constData());
    return linked;
}

void PortUse::releaseLock(const QString& lockFile)
{
    if (lockFile.isEmpty())
        return;
    const Lock lock = readLock(lockFile);
    if (lock.state == LockState::Held && lock.pid == ::getpid())
        ::unlink(encoded(lockFile).constData());
}

} // namespace platform
