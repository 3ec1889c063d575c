// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace platform {

/// The system calls that read and replace a file, one virtual function each with the system's own
/// contract (-1 and errno on failure), so that a test can fail or stop any one of them.
class FileCalls
{
public:
    virtual ~FileCalls() = default;

    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* data, size_t size);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);

    /// The calls as the system makes them.
    static FileCalls& system();
};

/// Replaces the file at `path` (the target where `path` is a symbolic link) by `contents`:
/// a temporary file beside it is written, synced to disk and renamed over it, and takes the
/// old file's permission bits. Every step is checked; on any failure the old file is left
/// as it was, the temporary file is removed and the result is false; so is a file that is
/// not writable, or that is no regular file, or whose folder takes no new file. Temporary files
/// that an earlier save left behind (a kill, a power cut) are removed first. The new file
/// takes the old one's owner and group as well.
/// Run by root, a save never follows a link another user owns, nor one into a folder another
/// user owns, and never makes the file a dangling link points to: such a file is read, and
/// its save refused (said once on standard error).
bool replaceFile(const QString& path, const QByteArray& contents,
                 FileCalls& calls = FileCalls::system());

/// Whether `name` is the name of a temporary file that replaceFile makes for `fileName`.
bool isReplaceTemporary(const QString& name, const QString& fileName);

} // namespace platform
