// SPDX-License-Identifier: GPL-3.0-or-later
// Another program holds the radio's port: the real window, checks and control (port_probe)
// never open it, at start-up, on a pick or on a re-pick, as root or as an unprivileged user.
// The holders are real processes on socat pseudo-terminals: a lock file's owner, a program
// holding it exclusively, a shell's controlling terminal, a plain reader, minicom.
#include "support/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kAsNobody{"--reuid=65534", "--regid=65534", "--clear-groups", "--"};

/// The processes that hold a device open.
QSet<int> holdersOf(const QString& device)
{
    QSet<int> pids;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs))
        if (pid.toInt() > 0 && pid.toInt() != ::getpid())
            for (const QFileInfo& fd : QDir("/proc/" + pid + "/fd").entryInfoList(QDir::System))
                if (fd.symLinkTarget() == device)
                    pids.insert(pid.toInt());
    return pids;
}

/// Whether the process runs `program` as `uid` (real, effective, saved and file system):
/// its final form, after setpriv has become that user and run it.
bool runsAs(int pid, const QString& program, uint uid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    bool named = false;
    bool owned = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Name:"))
            named = line.mid(5).trimmed() == program.toLocal8Bit();
        else if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            owned = ids.size() == 4 &&
                    std::all_of(ids.begin(), ids.end(),
                                [&](const QByteArray& id) { return id.toUInt() == uid; });
        }
    }
    return named && owned;
}

/// Waits, within a ceiling, for processes that did not hold the device before to hold it,
/// one of them running `program` as `uid`: the descriptor may be opened before setpriv
/// changes user, and until then another user cannot see it. Returns the new holders (none
/// when it timed out).
QSet<int> newHolders(const QString& device, const QSet<int>& before, const QString& program,
                     uint uid)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        const QSet<int> added = holdersOf(device) - before;
        if (std::any_of(added.begin(), added.end(),
                        [&](int pid) { return runsAs(pid, program, uid); }))
            return added;
        QTest::qWait(20);
    }
    return {};
}

/// Waits, within the same ceiling, for a process started to run `program` as `uid`.
bool becomes(qint64 pid, const QString& program, uint uid)
{
    QElapsedTimer waited;
    waited.start();
    while (!runsAs(int(pid), program, uid)) {
        if (waited.elapsed() >= 10000)
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

class TestPortSafety : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_probe;
    std::unique_ptr<PtyPair> m_held; // port 1
    std::unique_ptr<PtyPair> m_free; // port 2
    QList<QProcess*> m_holders;
    // Holders that are children of the processes started (minicom under script).
    QSet<int> m_grandchildren;

    QString path(const QString& name) const { return m_dir->filePath(name); }

    /// Runs `program` as root, or as nobody through setpriv.
    void start(QProcess& process, bool nobody, const QString& program, const QStringList& args)
    {
        if (nobody)
            process.start("setpriv", kAsNobody + QStringList{program} + args);
        else
            process.start(program, args);
    }

    QProcess* holder(bool nobody, const QString& program, const QStringList& args)
    {
        auto* process = new QProcess(this);
        m_holders.append(process);
        start(*process, nobody, program, args);
        return process;
    }

    /// Makes the kind of holder asked for of the device; false when it did not take hold.
    bool hold(const QString& kind, bool nobody, const QString& device)
    {
        const QString lockFolder = path("lock");
        const uint uid = nobody ? 65534 : 0;
        auto writeLock = [&](const QString& name, qint64 pid) {
            QFile lock(lockFolder + "/" + name);
            return lock.open(QIODevice::WriteOnly) &&
                   lock.write(QByteArray::number(pid).rightJustified(10, ' ') + '\n') > 0;
        };
        if (kind == "live lock, device's name" || kind == "live lock, link's name") {
            QProcess* sleeper = holder(nobody, "sleep", {"60"});
            if (!sleeper->waitForStarted() || !becomes(sleeper->processId(), "sleep", uid))
                return false;
            const QString name = kind.endsWith("device's name") ? QFileInfo(device).fileName()
                                                                : QFileInfo(m_held->a).fileName();
            return writeLock("LCK.." + name, sleeper->processId());
        }
        if (kind == "stale lock") {
            QFile pidMax("/proc/sys/kernel/pid_max");
            return pidMax.open(QIODevice::ReadOnly) &&
                   writeLock("LCK.." + QFileInfo(device).fileName(),
                             pidMax.readAll().trimmed().toLongLong());
        }
        // socat may hold the device itself: the new holder is the one to wait for.
        const QSet<int> before = holdersOf(device);
        QProcess* process = nullptr;
        QString program;
        if (kind == "held exclusively") {
            program = "python3";
            // The system's own, which every user may run.
            process = holder(nobody, "/usr/bin/python3",
                             {"-c",
                              "import fcntl, os, sys, termios, time\n"
                              "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                              "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                              "time.sleep(60)\n",
                              device});
        } else if (kind == "a shell's terminal") {
            // A session of its own whose controlling terminal is the device.
            program = "sleep";
            process = new QProcess(this);
            m_holders.append(process);
            process->setStandardInputFile(device);
            start(*process, nobody, "setsid", {"--ctty", "--wait", "sleep", "60"});
        } else if (kind == "a reader") {
            program = "cat";
            process = holder(nobody, "cat", {device});
        } else if (kind == "minicom") {
            // It wants a terminal of its own: script gives it one.
            program = "minicom";
            process = holder(
                nobody, "script",
                {"--quiet", "--command", "minicom --noinit --device " + device, "/dev/null"});
        }
        if (!process || !process->waitForStarted())
            return false;
        const QSet<int> added = newHolders(device, before, program, uid);
        m_grandchildren += added;
        return !added.isEmpty();
    }

    /// Port 1 is the held pair's end; with `second`, port 2 the free one, stored as chosen.
    /// Every other number is pinned too, so that no device of the machine is ever opened.
    QString writeSettings(bool second)
    {
        QString ini = "[Ports]\r\nCOM1=" + m_held->a + "\r\n";
        for (int n = 2; n <= 16; ++n)
            ini += QStringLiteral("COM%1=%2\r\n")
                       .arg(n)
                       .arg(n == 2 && second ? m_free->a : path("none"));
        if (second)
            ini += "[Command]\r\nComPort=2\r\n";
        const QString settings = path("Ostrel.ini");
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly) || file.write(ini.toLatin1()) != ini.size())
            qFatal("cannot write %s", qPrintable(settings));
        file.close();
        ::chmod(QFile::encodeName(settings).constData(), 0666);
        return settings;
    }

    static bool exclusive(const QString& device)
    {
        const int fd =
            ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int flag = 0;
        const bool held = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : {"socat", "setpriv", "setsid", "/usr/bin/python3", "sleep", "cat",
                                 "script", "minicom"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is needed (tools/deps.sh)").arg(tool)));
        if (::geteuid() != 0)
            QSKIP("runs its cases as root and as nobody: needs root");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Reachable by nobody: the folder, the lock folder, the probe and the settings.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7755)));
        QVERIFY(QDir().mkpath(path("lock")));
        ::chmod(QFile::encodeName(path("lock")).constData(), 01777);
        m_probe = path("port_probe");
        QVERIFY(QFile::copy(PORT_PROBE_PATH, m_probe));
        ::chmod(QFile::encodeName(m_probe).constData(), 0755);
        m_held = std::make_unique<PtyPair>(path("one"), path("one-radio"));
        m_free = std::make_unique<PtyPair>(path("two"), path("two-radio"));
        QVERIFY(m_held->start());
        QVERIFY(m_free->start());
        for (const QString& link : {m_held->a, m_free->a})
            ::chmod(QFile::encodeName(QFileInfo(link).canonicalFilePath()).constData(), 0666);
    }

    void cleanup()
    {
        for (QProcess* process : std::as_const(m_holders)) {
            process->kill();
            process->waitForFinished();
        }
        qDeleteAll(m_holders);
        m_holders.clear();
        for (int pid : std::as_const(m_grandchildren))
            ::kill(pid, SIGKILL);
        m_grandchildren.clear();
        m_held.reset();
        m_free.reset();
        m_dir.reset();
    }

    void anotherProgramsPortIsNeverOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("nobody");
        QTest::addColumn<bool>("held");
        for (const char* kind : {"live lock, device's name", "live lock, link's name", "stale lock",
                                 "held exclusively", "a shell's terminal", "a reader", "minicom"})
            for (const char* origin : {"startup", "pick", "repick"})
                for (bool nobody : {false, true})
                    QTest::addRow("%s, %s, as %s", kind, origin, nobody ? "nobody" : "root")
                        << QString(kind) << QString(origin) << nobody
                        << (QByteArray(kind) != "stale lock");
    }
    void anotherProgramsPortIsNeverOpened()
    {
        QFETCH(QString, kind);
        QFETCH(QString, origin);
        QFETCH(bool, nobody);
        QFETCH(bool, held);
        const QString device = QFileInfo(m_held->a).canonicalFilePath();

        const QString settings = writeSettings(origin == "pick");

        // At start-up the port is held before the program starts; for a pick and a re-pick,
        // after the program has built its list with the port in it.
        if (origin == "startup")
            QVERIFY2(hold(kind, nobody, device), "the holder did not take hold");
        QProcess probe;
        start(probe, nobody, m_probe,
              origin == "pick" ? QStringList{settings, path("lock"), "pick", "1"}
                               : QStringList{settings, path("lock"), origin});
        QVERIFY(probe.waitForStarted());
        if (origin != "startup") {
            QVERIFY(probe.waitForReadyRead(30000));
            QCOMPARE(probe.readLine().trimmed(), QByteArray("ready"));
            QVERIFY2(hold(kind, nobody, device), "the holder did not take hold");
            probe.write("go\n");
        }
        QVERIFY(probe.waitForFinished(30000));
        const QStringList lines =
            QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), probe.readAllStandardError().constData());
        QStringList boxes = lines.filter(QRegularExpression("^box: "));
        boxes.replaceInStrings(QRegularExpression("^box: "), QString());
        const QString last = lines.last();

        if (!held) {
            QCOMPARE(boxes, QStringList{});
            QCOMPARE(last, QStringLiteral("open=1 port=1"));
            return;
        }
        const QString inUse = "Unable to change to port COM1:\\r\\n\\r\\nPort is in use";
        if (origin == "startup") {
            QCOMPARE(boxes.size(), 2);
            QCOMPARE(boxes.at(0), QStringLiteral("Unable to find an unused serial port"));
            // The open says who holds it.
            QVERIFY2(
                boxes.at(1).startsWith("Unable to open port \\r\\n\\r\\n 16  Port is in use by ") &&
                    boxes.at(1).contains(" (process "),
                qPrintable(boxes.at(1)));
            QCOMPARE(last, QStringLiteral("open=0 port=1"));
        } else {
            // The choice's own check may have looked a moment before the holder came; the
            // open then refuses the port itself, and says who holds it.
            QCOMPARE(boxes.size(), 1);
            const QString refused = origin == "pick" ? "Unable to change to port COM1:\\r\\n\\r\\n"
                                                     : "Unable to open port \\r\\n\\r\\n";
            QVERIFY2(boxes.at(0) == inUse ||
                         boxes.at(0).startsWith(refused + " 16  Port is in use by "),
                     qPrintable(boxes.at(0)));
            // A refused pick keeps the working port; a refused re-pick leaves it closed.
            QCOMPARE(last, origin == "pick" ? QStringLiteral("open=1 port=2")
                                            : QStringLiteral("open=0 port=1"));
        }
        // Root could have opened it, and on closing cleared the holder's exclusive flag.
        if (kind == "held exclusively")
            QVERIFY2(exclusive(device), "the holder's exclusive hold is gone");
    }

    void aCrashLeavesThePortFree()
    {
        // Killed while it had the port open, the program leaves its locks behind, and the
        // library's exclusive hold would stay on a pseudo-terminal as long as its master.
        const QString settings = writeSettings(false);
        const QString device = QFileInfo(m_held->a).canonicalFilePath();

        // Whatever the next start leaves of the killed ones' locks goes with the test.
        QList<qint64> killed;
        auto cleanLocks = qScopeGuard([&] {
            const QString number = QFileInfo(device).fileName();
            for (const QString& folder :
                 {path("lock"), QStringLiteral("/run/lock"), QStringLiteral("/var/lock")})
                for (const QString& name : {"LCK.." + number, "LCK..pts_" + number}) {
                    QFile lock(folder + "/" + name);
                    if (lock.open(QIODevice::ReadOnly) &&
                        killed.contains(lock.readLine().trimmed().toLongLong()))
                        QFile::remove(lock.fileName());
                }
        });
        // The same user starts it again, as root and as an unprivileged one.
        for (bool nobody : {false, true}) {
            QProcess first;
            start(first, nobody, m_probe, {settings, path("lock"), "pick", "1"});
            QVERIFY(first.waitForReadyRead(30000));
            QCOMPARE(first.readLine().trimmed(), QByteArray("ready"));
            QVERIFY2(!exclusive(device), "the open port is held exclusively");
            killed.append(first.processId());
            first.kill();
            QVERIFY(first.waitForFinished());

            QProcess next;
            start(next, nobody, m_probe, {settings, path("lock"), "startup"});
            QVERIFY(next.waitForFinished(30000));
            const QString output = QString::fromLocal8Bit(next.readAllStandardOutput());
            QCOMPARE(output, QStringLiteral("open=1 port=1\n"));
        }
    }
};

QTEST_GUILESS_MAIN(TestPortSafety)
#include "tst_portsafety.moc"
