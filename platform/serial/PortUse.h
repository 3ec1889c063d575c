// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

/// Another program that holds a serial device, as far as it can be told.
struct PortHolder
{
    qint64 pid = 0;  ///< 0 when not known
    QString program; ///< its name, empty when not known
    /// A lock left by a program that has ended, which this user may not remove: the serial
    /// library would refuse the port all the same.
    QString staleLock;

    /// "Port is in use by minicom (process 4242)", or as much of it as is known.
    QString text() const;
};

/// Whether a program other than this one holds a serial device: a live UUCP lock file under
/// any name of the device, a process with the device open (for a pseudo-terminal: one that
/// does not hold its master, as a shell, `cat` or another serial program do; socat and the
/// virtual radio hold the master of the terminal they serve), or an exclusive hold. The port
/// list and the open ask the same question here, so they never disagree.
///
/// A lock folder is writable by every user: its entries are opened without following links
/// and without blocking, only regular files are read, and at most a few hundred bytes; an
/// entry under the device's names that is anything else counts as a holder.
class PortUse
{
public:
    explicit PortUse(QStringList lockDirectories = defaultLockDirectories(),
                     Clock& clock = Clock::system());

    static QStringList defaultLockDirectories();

    /// Who holds the device at `path` (a link is followed); nothing when nobody else does.
    std::optional<PortHolder> holder(const QString& path);
    /// The next question looks at the processes again.
    void forgetProcesses();

    /// Before this program opens the device: a stale lock where the serial library will
    /// lock it is removed, as the library would remove it itself (so a check that says free
    /// and the open agree). Then the device's UUCP lock, under its own name, when the
    /// library's name for it differs (a pseudo-terminal's "LCK..pts_3" against "LCK..3").
    /// Returns the lock file written, empty when none was needed or possible.
    QString prepareOpen(const QString& canonicalPath);
    /// Removes a lock that prepareOpen wrote, if it is still this process's.
    static void releaseLock(const QString& lockFile);

    /// Names under which serial programs lock the device at `devicePath`: its own name
    /// ("LCK..ttyUSB0", as minicom and ser2net write it) and the serial library's name (the
    /// path below /dev, or the whole path elsewhere, each "/" made "_": "LCK..pts_3").
    static QStringList lockFileNames(const QString& devicePath);
    /// Where the serial library will lock the device: the first lock folder it may use.
    static QString libraryLockFile(const QString& devicePath);

    enum class LockState
    {
        Missing,
        Stale,
        Held
    };
    struct Lock
    {
        LockState state = LockState::Missing;
        qint64 pid = 0; ///< the holder's number, 0 when not known
    };
    /// Reads one lock entry: a text or binary UUCP pid, or the serial library's lines. A pid
    /// that no longer runs, or runs a process started after the lock was written, is stale;
    /// an entry without a pid is held while it is fresh (the library refuses it then too).
    static Lock readLock(const QString& lockFile);
    /// The one path a library lock name stands for, "_" read as "/" where that names an
    /// existing folder; empty when it leads nowhere. One look per "_": linear in the name.
    static QString lockedPath(const QString& lockFileName);

    /// The pseudo-terminal number of a path below /dev/pts, -1 for anything else.
    static int ptyIndex(const QString& canonicalPath);

private:
    std::optional<PortHolder> lockHolder(const QString& path, const QString& canonical) const;
    std::optional<PortHolder> processHolder(const QString& canonical, bool pseudoTerminal);
    void scanProcesses();

    QStringList m_lockDirectories;
    // One scan of /proc answers every port probed within a moment.
    QHash<QByteArray, QList<qint64>> m_openedBy;
    QHash<int, QSet<qint64>> m_masters;
    Clock& m_clock;
    std::optional<qint64> m_scannedAtMs;
};

} // namespace platform
