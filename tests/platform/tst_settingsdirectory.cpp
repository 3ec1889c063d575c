// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Profile.h"
#include "platform/SettingsDirectory.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Serves as both the group and the user number of the child process.
constexpr uid_t kNobody = 65534;

// Root may write into every folder, so a folder the user cannot write is tried as "nobody"
// in a child process when the test runs as root.
QString settingsDirectoryAsUser(const QString& program, const QString& installed,
                                const QString& config)
{
    // Folder permissions already bind a process that is not root, so the call can run here without
    // a child.
    if (::geteuid() != 0)
        return platform::settingsDirectory(program, installed, config);
    // The child has its own copy of memory after fork(), so the chosen path can only come back
    // through this pipe.
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group has to change first: once setuid() has given up root, setgid() would be
        // refused. The child leaves by _exit() throughout, so it runs none of the exit handlers
        // and flushes none of the buffers it inherited from the test.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        const QByteArray chosen = platform::settingsDirectory(program, installed, config).toUtf8();
        const bool written =
            ::write(fds[1], chosen.constData(), size_t(chosen.size())) == chosen.size();
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    QByteArray chosen;
    char buffer[512];
    // The loop ends when read() reports end of file, which needs every write end closed. That is
    // why the parent closed its own copy above; otherwise it would wait here forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        chosen.append(buffer, n);
    ::close(fds[0]);
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The text is returned in place of a path, so the comparison in rule() fails and prints it.
    // The number is the raw wait status: exit code 2 shows as 512, 3 as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child as nobody failed with status %1").arg(status);
    return QString::fromUtf8(chosen);
}

} // namespace

// Checks which of two folders is chosen for the settings, the program's own or the user's
// configuration folder, against a small tree of folders with different permissions and contents.
class TestSettingsDirectory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rule_data();
    void rule();
    void portableCopyCreatesNothing();
    void runningProgram();

private:
    // Takes names relative to the temporary folder only; QTemporaryDir::filePath() gives an empty
    // string for an absolute one.
    QString path(const QString& name) const { return m_root->filePath(name); }
    void makeFolder(const QString& name, QFile::Permissions permissions, bool withIniFile);

    // Replaced by each init(), which also deletes the tree of the previous run.
    std::unique_ptr<QTemporaryDir> m_root;
};

// The file is written before the permissions are set, because a read-only folder would refuse a
// new file. A QVERIFY that fails in here returns from this helper only, but the test is still
// recorded as failed.
void TestSettingsDirectory::makeFolder(const QString& name, QFile::Permissions permissions,
                                       bool withIniFile)
{
    QVERIFY(QDir(m_root->path()).mkpath(name));
    if (withIniFile)
        writeFile(path(name) + QStringLiteral("/Ostrel.ini"), "[Command]\r\nComPort=3\r\n");
    QVERIFY(QFile::setPermissions(path(name), permissions));
}

// QtTest calls this before each test function and each data row, so a configuration folder created
// by one row cannot affect the next.
void TestSettingsDirectory::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // This is mode 0755, and without the owner's write bit below it becomes 0555.
    const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const auto readOnly = open & ~QFile::Permissions(QFile::WriteOwner);
    // QTemporaryDir creates its folder for the owner alone, so "nobody" could not reach anything
    // inside without this.
    QVERIFY(QFile::setPermissions(m_root->path(), open));
    makeFolder(QStringLiteral("portable"), open, false);
    makeFolder(QStringLiteral("installed"), open, false);
    makeFolder(QStringLiteral("installed-with-file"), open, true);
    makeFolder(QStringLiteral("locked"), readOnly, false);
    makeFolder(QStringLiteral("locked-with-file"), readOnly, true);
    // Anyone may create the user's configuration folder in it, "nobody" too.
    makeFolder(QStringLiteral("home/.config"), open | QFile::WriteGroup | QFile::WriteOther, false);
    // Gives one folder two paths, for the rows where the program and install folders differ as
    // text but are the same place.
    QVERIFY(
        QFile::link(path(QStringLiteral("installed")), path(QStringLiteral("link-to-installed"))));
}

void TestSettingsDirectory::rule_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("installed"); // empty: no install folder known
    QTest::addColumn<bool>("asUser");       // the folder's rights matter: not as root
    QTest::addColumn<QString>("expected");  // "program" or "config"

    QTest::newRow("portable copy") << "portable"
                                   << "installed" << false << "program";
    QTest::newRow("portable copy, no install folder") << "portable"
                                                      << "" << false << "program";
    // Differs from the first row only in that both folders are the same, which is enough to turn
    // the result from "program" to "config".
    QTest::newRow("install's program folder") << "installed"
                                              << "installed" << false << "config";
    QTest::newRow("install folder named through a link")
        << "installed"
        << "link-to-installed" << false << "config";
    QTest::newRow("program reached through a link") << "link-to-installed"
                                                    << "installed" << false << "config";
    QTest::newRow("file beside an installed program wins")
        << "installed-with-file"
        << "installed-with-file" << false << "program";
    // With no install folder given, only the missing write permission can lead to "config" here.
    QTest::newRow("folder the user cannot write") << "locked"
                                                  << "" << true << "config";
    QTest::newRow("file beside in a folder the user cannot write wins") << "locked-with-file"
                                                                        << "" << true << "program";
    // Root can write to this folder, so the expected result cannot come from a test of write
    // permission.
    QTest::newRow("system program folder, even as root") << "/usr/bin"
                                                         << "" << false << "config";
    QTest::newRow("local program folder, even as root") << "/usr/local/bin"
                                                        << "" << false << "config";
}

void TestSettingsDirectory::rule()
{
    QFETCH(QString, program);
    QFETCH(QString, installed);
    QFETCH(bool, asUser);
    QFETCH(QString, expected);

    // Leaves an empty name empty, meaning no install folder, and system paths as they are; other
    // names go under the temporary folder.
    const auto place = [this](const QString& name) {
        return name.isEmpty() || name.startsWith(u'/') ? name : path(name);
    };
    if (program.startsWith(u'/')) {
        if (!QFileInfo(program).isDir())
            QSKIP("this machine has no such folder");
        // A settings file beside the program wins, as the "wins" rows expect, so one left here
        // would turn the result to "program".
        if (QFileInfo::exists(program + QStringLiteral("/Ostrel.ini")))
            QSKIP("this machine has an Ostrel.ini in the system folder");
    }
    // init() creates "home/.config" but not this last folder, so its existence afterwards shows
    // whether the call under test made it.
    const QString config = path(QStringLiteral("home/.config/Quennet"));
    const QString chosen =
        asUser ? settingsDirectoryAsUser(place(program), place(installed), config)
               : platform::settingsDirectory(place(program), place(installed), config);

    QCOMPARE(chosen, expected == u"config" ? config : place(program));
    // The settings file is written on its own: its folder must be there once chosen.
    QCOMPARE(QFileInfo(config).isDir(), expected == u"config");
}

void TestSettingsDirectory::portableCopyCreatesNothing()
{
    const QString config = path(QStringLiteral("home/.config/Quennet"));
    QCOMPARE(platform::settingsDirectory(path(QStringLiteral("portable")), QString(), config),
             path(QStringLiteral("portable")));
    QVERIFY(!QFileInfo::exists(config));
    // Choosing the folder must not leave a visible entry in it either, such as one made to try out
    // write access.
    QVERIFY(QDir(path(QStringLiteral("portable"))).isEmpty());
    // Without a configuration folder the program's own folder is all there is.
    QCOMPARE(platform::settingsDirectory(path(QStringLiteral("installed")),
                                         path(QStringLiteral("installed")), QString()),
             path(QStringLiteral("installed")));
}

void TestSettingsDirectory::runningProgram()
{
    // The test runs from the build folder: a portable copy.
    QCOMPARE(platform::settingsDirectory(), platform::programDirectory());
}

QTEST_GUILESS_MAIN(TestSettingsDirectory)
#include "tst_settingsdirectory.moc"
