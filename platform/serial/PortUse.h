// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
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
    /// An entry under one of the device's lock names that is no regular file (a folder, a
    /// FIFO, a link): no program's lock, and nothing the library could take either.
    QString strangeLock;
    /// Held exclusively while no running program holds it: the hold of a program killed
    /// inside its open, which a pseudo-terminal keeps until its master closes.
    bool orphanedHold = false;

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
/// entry under the device's names that is anything else counts as a holder. Only the few
/// names the device can be locked under are looked up, never the whole folder.
///
/// A device is told by its identity (its device number, and for a pseudo-terminal the
/// devpts instance it lives on), never by a path's text: a container's own /dev/pts/0 is
/// another terminal than this one's.
class PortUse
{
public:
    /// A character device as the kernel knows it: its number, and the file system instance
    /// for a pseudo-terminal (0 for any other device, whose number is unique).
    using DeviceId = QPair<quint64, quint64>;
    /// A pseudo-terminal master: the devpts instance and the terminal's number.
    using MasterId = QPair<quint64, int>;

    /// Which processes have which character devices open, from one look through /proc.
    struct ProcessTable
    {
        QHash<DeviceId, QList<qint64>> openedBy;
        QHash<MasterId, QSet<qint64>> masters;
        /// Whether the look could see into every process.
        bool sawEveryProcess = false;
    };
    /// Looks through the open files of every process but this one. Touches nothing but
    /// /proc, so it may run on any thread; gives up early, with what it has, once `stop`.
    static ProcessTable scanProcessTable(const std::atomic<bool>& stop);

    explicit PortUse(QStringList lockDirectories = defaultLockDirectories(),
                     Clock& clock = Clock::system());

    static QStringList defaultLockDirectories();

    /// Who holds the device at `path` (a link is followed); nothing when nobody else does.
    std::optional<PortHolder> holder(const QString& path);
    /// The same for the device `canonical` that `path` led to when it was resolved.
    std::optional<PortHolder> holder(const QString& path, const QString& canonical);
    /// The next question looks at the processes again.
    void forgetProcesses();
    /// Answers from `table`, a look just taken elsewhere, for as long as one of its own.
    void useProcesses(ProcessTable table);

    /// An answer given without a look at the processes: `known` is false when only that
    /// look could tell (no lock names a holder and no fresh look is at hand).
    struct Answer
    {
        bool known = true;
        std::optional<PortHolder> holder;
    };
    Answer knownHolder(const QString& path);

    /// Before this program opens the device: a stale lock where the serial library will
    /// lock it is removed, as the library would remove it itself (so a check that says free
    /// and the open agree). Then the device's UUCP lock, under its own name, when the
    /// library's name for it differs (a pseudo-terminal's "LCK..pts_3" against "LCK..3").
    /// Returns the lock file written, empty when none was needed or possible; nothing when
    /// another program holds that lock (written since the check): the port is not opened.
    std::optional<QString> prepareOpen(const QString& canonicalPath);
    /// Removes a lock that prepareOpen wrote, if it is still this process's.
    static void releaseLock(const QString& lockFile);
    /// Takes a UUCP lock atomically: written under a temporary name and linked into place,
    /// so a live lock already there refuses it and nobody ever reads a half-written one. A
    /// stale lock is removed first. False when the lock is held, or cannot be written.
    static bool takeLock(const QString& lockFile);

    /// Whether a character device may be a serial port: not the pseudo-terminal
    /// multiplexer, where every open makes a new terminal.
    static bool isSerialDevice(const QString& path);
    static bool isPtyMultiplexer(const QString& path);

    /// Lock entries looked up since this was made: a handful per question, whatever the
    /// lock folders hold.
    int lockLookups() const { return m_lockLookups; }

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
        qint64 pid = 0;      ///< the holder's number, 0 when not known
        bool regular = true; ///< false for a folder, a FIFO or a link: held, and no lock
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
    Answer look(const QString& path, const QString& canonical, bool scan);
    std::optional<PortHolder> lockHolder(const QString& path, const QString& canonical);
    std::optional<PortHolder> processHolder(const DeviceId& device, std::optional<MasterId> pty);
    bool knowsProcesses() const;

    QStringList m_lockDirectories;
    // One scan of /proc answers every port probed within a moment.
    ProcessTable m_processes;
    Clock& m_clock;
    std::optional<qint64> m_scannedAtMs;
    int m_lockLookups = 0;
};

} // namespace platform
