// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileCalls.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int FileCalls::open(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

ssize_t FileCalls::read(int fd, void* data, size_t size)
{
    return ::read(fd, data, size);
}

ssize_t FileCalls::write(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

int FileCalls::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}

int FileCalls::fchown(int fd, uid_t owner, gid_t group)
{
    return ::fchown(fd, owner, group);
}

int FileCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int FileCalls::close(int fd)
{
    return ::close(fd);
}

int FileCalls::rename(const char* from, const char* to)
{
    return ::rename(from, to);
}

int FileCalls::unlink(const char* path)
{
    return ::unlink(path);
}

FileCalls& FileCalls::system()
{
    static FileCalls calls;
    return calls;
}

namespace {

const QString kTemporaryInfix = QStringLiteral(".save-");
constexpr int kTemporaryRandom = 6;
const char kRandomChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool mayFollow(const QString& link, const QString& target);

// The file that a save replaces: the end of a chain of symbolic links, so that the link
// stays a link. A dangling link is replaced by its target too. Empty when root may not
// follow a link of the chain (see mayFollow).
QString targetOf(const QString& path)
{
    QString target = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        const QString next = info.symLinkTarget();
        if (!mayFollow(target, next))
            return {};
        target = next;
    }
    return target;
}

uid_t ownerOf(const QString& path, bool follow)
{
    struct stat info = {};
    const QByteArray name = native(path);
    if ((follow ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return uid_t(-1);
    return info.st_uid;
}

// The rule the kernel's protected_symlinks applies in sticky folders, for root everywhere:
// a link is followed only when root owns it, into a folder root owns, and only to a file
// that is there; another user's link would let that user point root's write anywhere.
bool mayFollow(const QString& link, const QString& target)
{
    if (::geteuid() != 0)
        return true;
    const bool allowed = ownerOf(link, false) == 0 &&
                         ownerOf(QFileInfo(target).absolutePath(), true) == 0 &&
                         QFileInfo::exists(target);
    if (!allowed) {
        static QSet<QString> told;
        if (!told.contains(link)) {
            told.insert(link);
            qWarning("Settings not saved to %s: run as root, it does not write through another "
                     "user's link, into another user's folder or to a file that is not there",
                     qPrintable(link));
        }
    }
    return allowed;
}

// Gives the new file the old one's owner and group. The owner is kept or the save fails;
// a group the saver may not give is left as the system made it.
bool keepOwner(FileCalls& calls, int fd, const struct stat& old)
{
    if (old.st_uid == ::geteuid() && old.st_gid == ::getegid())
        return true;
    if (calls.fchown(fd, old.st_uid, old.st_gid) == 0)
        return true;
    if (old.st_uid != ::geteuid())
        return false;
    (void)calls.fchown(fd, uid_t(-1), old.st_gid);
    return true;
}

bool writeAll(FileCalls& calls, int fd, const QByteArray& contents)
{
    const char* data = contents.constData();
    size_t left = size_t(contents.size());
    while (left > 0) {
        const ssize_t n = calls.write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= size_t(n);
    }
    return true;
}

// A temporary file that an earlier save left: nobody holds its lock any more.
void removeStaleTemporaries(FileCalls& calls, const QString& target)
{
    const QFileInfo info(target);
    const QDir folder = info.dir();
    const QStringList names =
        folder.entryList({info.fileName() + kTemporaryInfix + QString(kTemporaryRandom, u'?')},
                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isReplaceTemporary(name, info.fileName()))
            continue;
        const QByteArray path = native(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st = {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            calls.unlink(path.constData());
        ::close(fd);
    }
}

// Creates a new temporary file beside `target` and locks it for as long as it is open, so
// that another save does not take it for a stale one. -1 on failure.
int createTemporary(FileCalls& calls, const QString& target, mode_t mode, QByteArray& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = target + kTemporaryInfix;
        for (int i = 0; i < kTemporaryRandom; ++i)
            name += QLatin1Char(
                kRandomChars[QRandomGenerator::global()->bounded(int(sizeof kRandomChars) - 1)]);
        path = native(name);
        const int fd = calls.open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

bool isReplaceTemporary(const QString& name, const QString& fileName)
{
    const qsizetype prefix = fileName.size() + kTemporaryInfix.size();
    if (name.size() != prefix + kTemporaryRandom || !name.startsWith(fileName + kTemporaryInfix))
        return false;
    for (qsizetype i = prefix; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80 || !std::strchr(kRandomChars, char(c)))
            return false;
    }
    return true;
}

bool replaceFile(const QString& path, const QByteArray& contents, FileCalls& calls)
{
    const QString target = targetOf(path);
    if (target.isEmpty())
        return false;
    const QByteArray targetPath = native(target);
    struct stat old = {};
    const bool exists = ::stat(targetPath.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // A read-only file stays as its owner marked it, although its folder would let it go.
    // Its bits decide, as for root, whom access() lets write anything.
    if (exists && (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
                   ::access(targetPath.constData(), W_OK) != 0))
        return false;

    removeStaleTemporaries(calls, target);

    QByteArray temporary;
    const int fd = createTemporary(calls, target, exists ? S_IRUSR | S_IWUSR : 0666, temporary);
    if (fd < 0)
        return false;
    // A new file gets 0666 less the umask, as any program's; an old file keeps its own bits.
    // The owner first: a change of owner clears the set-id bits that fchmod then gives.
    bool ok =
        (!exists || (keepOwner(calls, fd, old) && calls.fchmod(fd, old.st_mode & 07777) == 0)) &&
        writeAll(calls, fd, contents) && calls.fsync(fd) == 0;
    // close() can report a write that failed late (NFS, quotas).
    ok = calls.close(fd) == 0 && ok;
    ok = ok && calls.rename(temporary.constData(), targetPath.constData()) == 0;
    if (!ok) {
        const int error = errno;
        calls.unlink(temporary.constData());
        errno = error;
        return false;
    }

    // Makes the rename itself durable. The file is already replaced, so a failure here is
    // no failure of the save: the folder holds either the old or the new file.
    const int folder = calls.open(native(QFileInfo(target).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder >= 0) {
        calls.fsync(folder);
        calls.close(folder);
    }
    return true;
}

} // namespace platform
