// SPDX-License-Identifier: GPL-3.0-or-later
// A save through platform::IniProfile on real files when the system fails or stops it: a
// full file system (a real one where the test may mount it, and injected errors), and a kill
// at each system call of a save. The file is always the old or the new one, whole.
#include "platform/IniProfile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Differs from kNew only in the value of Radio. The comment line, the second section and the CRLF
// ends are there so that a comparison of all bytes also shows that a save keeps everything it was
// not asked to change.
const QByteArray kOld =
    "; kept\r\n[Command]\r\nComPort=3\r\nRadio=94\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n";
const QByteArray kNew =
    "; kept\r\n[Command]\r\nComPort=3\r\nRadio=52\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n";
// What the same save makes when there is no file to start from: just the section and the key it
// was given.
const QByteArray kCreated = "[Command]\r\nRadio=52\r\n";

bool isTemporary(const QString& name)
{
    return platform::isReplaceTemporary(name, QStringLiteral("Ostrel.ini"));
}

// Fails the n-th call of one kind (counted from 1) with an error number; a close or a write
// that fails late has still closed the file or written part of the data.
class FaultyCalls : public platform::FileCalls
{
public:
    // The error number is not used for "interrupted write", which sets EINTR itself, so that row
    // passes 0.
    FaultyCalls(QString call, int error, int nth = 1)
        : m_call(std::move(call)), m_error(error), m_nth(nth)
    {}

    int open(const char* path, int flags, mode_t mode) override
    {
        // Only the creation of the temporary file counts, not the reads or the folder's sync.
        if ((flags & O_CREAT) && fails("open"))
            return -1;
        const int fd = FileCalls::open(path, flags, mode);
        // Remembered so that close() can tell the temporary file from the old file and the folder,
        // which are closed through the same call.
        if (flags & O_CREAT)
            m_temporary = fd;
        return fd;
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        // Only the first write is interrupted. The second finds m_count at 2 and, as m_call is not
        // "write" either, ends in the real write below.
        if (m_call == "interrupted write" && ++m_count == 1) {
            errno = EINTR;
            return -1;
        }
        // Half of the data really reaches the file: of 21 bytes passed, 10 are written. The caller
        // sees a valid short count and has to write the rest, and that next call fails below.
        if (m_call == "short write" && ++m_count == 1)
            return FileCalls::write(fd, data, size / 2);
        if (m_call == "short write") {
            errno = m_error;
            return -1;
        }
        return fails("write") ? -1 : FileCalls::write(fd, data, size);
    }
    int fchmod(int fd, mode_t mode) override
    {
        return fails("fchmod") ? -1 : FileCalls::fchmod(fd, mode);
    }
    int fsync(int fd) override { return fails("fsync") ? -1 : FileCalls::fsync(fd); }
    int close(int fd) override
    {
        // The real close comes first, so the descriptor is released even when a failure is
        // reported. The descriptor is compared before fails() is asked, which keeps closes of
        // other files out of the count.
        const int result = FileCalls::close(fd);
        return fd == m_temporary && fails("close") ? -1 : result;
    }
    int rename(const char* from, const char* to) override
    {
        return fails("rename") ? -1 : FileCalls::rename(from, to);
    }

private:
    // Counts a call only when its name matches, since the comparison of names comes first. With
    // m_nth 1 the first matching call gives count 1 and fails; the second gives 2 and goes
    // through, so a fault happens once.
    bool fails(const char* call)
    {
        if (m_call != QLatin1String(call) || ++m_count != m_nth)
            return false;
        errno = m_error;
        return true;
    }

    QString m_call;
    int m_error;
    int m_nth;
    // Shared by fails() and the two special kinds of write. They can't disturb each other because
    // an object has one m_call for its whole life.
    int m_count = 0;
    int m_temporary = -1;
};

// Kills the process just before its n-th call (counted from 0).
class KillingCalls : public platform::FileCalls
{
public:
    explicit KillingCalls(int n) : m_n(n) {}

    int open(const char* path, int flags, mode_t mode) override
    {
        step();
        return FileCalls::open(path, flags, mode);
    }
    ssize_t read(int fd, void* data, size_t size) override
    {
        step();
        return FileCalls::read(fd, data, size);
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        step();
        return FileCalls::write(fd, data, size);
    }
    int fchmod(int fd, mode_t mode) override
    {
        step();
        return FileCalls::fchmod(fd, mode);
    }
    int fsync(int fd) override
    {
        step();
        return FileCalls::fsync(fd);
    }
    int close(int fd) override
    {
        step();
        return FileCalls::close(fd);
    }
    int rename(const char* from, const char* to) override
    {
        step();
        return FileCalls::rename(from, to);
    }
    int unlink(const char* path) override
    {
        step();
        return FileCalls::unlink(path);
    }

private:
    // Each override calls this before the real call. With m_n 2, calls 0 and 1 are done and the
    // third is never made. SIGKILL can't be caught, so no destructor or error path gets to tidy
    // up. If m_n is at least the number of calls, the save runs to its end.
    void step()
    {
        if (m_calls++ == m_n)
            ::kill(::getpid(), SIGKILL);
    }

    int m_n;
    int m_calls = 0;
};

} // namespace

class TestSaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void injectedFault_data();
    void injectedFault();
    void fullFileSystem();
    void killAtEachCall_data();
    void killAtEachCall();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("Ostrel.ini")); }

    // Optional so that init() can replace it: each test function and each data row starts in a
    // new, empty folder.
    std::optional<QTemporaryDir> m_dir;
    // Empty unless fullFileSystem() has mounted something that cleanup() must take down.
    QString m_mounted;
};

void TestSaveFaults::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void TestSaveFaults::cleanup()
{
    // Runs after a failed or skipped test too. The mount has to go before the temporary folder is
    // deleted, because a mount point can't be removed; MNT_DETACH works even while a file on it is
    // still open.
    if (!m_mounted.isEmpty())
        ::umount2(m_mounted.toLocal8Bit().constData(), MNT_DETACH);
    m_mounted.clear();
}

void TestSaveFaults::injectedFault_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("written");

    for (const bool existing : {true, false}) {
        const auto row = [&](const char* name, const char* call, int error, bool written) {
            QTest::addRow("%s, %s", existing ? "existing file" : "new file", name)
                << existing << call << error << written;
        };
        row("no space to create", "open", ENOSPC, false);
        row("no space to write", "write", ENOSPC, false);
        row("I/O error on write", "write", EIO, false);
        row("half written, then no space", "short write", ENOSPC, false);
        // The one row that expects success: EINTR means try again, not that the save failed.
        row("interrupted write, done again", "interrupted write", 0, true);
        row("no space on sync", "fsync", ENOSPC, false);
        row("I/O error on sync", "fsync", EIO, false);
        row("I/O error on close", "close", EIO, false);
        row("quota on close", "close", EDQUOT, false);
        row("rename refused", "rename", EACCES, false);
        row("I/O error on rename", "rename", EIO, false);
        // Only an existing file has permissions to take over.
        if (existing)
            row("permissions not taken over", "fchmod", EPERM, false);
    }
}

void TestSaveFaults::injectedFault()
{
    QFETCH(bool, existing);
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(bool, written);

    if (existing)
        writeFile(path(), kOld);
    // Declared before the profile that uses it, so it is destroyed after it.
    FaultyCalls calls(call, error);
    platform::IniProfile profile(calls);
    QCOMPARE(profile.WriteString(path(), "Command", "Radio", "52"), written);
    // For a new file that was not written this value is not used; the folder must then be empty.
    const QByteArray after = written ? (existing ? kNew : kCreated) : kOld;
    if (existing || written) {
        QCOMPARE(readFile(path()), after);
        QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
    } else {
        QCOMPARE(entries(m_dir->path()), QStringList());
    }
    // Nothing stale is read after the failure.
    QCOMPARE(profile.ReadString(path(), "Command", "Radio", "dflt", 255),
             written ? "52" : (existing ? "94" : "dflt"));
}

void TestSaveFaults::fullFileSystem()
{
    if (::geteuid() != 0)
        QSKIP("Mounting a small file system takes root; the injected faults cover the rest");
    const QString folder = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(folder));
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=64k,nr_inodes=64") !=
        0)
        QSKIP("No permission to mount a tmpfs here; the injected faults cover the rest");
    // Set right after the mount, so that cleanup() finds it whichever later check ends the test.
    m_mounted = folder;
    const QString file = folder + QStringLiteral("/Ostrel.ini");
    writeFile(file, kOld);

    // Fill the rest of it.
    const QString filler = folder + QStringLiteral("/filler");
    {
        const int fd = ::open(filler.toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        const QByteArray block(4096, 'f');
        // A partial write still counts as progress; the loop stops when not one more byte fits.
        // errno is checked before close() can change it.
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        QCOMPARE(errno, ENOSPC);
        ::close(fd);
    }

    platform::IniProfile profile;
    QVERIFY(!profile.WriteString(file, "Command", "Radio", "52"));
    QCOMPARE(readFile(file), kOld);
    // Sorted to make the order certain; the comparison is case-sensitive, so "Ostrel.ini" comes
    // before "filler".
    QStringList left = entries(folder);
    left.sort();
    QCOMPARE(left, (QStringList{"Ostrel.ini", "filler"}));
    QCOMPARE(profile.ReadString(file, "Command", "Radio", "dflt", 255), "94");

    QVERIFY(QFile::remove(file));
    // The freed space is the old file's; a new one with a longer [Ports] does not fit.
    QVERIFY(!profile.WriteString(file, "Ports", "COM2", QString(8192, u'p')));
    QCOMPARE(entries(folder), QStringList{"filler"});

    QVERIFY(QFile::remove(filler));
    // The same profile saves again once there is room. The result holds Radio alone, so neither
    // the refused COM2 nor keys of the deleted file have stayed in memory.
    QVERIFY(profile.WriteString(file, "Command", "Radio", "52"));
    QCOMPARE(readFile(file), kCreated);
}

void TestSaveFaults::killAtEachCall_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("stale"); // a temporary file of an earlier kill lies beside it
    QTest::addColumn<int>("calls");

    // Reading the old file (open, read, read to its end, close), removing the stale file,
    // creating, permissions, writing, syncing, closing, renaming, syncing the folder (open,
    // sync, close).
    QTest::newRow("existing file") << true << false << 13;
    // The 13 calls above without the four that read the old file and the one for permissions.
    QTest::newRow("new file") << false << false << 8;
    // One more than 13, for the removal of the stale file.
    QTest::newRow("existing file and a stale temporary file") << true << true << 14;
}

void TestSaveFaults::killAtEachCall()
{
    QFETCH(bool, existing);
    QFETCH(bool, stale);
    QFETCH(int, calls);

    const QByteArray expectedNew = existing ? kNew : kCreated;
    int killed = 0;
    // Has no upper bound: it ends with the first child that finishes its save. For a save of 8
    // calls, n from 0 to 7 is killed and n = 8 exits.
    for (int n = 0;; ++n) {
        for (const QString& name : entries(m_dir->path()))
            QVERIFY(QFile::remove(m_dir->filePath(name)));
        if (existing)
            writeFile(path(), kOld);
        if (stale)
            writeFile(path() + QStringLiteral(".save-0stale"), "[Comm");

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves through _exit, so it neither goes on with the test run nor destroys its
        // copy of m_dir, which would delete the folder the parent still needs.
        if (child == 0) {
            KillingCalls calls(n);
            platform::IniProfile profile(calls);
            ::_exit(profile.WriteString(path(), "Command", "Radio", "52") ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            QCOMPARE(WEXITSTATUS(status), 0);
            QCOMPARE(readFile(path()), expectedNew);
            break;
        }
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;

        // The old file or the new one, whole; beside it at most temporary files.
        const QStringList left = entries(m_dir->path());
        if (left.contains("Ostrel.ini")) {
            const QByteArray now = readFile(path());
            QVERIFY2(now == expectedNew || (existing && now == kOld),
                     qPrintable(QStringLiteral("kill at call %1 left %2")
                                    .arg(n)
                                    .arg(QString::fromLatin1(now))));
        } else {
            // A new file may be missing, as the kill can come before the rename; an existing one
            // must be there at every point.
            QVERIFY2(!existing, qPrintable(QStringLiteral("kill at call %1 lost the file").arg(n)));
        }
        for (const QString& name : left)
            QVERIFY2(name == "Ostrel.ini" || isTemporary(name), qPrintable(name));

        // The next save clears what the kill left.
        platform::IniProfile profile;
        QVERIFY(profile.WriteString(path(), "Command", "ComPort", "4"));
        QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
    }
    // Fails when a save makes more or fewer calls than the row says, so a change to the sequence
    // of calls in a save needs new numbers in the data.
    QCOMPARE(killed, calls);
}

QTEST_GUILESS_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
