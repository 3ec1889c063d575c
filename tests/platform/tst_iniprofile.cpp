// SPDX-License-Identifier: GPL-3.0-or-later
// platform::IniProfile on real files in a temporary folder: what it reads, the bytes it
// writes, and what it does with files and folders that it cannot read or write.
#include "platform/profile/IniProfile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Writes = QList<QStringList>; // each {section, key, value}

namespace {

// The default handed to most reads. No row writes it as a value, so getting it back means that the
// key was not found or the file was not readable.
const QString Default = QStringLiteral("dflt");

// True when `after` is `before` with one run of bytes inserted somewhere.
bool insertedInOnePlace(const QByteArray& before, const QByteArray& after)
{
    // Length of the common start of both arrays. It may run into the inserted bytes when they
    // repeat what follows, which does no harm because the suffix then has less to cover.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    // The common end is limited to the bytes the prefix has not used, so no byte counts twice.
    // With before "aa" and after "aaa" the prefix is 2 and the suffix stops at 0, giving 2 in all,
    // the size of `before`; without the limit the sum would be 4 and the test would fail.
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // An unchanged file gives false, as `after` must be longer. Prefix and suffix together must
    // cover all of `before`, so a byte changed or removed anywhere also gives false.
    return after.size() > before.size() && prefix + suffix == before.size();
}

// Runs `check` where permission bits are in force. Root ignores them, so as root it runs in
// a child process that has become "nobody". Nothing when that is not possible.
std::optional<bool> withPermissionsInForce(const std::function<bool()>& check)
{
    // An ordinary user is already bound by the permission bits, so the check runs in this process
    // and no child is needed.
    if (::geteuid() != 0)
        return check();
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights for the rows that follow.
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // The group must change first: once the user id is no longer root, setgid would be
        // refused. Status 2 is kept for this failure, apart from 0 and 1, which carry the result
        // of the check. _exit ends the child without running the parent's exit handlers or
        // flushing its copied output buffers again.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    // Status 2 becomes "no answer" rather than a failed check, which lets the caller skip the row
    // instead of failing it.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// The text as a UTF-16LE file with its byte order mark.
QByteArray utf16(const QString& text)
{
    // The mark FF FE says that the low byte comes first, which is the order the loop writes.
    QByteArray bytes("\xFF\xFE");
    // Works on UTF-16 code units, not whole characters: U+20AC becomes AC 20, a character outside
    // the basic plane becomes its two surrogates, and a lone surrogate goes through as it is,
    // which the unreadable-file rows depend on.
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// Counts the files that the profile opens for reading.
class CountingCalls : public platform::FileCalls
{
public:
    int open(const char* path, int flags, mode_t mode) override
    {
        // O_RDONLY is 0 on Linux, so it cannot be tested as a bit; the access mode has to be
        // masked out and compared. Opening a folder is left out, since that reads no settings.
        if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY))
            ++reads;
        return FileCalls::open(path, flags, mode);
    }

    // A running total that nothing resets, so the expected numbers in the test grow from step to
    // step.
    int reads = 0;
};

} // namespace

class TestIniProfile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void read_data();
    void read();
    void readingNeverCreatesOrChangesTheFile();

    void write_data();
    void write();
    void writtenValueReadsBack_data();
    void writtenValueReadsBack();
    void refusedWrite_data();
    void refusedWrite();
    void loneBracketOnTheLastLine();
    void writeLeavesNoTemporaryFile();
    void writeIntoMissingFolder();

    void encodings_data();
    void encodings();
    void unreadableEncoding_data();
    void unreadableEncoding();
    void valueWithoutPlaceInTheEncoding();

    void parsedOncePerChange();
    void staleTemporaryFilesRemoved();
    void linkAndModeKept();
    void savesAsRoot_data();
    void savesAsRoot();

    void badFile_data();
    void badFile();
    void fileIsADirectory();
    void fileIsAPipe();
    void permissions_data();
    void permissions();

private:
    // Valid only once init() has run, since m_dir is empty until then.
    QString path() const { return m_dir->filePath(QStringLiteral("Ostrel.ini")); }

    // Optional so that init() can replace the folder for every row; QTemporaryDir itself cannot be
    // assigned.
    std::optional<QTemporaryDir> m_dir;
    platform::IniProfile m_profile;
};

void TestIniProfile::init()
{
    // emplace destroys the old QTemporaryDir first, which deletes its folder and all files in it,
    // and then creates a new one.
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void TestIniProfile::read_data()
{
    QTest::addColumn<QByteArray>("content"); // a null array: no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("expected");

    const QString c = QStringLiteral("Command");
    const QString r = QStringLiteral("Radio");
    // Covers the rows that ask for Radio in Command with a capacity of 255. Rows with other names
    // or capacities call newRow themselves.
    const auto row = [&](const char* name, const QByteArray& content, const QString& expected) {
        QTest::newRow(name) << content << c << r << 255 << expected;
    };

    row("no file", QByteArray(), Default);
    // The literal "" makes an array that is empty but not null, so read() does create a file here,
    // unlike in the row above.
    row("empty file", "", Default);
    row("no such section", "[Other]\r\nRadio=5\r\n", Default);
    row("no such key", "[Command]\r\nComPort=3\r\n", Default);
    row("empty value is empty", "[Command]\r\nRadio=\r\n", "");
    row("blank value is empty", "[Command]\r\nRadio=   \r\n", "");
    row("CRLF", "[Command]\r\nComPort=3\r\nRadio=5\r\n", "5");
    row("LF", "[Command]\nComPort=3\nRadio=5\n", "5");
    row("CR", "[Command]\rComPort=3\rRadio=5\r", "5");
    row("no final line break", "[Command]\r\nRadio=5", "5");
    row("lower-case names in the file", "[command]\r\nradio=5\r\n", "5");
    row("upper-case names in the file", "[COMMAND]\r\nRADIO=5\r\n", "5");
    // Names are matched without regard to case on both sides: the rows above vary the file's
    // spelling, this one the caller's.
    QTest::newRow("caller's names in any case")
        << QByteArray("[Command]\r\nRadio=5\r\n") << "cOMMAND"
        << "rADIO" << 255 << "5";
    row("blanks around names, equals and value",
        "  [ \t Command \t ]  \r\n \t Radio \t = \t 5 \t \r\n", "5");
    QTest::newRow("blanks around the caller's names")
        << QByteArray("[Command]\r\nRadio=5\r\n") << " Command\t"
        << "\tRadio " << 255 << "5";
    row("vertical tab after the value", "[Command]\r\nRadio=94\v\r\n", "94");
    row("form feed after the value", "[Command]\r\nRadio=94\f\r\n", "94");
    row("vertical tabs and form feeds around names and values",
        "\f[\vCommand\f]\v\r\n\v\fRadio\f\v=\f\v94\v\f\r\n", "94");
    // Vertical tabs and form feeds count as blanks, but as with other blanks only the outer ones
    // are dropped.
    row("vertical tab inside the value kept", "[Command]\r\nRadio=9\v4\r\n", "9\v4");
    row("form feed line is blank", "[Command]\r\n\f\r\nRadio=94\r\n", "94");
    row("inner blanks kept", "[Command]\r\nRadio=5 kHz\r\n", "5 kHz");
    row("equals sign in the value", "[Command]\r\nRadio=a=b\r\n", "a=b");
    row("double quotes", "[Command]\r\nRadio=\"5\"\r\n", "5");
    row("single quotes", "[Command]\r\nRadio='5'\r\n", "5");
    // Outer blanks go first and then one matching pair of quotes, in that order. So the blanks
    // inside the quotes survive here, while those outside them in the next row do not.
    row("quotes keep blanks", "[Command]\r\nRadio=\" 5 \"\r\n", " 5 ");
    row("blanks outside the quotes", "[Command]\r\nRadio = '5'  \r\n", "5");
    row("empty quotes", "[Command]\r\nRadio=\"\"\r\n", "");
    // Only the outer pair is taken off; the single quotes inside belong to the value.
    row("one pair only", "[Command]\r\nRadio=\"'5'\"\r\n", "'5'");
    row("quotes that do not match", "[Command]\r\nRadio=\"5'\r\n", "\"5'");
    row("opening quote only", "[Command]\r\nRadio=\"5\r\n", "\"5");
    // A single quote mark is both the first and the last character of the value, so taking off a
    // pair needs a length of at least two.
    row("a lone quote", "[Command]\r\nRadio=\"\r\n", "\"");
    row("quotes inside", "[Command]\r\nRadio=a\"b\"c\r\n", "a\"b\"c");
    row("first key counts", "[Command]\r\nRadio=1\r\nRadio=2\r\n", "1");
    row("first key counts in any case", "[Command]\r\nradio=1\r\nRADIO=2\r\n", "1");
    row("first section counts",
        "[Command]\r\nRadio=1\r\n[Other]\r\nx=1\r\n[command]\r\nRadio=2\r\n", "1");
    // Copies of a section are not merged. The first one alone answers for the name, so a key that
    // stands only in a later copy counts as missing and the default comes back.
    row("key only in the second copy of the section",
        "[Command]\r\nComPort=1\r\n[Other]\r\nx=1\r\n[Command]\r\nRadio=2\r\n", Default);
    row("key only in a copy of the section right after the first",
        "[Command]\r\nComPort=1\r\n[command]\r\nRadio=2\r\n", Default);
    // Even a first section without keys claims the name, so the copy right below it is not used.
    row("key only in a copy of the section after an empty first",
        "[Command]\r\n[Command]\r\nRadio=2\r\n", Default);
    // Going back to [Other] in between must not reopen a section either: the second [Command]
    // stays a copy, whatever stands before it.
    row("key only in a copy of the section after a section seen before",
        "[Other]\r\nx=1\r\n[Command]\r\nComPort=1\r\n[Other]\r\ny=1\r\n[Command]\r\nRadio=2\r\n",
        Default);
    row("first key counts before a copy of the section",
        "[Command]\r\nRadio=1\r\n[Command]\r\nRadio=2\r\n", "1");
    row("semicolon comment", "[Command]\r\n;Radio=5\r\n", Default);
    row("indented comment", "[Command]\r\n  ; Radio=5\r\n", Default);
    row("comment between keys", "[Command]\r\n; note\r\nRadio=5\r\n", "5");
    // Only a semicolon starts a comment. The line "#Radio=5" is an ordinary line whose key is
    // "#Radio", so it does not answer for Radio, and the next row reads it by that name.
    row("hash line is no comment", "[Command]\r\n#Radio=5\r\nRadio=6\r\n", "6");
    QTest::newRow("hash line is a key")
        << QByteArray("[Command]\r\n#Radio=5\r\n") << c << "#Radio" << 255 << "5";
    // The "#" in front means that the line is no header, so no Command section begins and Radio
    // belongs to none.
    row("hash before a header is no comment", "#[Command]\r\nRadio=5\r\n", Default);
    row("keys before the first section belong to none", "Radio=5\r\n[Command]\r\nComPort=1\r\n",
        Default);
    // Two places could answer to an empty name: the keys above the first header, and a section
    // whose blank name trims to nothing. Neither may be reached.
    QTest::newRow("no section by an empty name")
        << QByteArray("Radio=5\r\n[ ]\r\nRadio=6\r\n") << "" << r << 255 << Default;
    row("text after the header", "[Command] ; the radio\r\nRadio=5\r\n", "5");
    row("line without equals sign", "[Command]\r\nRadio\r\nRadio=5\r\n", "5");
    row("line without key", "[Command]\r\n=4\r\nRadio=5\r\n", "5");
    // SimpleIni puts the keys after a header without "]" in a section that no name reaches.
    row("header without bracket ends the section", "[Command]\r\n[Other\r\nRadio=5\r\n", Default);
    row("key before a header without bracket", "[Command]\r\nRadio=5\r\n[Other\r\n", "5");
    // SimpleIni has a syntax for values over several lines that starts with "<<<". It must stay
    // off, so the tag itself is the value and the lines after it are lines of their own.
    row("no multi-line values", "[Command]\r\nRadio=<<<END\r\n5\r\nEND\r\n", "<<<END");
    row("byte order mark", "\xEF\xBB\xBF[Command]\r\nRadio=5\r\n", "5");
    row("UTF-8 value", "[Command]\r\nRadio=\xC3\xA9\xE2\x82\xAC\r\n", QString::fromUtf8("é€"));
    row("value of 254 characters", "[Command]\r\nRadio=" + QByteArray(254, 'x') + "\r\n",
        QString(254, u'x'));
    // The capacity counts a closing NUL, as a C buffer would, so 255 leaves room for 254
    // characters: all the x and none of the y.
    row("value of 300 characters cut to 254",
        "[Command]\r\nRadio=" + QByteArray(254, 'x') + QByteArray(46, 'y') + "\r\n",
        QString(254, u'x'));
    // Twelve characters into a capacity of 10 leaves the first 9, "012345678".
    QTest::newRow("capacity 10 keeps 9")
        << QByteArray("[Command]\r\nRadio=0123456789AB\r\n") << c << r << 10 << "012345678";
    QTest::newRow("capacity 1 keeps none")
        << QByteArray("[Command]\r\nRadio=5\r\n") << c << r << 1 << "";
    // Must not turn into a length of -1, which Qt's string functions often take to mean
    // "everything".
    QTest::newRow("capacity 0 keeps none")
        << QByteArray("[Command]\r\nRadio=5\r\n") << c << r << 0 << "";
    // The default passes through the same limit as a value found in the file: "dflt" with a
    // capacity of 3 becomes "df".
    QTest::newRow("default cut like a value") << QByteArray() << c << r << 3 << "df";
}

void TestIniProfile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, capacity);
    QFETCH(QString, expected);

    // A null array stands for no file at all; an empty one still creates a file of no bytes.
    if (!content.isNull())
        writeFile(path(), content);
    QCOMPARE(m_profile.ReadString(path(), section, key, Default, capacity), expected);
}

void TestIniProfile::readingNeverCreatesOrChangesTheFile()
{
    // Runs before any file exists: the default must come back and the folder must stay empty.
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), Default);
    QVERIFY(entries(m_dir->path()).isEmpty());

    const QByteArray content = "[Command]\r\nRadio=5\r\n";
    writeFile(path(), content);
    // A second back, so that a rewrite in place shows in the time however coarse the file
    // system's clock; a replacement shows in the inode.
    const QByteArray native = path().toLocal8Bit();
    struct stat before = {};
    QCOMPARE(::stat(native.constData(), &before), 0);
    const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec - 1, before.st_mtim.tv_nsec}};
    QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    // Read again after the change, so that `before` holds the time as the file system stored it,
    // which may be coarser than the one asked for.
    QCOMPARE(::stat(native.constData(), &before), 0);
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), "5");
    QCOMPARE(m_profile.ReadString(path(), "Other", "Radio", Default, 255), Default);
    QCOMPARE(readFile(path()), content);
    struct stat after = {};
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
}

void TestIniProfile::write_data()
{
    QTest::addColumn<QByteArray>("content"); // a null array: no file
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QByteArray>("expected");

    const Writes radio{{"Command", "Radio", "52"}};
    const QByteArray handWritten = "; Ostrel settings, edited by hand\r\n"
                                   "\r\n"
                                   "[Command]\r\n"
                                   "ComPort=1\r\n"
                                   "; the radio's address\r\n"
                                   "Radio = 10\r\n"
                                   "Unknown=kept\r\n"
                                   "\r\n"
                                   "[Unknown Section]\r\n"
                                   "Radio=99\r\n"
                                   "Other = x\r\n";

    QTest::newRow("new file in CRLF")
        << QByteArray() << radio << QByteArray("[Command]\r\nRadio=52\r\n");
    QTest::newRow("five-line example file")
        << QByteArray()
        << Writes{{"Command", "ComPort", "3"},
                  {"Command", "PortSpeed", "4800"},
                  {"Command", "Radio", "52"},
                  {"Command", "Controller", "E0"}}
        << QByteArray("[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=52\r\nController=E0\r\n");
    QTest::newRow("rewriting the example changes nothing")
        << QByteArray("[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=52\r\nController=E0\r\n")
        << Writes{{"Command", "ComPort", "3"}, {"Command", "Controller", "E0"}}
        << QByteArray("[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=52\r\nController=E0\r\n");
    QTest::newRow("empty file") << QByteArray("") << radio
                                << QByteArray("[Command]\r\nRadio=52\r\n");
    QTest::newRow("key replaced in place")
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=10\r\nPortSpeed=9600\r\n") << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52\r\nPortSpeed=9600\r\n");
    QTest::newRow("hand-written file, one line changed")
        << handWritten << radio << QByteArray(handWritten).replace("Radio = 10", "Radio = 52");
    QTest::newRow("hand-written file, one line added to its section")
        << handWritten << Writes{{"Command", "PortSpeed", "4800"}}
        << QByteArray(handWritten)
               .replace("Unknown=kept\r\n", "Unknown=kept\r\nPortSpeed=4800\r\n");
    QTest::newRow("lower-case names in the file")
        << QByteArray("[command]\r\nradio=10\r\n") << radio
        << QByteArray("[command]\r\nradio=52\r\n");
    QTest::newRow("blanks around the key and equals kept")
        << QByteArray("[ Command ]\r\n  Radio  =  10  \r\n") << radio
        << QByteArray("[ Command ]\r\n  Radio  =  52\r\n");
    QTest::newRow("quoted value replaced") << QByteArray("[Command]\r\nRadio='10'\r\n") << radio
                                           << QByteArray("[Command]\r\nRadio=52\r\n");
    QTest::newRow("empty value replaced") << QByteArray("[Command]\r\nRadio=\r\nx=1\r\n") << radio
                                          << QByteArray("[Command]\r\nRadio=52\r\nx=1\r\n");
    QTest::newRow("first of two keys") << QByteArray("[Command]\r\nRadio=1\r\nRadio=2\r\n") << radio
                                       << QByteArray("[Command]\r\nRadio=52\r\nRadio=2\r\n");
    QTest::newRow("first copy of the section")
        << QByteArray("[Command]\r\nComPort=1\r\n[Other]\r\nx=1\r\n[Command]\r\nRadio=2\r\n")
        << radio
        << QByteArray(
               "[Command]\r\nComPort=1\r\nRadio=52\r\n[Other]\r\nx=1\r\n[Command]\r\nRadio=2\r\n");
    QTest::newRow("new key in the first copy of the section, right before the second")
        << QByteArray("[Command]\r\nComPort=1\r\n[Command]\r\nRadio=2\r\n") << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52\r\n[Command]\r\nRadio=2\r\n");
    QTest::newRow("new key before the blank line and the next section")
        << QByteArray("[Command]\r\nComPort=1\r\n\r\n[Other]\r\nx=1\r\n") << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52\r\n\r\n[Other]\r\nx=1\r\n");
    QTest::newRow("new key after the header of an empty section")
        << QByteArray("[Command]\r\n\r\n[Other]\r\n") << radio
        << QByteArray("[Command]\r\nRadio=52\r\n\r\n[Other]\r\n");
    QTest::newRow("new key after the last key, before a comment")
        << QByteArray("[Command]\r\nComPort=1\r\n; the end\r\n") << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52\r\n; the end\r\n");
    QTest::newRow("new key after a header with text after it")
        << QByteArray("[Command] ; main\r\n") << radio
        << QByteArray("[Command] ; main\r\nRadio=52\r\n");
    QTest::newRow("new section at the end of the file")
        << QByteArray("[Other]\r\nRadio=1\r\n") << radio
        << QByteArray("[Other]\r\nRadio=1\r\n[Command]\r\nRadio=52\r\n");
    QTest::newRow("new section after a blank line and a comment")
        << QByteArray("[Other]\r\nx=1\r\n\r\n; the end\r\n") << radio
        << QByteArray("[Other]\r\nx=1\r\n\r\n; the end\r\n[Command]\r\nRadio=52\r\n");
    QTest::newRow("new key, no final line break")
        << QByteArray("[Command]\r\nComPort=1") << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52");
    QTest::newRow("new section, no final line break")
        << QByteArray("[Other]\r\nx=1") << radio
        << QByteArray("[Other]\r\nx=1\r\n[Command]\r\nRadio=52");
    QTest::newRow("LF file gets LF lines")
        << QByteArray("[Command]\nComPort=1\n")
        << Writes{{"Command", "Radio", "52"}, {"Other", "x", "1"}}
        << QByteArray("[Command]\nComPort=1\nRadio=52\n[Other]\nx=1\n");
    QTest::newRow("CR file gets CR lines") << QByteArray("[Command]\rComPort=1\r") << radio
                                           << QByteArray("[Command]\rComPort=1\rRadio=52\r");
    // Line breaks: every line not written keeps its bytes; a new line ends as the line above.
    QTest::newRow("LF, key changed") << QByteArray("[Command]\nRadio=10\nComPort=1\n") << radio
                                     << QByteArray("[Command]\nRadio=52\nComPort=1\n");
    QTest::newRow("CR LF, key added after an LF line")
        << QByteArray("[Command]\r\nComPort=1\n[Other]\r\nx=1\r\n") << radio
        << QByteArray("[Command]\r\nComPort=1\nRadio=52\n[Other]\r\nx=1\r\n");
    QTest::newRow("mixed, key added after a CR LF line")
        << QByteArray("[Command]\nComPort=1\r\n\n[Other]\nx=1\n") << radio
        << QByteArray("[Command]\nComPort=1\r\nRadio=52\r\n\n[Other]\nx=1\n");
    QTest::newRow("mixed, key added after the header")
        << QByteArray("[Command]\r\n\n[Other]\nx=1\n") << radio
        << QByteArray("[Command]\r\nRadio=52\r\n\n[Other]\nx=1\n");
    QTest::newRow("mixed, key changed")
        << QByteArray("[Command]\nRadio=10\r\nComPort=1\n\r\n") << radio
        << QByteArray("[Command]\nRadio=52\r\nComPort=1\n\r\n");
    QTest::newRow("mixed, section added after a CR LF line")
        << QByteArray("[Other]\nx=1\r\n") << radio
        << QByteArray("[Other]\nx=1\r\n[Command]\r\nRadio=52\r\n");
    QTest::newRow("mixed, section added after an LF line")
        << QByteArray("[Other]\r\nx=1\n") << radio
        << QByteArray("[Other]\r\nx=1\n[Command]\nRadio=52\n");
    QTest::newRow("mixed, no final line break: the one before it")
        << QByteArray("[Command]\r\nComPort=1\nPortSpeed=9600") << radio
        << QByteArray("[Command]\r\nComPort=1\nPortSpeed=9600\nRadio=52");
    QTest::newRow("mixed, key added, changed, then a section")
        << QByteArray("[Command]\nComPort=1\r\n[Ports]\nCOM1=/dev/pts/3\r\n")
        << Writes{{"Command", "Radio", "52"},
                  {"Command", "ComPort", "3"},
                  {"Command", "Radio", "6B"},
                  {"Other", "x", "1"}}
        << QByteArray("[Command]\nComPort=3\r\nRadio=6B\r\n[Ports]\nCOM1=/dev/pts/3\r\n"
                      "[Other]\r\nx=1\r\n");
    QTest::newRow("hash line is a key of its own")
        << QByteArray("[Command]\r\n#Radio=1\r\n") << radio
        << QByteArray("[Command]\r\n#Radio=1\r\nRadio=52\r\n");
    QTest::newRow("commented-out key left alone, new key after the header")
        << QByteArray("[Command]\r\n;Radio=1\r\n") << radio
        << QByteArray("[Command]\r\nRadio=52\r\n;Radio=1\r\n");
    QTest::newRow("new key before a header without bracket")
        << QByteArray("[Command]\r\nComPort=1\r\n[Other\r\nRadio=1\r\n") << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52\r\n[Other\r\nRadio=1\r\n");
    QTest::newRow("keys before the first section left alone")
        << QByteArray("Radio=1\r\n[Command]\r\nComPort=1\r\n") << radio
        << QByteArray("Radio=1\r\n[Command]\r\nComPort=1\r\nRadio=52\r\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[Command]\r\nComPort=1\r\n") << radio
        << QByteArray("\xEF\xBB\xBF[Command]\r\nComPort=1\r\nRadio=52\r\n");
    QTest::newRow("names written trimmed")
        << QByteArray() << Writes{{" Command ", "\tRadio ", "52"}}
        << QByteArray("[Command]\r\nRadio=52\r\n");
    QTest::newRow("empty value") << QByteArray() << Writes{{"Command", "Radio", ""}}
                                 << QByteArray("[Command]\r\nRadio=\r\n");
    QTest::newRow("inner blanks not quoted")
        << QByteArray() << Writes{{"Command", "ScanStep", "5 kHz"}}
        << QByteArray("[Command]\r\nScanStep=5 kHz\r\n");
    QTest::newRow("outer blanks quoted") << QByteArray() << Writes{{"Command", "Radio", " 52 "}}
                                         << QByteArray("[Command]\r\nRadio=\" 52 \"\r\n");
    QTest::newRow("quoted value quoted again")
        << QByteArray() << Writes{{"Command", "Radio", "'52'"}}
        << QByteArray("[Command]\r\nRadio=\"'52'\"\r\n");
    QTest::newRow("UTF-8") << QByteArray() << Writes{{"Command", "Radio", QString::fromUtf8("é€")}}
                           << QByteArray("[Command]\r\nRadio=\xC3\xA9\xE2\x82\xAC\r\n");
    QTest::newRow("before the first NUL byte")
        << QByteArray("[Command]\r\nComPort=1\r\n\0[Command]\r\nRadio=1\r\n", 44) << radio
        << QByteArray("[Command]\r\nComPort=1\r\nRadio=52\r\n\0[Command]\r\nRadio=1\r\n", 54);
}

void TestIniProfile::write()
{
    QFETCH(QByteArray, content);
    QFETCH(Writes, writes);
    QFETCH(QByteArray, expected);

    if (!content.isNull())
        writeFile(path(), content);
    for (const QStringList& w : writes) {
        QVERIFY(m_profile.WriteString(path(), w[0], w[1], w[2]));
        // Read back after every write and through the same object, so a remembered copy of the
        // file from before the write would show up here.
        QCOMPARE(m_profile.ReadString(path(), w[0], w[1], Default, 255), w[2]);
    }
    QCOMPARE(readFile(path()), expected);
}

void TestIniProfile::writtenValueReadsBack_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "52";
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " ";
    QTest::newRow("blanks around") << "\t5 kHz  ";
    QTest::newRow("double-quoted") << "\"52\"";
    QTest::newRow("single-quoted") << "'52'";
    QTest::newRow("lone quote") << "\"";
    QTest::newRow("comment characters") << "; # ;";
    QTest::newRow("brackets and equals") << "[x]=y";
    QTest::newRow("multi-line tag") << "<<<END";
    // The last character lies outside the basic plane and takes two QChars, so it also tests that
    // surrogate pairs survive.
    QTest::newRow("non-ASCII") << QString::fromUtf8("é€𝄞");
    // U+FEFF is a byte order mark only at the very start of a file. At the start of a value it is
    // text and must not be dropped.
    QTest::newRow("leading byte order mark") << QString(QChar(0xFEFF)) + u'x';
    QTest::newRow("1000 characters") << QString(1000, u'v');
    QTest::newRow("vertical tab and form feed around") << "\v5\f";
}

void TestIniProfile::writtenValueReadsBack()
{
    QFETCH(QString, value);

    writeFile(path(), "; kept\r\n[Command]\r\nRadio=10\r\nComPort=3\r\n[Other]\r\nRadio=99\r\n");
    QVERIFY(m_profile.WriteString(path(), "Command", "Radio", value));
    // A capacity of 1 << 20 is far above the longest value, so this compares the whole of it. The
    // next line repeats the read with 255, where the 1000 characters come back as 254 and the
    // short values are unchanged.
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 1 << 20), value);
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), value.left(254));
    QCOMPARE(m_profile.ReadString(path(), "Command", "ComPort", Default, 255), "3");
    // The neighbours on both sides must be untouched: another key in the same section, and the
    // same key in another one.
    QCOMPARE(m_profile.ReadString(path(), "Other", "Radio", Default, 255), "99");
    // Goes through the other path of a write, where both the section and the key have to be
    // created.
    QVERIFY(m_profile.WriteString(path(), "New", "Key", value));
    QCOMPARE(m_profile.ReadString(path(), "New", "Key", Default, 1 << 20), value);
}

void TestIniProfile::refusedWrite_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const auto row = [](const char* name, const QString& section, const QString& key,
                        const QString& value) { QTest::newRow(name) << section << key << value; };
    // All these rows hold text that the format cannot give back: "]" would close the header early,
    // "=" would end the key, a leading ";" would make a comment and a leading "[" a header, while
    // a line break or a NUL would cut the text off.
    row("empty section", "", "Radio", "52");
    row("blank section", " \t", "Radio", "52");
    row("bracket in the section", "Com]mand", "Radio", "52");
    row("line break in the section", "Com\nmand", "Radio", "52");
    // The NUL is added as a QChar, because a string literal converted to QString ends at its first
    // NUL.
    row("NUL in the section", QString("Com") + QChar(0), "Radio", "52");
    row("empty key", "Command", "", "52");
    row("equals sign in the key", "Command", "Ra=dio", "52");
    row("key starting with a semicolon", "Command", ";Radio", "52");
    row("key starting with a bracket", "Command", "[Radio", "52");
    row("carriage return in the key", "Command", "Ra\rdio", "52");
    row("line feed in the value", "Command", "Radio", "5\n2");
    row("carriage return in the value", "Command", "Radio", "5\r2");
    row("NUL in the value", "Command", "Radio", QString("5") + QChar(0));
}

void TestIniProfile::refusedWrite()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const QByteArray content = "[Command]\r\nRadio=10\r\n";
    writeFile(path(), content);
    QVERIFY(!m_profile.WriteString(path(), section, key, value));
    QCOMPARE(readFile(path()), content);
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});

    // The same refusal without a file: it must come before anything is created, so neither a
    // settings file nor a temporary one may appear.
    QFile::remove(path());
    QVERIFY(!m_profile.WriteString(path(), section, key, value));
    QVERIFY(entries(m_dir->path()).isEmpty());
}

void TestIniProfile::loneBracketOnTheLastLine()
{
    // SimpleIni reads on from a "[" alone on its line, so it would take a new section's header
    // for the name "[Command"; that write is refused rather than lost. A new key is fine.
    const QByteArray content = "[Other]\r\nx=1\r\n[\r\n";
    writeFile(path(), content);
    QVERIFY(!m_profile.WriteString(path(), "Command", "Radio", "52"));
    QCOMPARE(readFile(path()), content);
    // The new key goes after "x=1" and so above the lone bracket, where nothing the parser reads
    // can be joined to it.
    QVERIFY(m_profile.WriteString(path(), "Other", "Radio", "52"));
    QCOMPARE(readFile(path()), QByteArray("[Other]\r\nx=1\r\nRadio=52\r\n[\r\n"));
}

void TestIniProfile::writeLeavesNoTemporaryFile()
{
    // i % 7 gives seven keys, so the first 7 writes add a line and the other 13 write a value that
    // is already there. Both paths must clean up after themselves.
    for (int i = 0; i < 20; ++i)
        QVERIFY(m_profile.WriteString(path(), "Command", QStringLiteral("Key%1").arg(i % 7), "v"));
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
}

void TestIniProfile::writeIntoMissingFolder()
{
    const QString missing = m_dir->filePath(QStringLiteral("missing/Ostrel.ini"));
    // A write does not create folders; it fails and leaves the parent as empty as it was.
    QVERIFY(!m_profile.WriteString(missing, "Command", "Radio", "52"));
    QCOMPARE(m_profile.ReadString(missing, "Command", "Radio", Default, 255), Default);
    QVERIFY(entries(m_dir->path()).isEmpty());
}

void TestIniProfile::encodings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key"); // read first, then written
    QTest::addColumn<QString>("readBefore");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    const QString crlf = QStringLiteral("; from Windows\r\n[Command]\r\nComPort=3\r\nRadio=94\r\n"
                                        "[Ports]\r\nCOM1=/dev/ttyUSB0\r\n");
    // The file must stay UTF-16LE with its mark, and the new bytes must be in the same encoding as
    // the rest.
    QTest::newRow("UTF-16LE, CRLF, key changed")
        << utf16(crlf) << "Radio"
        << "94"
        << "52" << utf16(QString(crlf).replace("Radio=94", "Radio=52"));
    QTest::newRow("UTF-16LE, CRLF, key added")
        << utf16(crlf) << "PortSpeed"
        << "dflt"
        << "4800" << utf16(QString(crlf).replace("Radio=94\r\n", "Radio=94\r\nPortSpeed=4800\r\n"));
    const QString lf = QStringLiteral("[Command]\nComPort=3\n\n[Other]\nx=1\n");
    QTest::newRow("UTF-16LE, LF, key added")
        << utf16(lf) << "Radio"
        << "dflt"
        << "52" << utf16(QString(lf).replace("ComPort=3\n", "ComPort=3\nRadio=52\n"));
    QTest::newRow("UTF-16LE, non-ASCII value replaced by one")
        << utf16(QString::fromUtf8("[Command]\r\nScanMode=é€𝄞\r\n")) << "ScanMode"
        << QString::fromUtf8("é€𝄞") << QString::fromUtf8("ß𝄢")
        << utf16(QString::fromUtf8("[Command]\r\nScanMode=ß𝄢\r\n"));
    // The mark alone is an empty text in a known encoding: the new section is written in UTF-16LE
    // after the mark, with CRLF because there is no line ending to follow.
    QTest::newRow("UTF-16LE, only the mark: new section in CRLF")
        << QByteArray("\xFF\xFE") << "Radio"
        << "dflt"
        << "52" << utf16("[Command]\r\nRadio=52\r\n");
    QTest::newRow("UTF-16LE, the rest of the file after a NUL kept")
        << utf16(QStringLiteral("[Command]\r\nComPort=3\r\n") + QChar(0) +
                 QStringLiteral("[Command]\r\nRadio=1\r\n"))
        << "Radio"
        << "dflt"
        << "52"
        << utf16(QStringLiteral("[Command]\r\nComPort=3\r\nRadio=52\r\n") + QChar(0) +
                 QStringLiteral("[Command]\r\nRadio=1\r\n"));

    // The byte E9 followed by "q" is not valid UTF-8 and there is no mark, so the file is read as
    // single bytes: E9 is é and B1 is ±. A save has to write the same bytes back.
    const QByteArray latin = "[Command]\r\nScanMode=Fr\xE9quence \xB1\r\nRadio=94\r\n";
    QTest::newRow("Latin-1 text kept through a save")
        << latin << "ScanMode" << QString::fromUtf8("Fréquence ±") << QString::fromUtf8("Été")
        << QByteArray("[Command]\r\nScanMode=\xC9t\xE9\r\nRadio=94\r\n");
    QTest::newRow("Latin-1 file, another key changed")
        << latin << "Radio"
        << "94"
        << "52" << QByteArray(latin).replace("Radio=94", "Radio=52");
    // Here Windows-1252 and Latin-1 differ: 80 is the euro sign and 96 a dash. 81 has no character
    // in Windows-1252 and reads as the control U+0081, so that no byte is without a reading.
    QTest::newRow("Windows-1252 euro sign and quotes")
        << QByteArray("[Command]\r\nScanStep=\x80\x96\x81\r\n") << "ScanStep"
        << QString::fromUtf8("€–\u0081") << QString::fromUtf8("€ “x”")
        << QByteArray("[Command]\r\nScanStep=\x80 \x93x\x94\r\n");
    QTest::newRow("UTF-8 with its mark, non-ASCII value")
        << QByteArray("\xEF\xBB\xBF[Command]\r\nScanMode=\xC3\xA9\r\n") << "ScanMode"
        << QString::fromUtf8("é") << QString::fromUtf8("€")
        << QByteArray("\xEF\xBB\xBF[Command]\r\nScanMode=\xE2\x82\xAC\r\n");
}

void TestIniProfile::encodings()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, readBefore);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    writeFile(path(), content);
    QCOMPARE(m_profile.ReadString(path(), "Command", key, Default, 255), readBefore);
    QVERIFY(m_profile.WriteString(path(), "Command", key, value));
    // The bytes are compared before the read back, so a value that merely comes back right cannot
    // hide a file that changed its encoding.
    QCOMPARE(readFile(path()), expected);
    QCOMPARE(m_profile.ReadString(path(), "Command", key, Default, 255), value);
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
}

void TestIniProfile::unreadableEncoding_data()
{
    QTest::addColumn<QByteArray>("content");

    const QByteArray text = "[Command]\r\nRadio=94\r\n";
    QByteArray bigEndian("\xFE\xFF");
    // The UTF-32LE mark begins with FF FE, the whole mark of UTF-16LE, so looking at two bytes
    // alone would take this file for UTF-16LE. The length is given because the literal holds NUL
    // bytes.
    QByteArray utf32("\xFF\xFE\0\0", 4);
    QByteArray utf32BigEndian("\0\0\xFE\xFF", 4);
    // The text is plain ASCII, so each wider form is its byte with NULs added: one before it for
    // UTF-16BE, three after it for UTF-32LE and three before it for UTF-32BE.
    for (const char c : text) {
        bigEndian.append('\0').append(c);
        utf32.append(c).append(QByteArray(3, '\0'));
        utf32BigEndian.append(QByteArray(3, '\0')).append(c);
    }
    QTest::newRow("UTF-16BE") << bigEndian;
    QTest::newRow("UTF-32LE") << utf32;
    QTest::newRow("UTF-32BE") << utf32BigEndian;
    QTest::newRow("UTF-16LE, odd length") << utf16(QString::fromLatin1(text)) + 'x';
    // D800 needs a low surrogate after it, but a carriage return follows, so the text is not valid
    // UTF-16.
    QTest::newRow("UTF-16LE, lone high surrogate")
        << utf16(QString::fromLatin1(text) + QChar(0xD800) + QStringLiteral("\r\n"));
    QTest::newRow("UTF-16LE, lone low surrogate")
        << utf16(QStringLiteral("[Command]\r\nRadio=94") + QChar(0xDC00) + QStringLiteral("\r\n"));
    // The mark settles that the file is UTF-8, so bytes that are not must make it unreadable.
    // Falling back to single bytes, as for files without a mark, would misread the rest.
    QTest::newRow("UTF-8 mark, then not UTF-8") << "\xEF\xBB\xBF" + text + "ScanMode=\xE9\r\n";
    // C0 AF is a two-byte form of "/", which UTF-8 allows only as one byte. A lenient decoder
    // would accept it and the next save would change the bytes.
    QTest::newRow("UTF-8 mark, then an overlong form") << "\xEF\xBB\xBF" + text + "x=\xC0\xAF\r\n";
}

void TestIniProfile::unreadableEncoding()
{
    QFETCH(QByteArray, content);

    writeFile(path(), content);
    // "Radio=94" stands in the text of every row, yet the default must come back: a file that
    // cannot be decoded as a whole is not read in part.
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), Default);
    // Saving would mean encoding text that was never decoded properly, so both a change and a new
    // section are refused and the bytes stay as they are.
    QVERIFY(!m_profile.WriteString(path(), "Command", "Radio", "52"));
    QVERIFY(!m_profile.WriteString(path(), "New", "Key", "1"));
    QCOMPARE(readFile(path()), content);
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
}

void TestIniProfile::valueWithoutPlaceInTheEncoding()
{
    // Windows-1252 has no Greek letters and no C1 control where it has a character.
    const QByteArray content = "[Command]\r\nScanMode=Fr\xE9quence\r\n";
    writeFile(path(), content);
    QVERIFY(!m_profile.WriteString(path(), "Command", "ScanMode", QString::fromUtf8("Ω")));
    // In Windows-1252 the byte 80 is the euro sign, so storing U+0080 as that byte would read back
    // as a different character.
    QVERIFY(!m_profile.WriteString(path(), "Command", "ScanMode", QString(QChar(0x80))));
    QCOMPARE(readFile(path()), content);
    QCOMPARE(m_profile.ReadString(path(), "Command", "ScanMode", Default, 255),
             QString::fromUtf8("Fréquence"));
}

void TestIniProfile::parsedOncePerChange()
{
    QByteArray content = "[Command]\r\nRadio=94\r\nComPort=3\r\n[Ports]\r\n";
    for (int n = 1; n <= 16; ++n)
        content += QByteArray("COM%1=/dev/ttyS%1\r\n").replace("%1", QByteArray::number(n));
    writeFile(path(), content);

    CountingCalls calls;
    platform::IniProfile profile(calls);
    // Reads 20 values, 16 ports and 4 keys of Command. The file lacks PortSpeed and Controller, so
    // keys that are not found must also be answered from the one parse.
    const auto startUp = [&] {
        QStringList values;
        for (int n = 1; n <= 16; ++n)
            values << profile.ReadString(path(), "Ports", QStringLiteral("COM%1").arg(n), "", 4096);
        for (const char* key : {"PortSpeed", "ComPort", "Radio", "Controller"})
            values << profile.ReadString(path(), "Command", key, Default, 255);
        return values;
    };
    QStringList values = startUp();
    QCOMPARE(values.size(), 20);
    QCOMPARE(values.first(), "/dev/ttyS1");
    QCOMPARE(values.last(), Default);
    // One open for all 20 reads, which shows that the parsed file is kept between calls.
    QCOMPARE(calls.reads, 1);

    // A write goes to disk at once; the next read reads the new file, once.
    QVERIFY(profile.WriteString(path(), "Command", "Radio", "52"));
    QCOMPARE(profile.ReadString(path(), "Command", "Radio", Default, 255), "52");
    startUp();
    // Only one more open covers the write and the 21 reads after it.
    QCOMPARE(calls.reads, 2);

    // Another program's change of the same size, in place or by a new file. The times of a
    // change within one tick of the clock may be the same; the edit here is a second later.
    struct stat before = {};
    QCOMPARE(::stat(path().toLocal8Bit().constData(), &before), 0);
    // "53" is as long as "52", so the size gives no sign of this change; the time set below is
    // what shows it.
    writeFile(path(), QByteArray(readFile(path())).replace("Radio=52", "Radio=53"));
    const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
    QCOMPARE(::utimensat(AT_FDCWD, path().toLocal8Bit().constData(), times, 0), 0);
    QCOMPARE(profile.ReadString(path(), "Command", "Radio", Default, 255), "53");
    // Writes through an object with the standard file calls, so its own opens are not in the
    // count, just as another program's would not be.
    platform::IniProfile other;
    QVERIFY(other.WriteString(path(), "Command", "Radio", "54"));
    QCOMPARE(profile.ReadString(path(), "Command", "Radio", Default, 255), "54");
    // The 2 from before, one for the edit in place and one for the file the other object saved.
    QCOMPARE(calls.reads, 4);

    // Another file is another file.
    const QString second = m_dir->filePath(QStringLiteral("Second.ini"));
    writeFile(second, "[Command]\r\nRadio=1\r\n");
    QCOMPARE(profile.ReadString(second, "Command", "Radio", Default, 255), "1");
    QCOMPARE(profile.ReadString(path(), "Command", "Radio", Default, 255), "54");
    QFile::remove(second);
    // What was parsed must not outlive the file: once it is gone, the default comes back and not
    // the remembered 1.
    QCOMPARE(profile.ReadString(second, "Command", "Radio", Default, 255), Default);
}

void TestIniProfile::staleTemporaryFilesRemoved()
{
    writeFile(path(), "[Command]\r\nRadio=94\r\n");
    // Left by a save that was killed, and one that another save holds right now.
    const QString stale = path() + QStringLiteral(".save-a1B2c3");
    const QString held = path() + QStringLiteral(".save-XyZ789");
    writeFile(stale, "[Command]\r\nRad");
    writeFile(held, "[Command]\r\n");
    const int fd = ::open(held.toLocal8Bit().constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // flock ties the lock to this opening of the file, not to the process, so the profile's own
    // attempt on the same file conflicts with it as another program's would.
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    // Not of this program's making.
    const QStringList others{"Ostrel.ini.backup", "Ostrel.ini.save-abc", "Ostrel.ini.save-abc1234",
                             "Ostrel.ini.save-ab.123", "Other.ini.save-abc123"};
    // Each name misses the pattern of ".save-" and six letters or digits after this file's name in
    // one way: a different suffix, three characters, seven, a dot among the six, and another
    // file's name.
    for (const QString& name : others)
        writeFile(m_dir->filePath(name), "kept");

    // The cleaning up is part of a write, so an ordinary save has to remove the stale file and
    // pass over the locked one. The lock is held until after this call.
    QVERIFY(m_profile.WriteString(path(), "Command", "Radio", "52"));
    ::close(fd);
    // The stale file is the one name left out of the list; the held one must still be there.
    QStringList expected = others;
    expected << "Ostrel.ini" << QFileInfo(held).fileName();
    expected.sort();
    QStringList actual = entries(m_dir->path());
    actual.sort();
    QCOMPARE(actual, expected);
    QCOMPARE(readFile(path()), QByteArray("[Command]\r\nRadio=52\r\n"));
}

void TestIniProfile::linkAndModeKept()
{
    const QString target = m_dir->filePath(QStringLiteral("real/settings.ini"));
    QVERIFY(QDir(m_dir->path()).mkdir("real"));
    writeFile(target, "[Command]\r\nRadio=94\r\n");
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so finding it
    // afterwards shows that the mode was carried over.
    QCOMPARE(::chmod(target.toLocal8Bit().constData(), 0640), 0);
    // The link's target is relative and counts from the folder the link is in, not from the
    // current one.
    QVERIFY(QFile::link(QStringLiteral("real/settings.ini"), path()));

    QVERIFY(m_profile.WriteString(path(), "Command", "Radio", "52"));
    // Replacing the file by name would put a plain file where the link was and leave the target
    // with its old text. The save must follow the link and replace what it points to.
    QVERIFY(QFileInfo(path()).isSymLink());
    QCOMPARE(readFile(target), QByteArray("[Command]\r\nRadio=52\r\n"));
    struct stat st = {};
    QCOMPARE(::stat(target.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(m_dir->filePath("real")), QStringList{"settings.ini"});

    // A new file gets what the umask leaves of 0666.
    const mode_t mask = ::umask(022);
    QVERIFY(m_profile.WriteString(m_dir->filePath("New.ini"), "Command", "Radio", "52"));
    ::umask(mask);
    QCOMPARE(::stat(m_dir->filePath("New.ini").toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
}

void TestIniProfile::savesAsRoot_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("saved");
    QTest::newRow("another user's file: owner, group and mode kept") << "file" << true;
    QTest::newRow("another user's link to a root file: nothing written") << "link" << false;
    QTest::newRow("another user's dangling link: nothing made") << "dangling" << false;
    QTest::newRow("root's own link into another user's folder: nothing written") << "into" << false;
    QTest::newRow("root's own link: followed") << "own" << true;
}

void TestIniProfile::savesAsRoot()
{
    // Root runs a copy with a user's settings (sudo, another HOME): the user's file stays
    // the user's, and another user's link never turns root's write elsewhere.
    QFETCH(QString, kind);
    QFETCH(bool, saved);
    if (::geteuid() != 0)
        QSKIP("saves as root: needs root");
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    auto own = [](const QString& path, uid_t user, gid_t group) {
        return ::lchown(QFile::encodeName(path).constData(), user, group) == 0;
    };
    // The user's folder, and a folder only root may enter with root's file in it.
    const QString home = m_dir->filePath("home");
    const QString secret = m_dir->filePath("secret");
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(secret));
    QVERIFY(own(home, kUser, kGroup));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
    const QString rootFile = secret + "/shadow";
    const QByteArray rootBytes = "root:*:19000:0:99999:7:::\n";
    writeFile(rootFile, rootBytes);
    QCOMPARE(::chmod(QFile::encodeName(rootFile).constData(), 0640), 0);
    QVERIFY(own(rootFile, 0, 42));

    QString settings = home + "/Ostrel.ini";
    QString target = rootFile;
    const QByteArray old = "[Command]\r\nRadio=94\r\n";
    if (kind == "file") {
        writeFile(settings, old);
        QCOMPARE(::chmod(QFile::encodeName(settings).constData(), 0600), 0);
        QVERIFY(own(settings, kUser, kGroup));
        target = settings;
    } else if (kind == "link" || kind == "dangling") {
        if (kind == "dangling")
            target = secret + "/made-by-root";
        QVERIFY(QFile::link(target, settings));
        QVERIFY(own(settings, kUser, kGroup));
    } else if (kind == "into") {
        target = home + "/settings.ini";
        writeFile(target, old);
        QVERIFY(own(target, kUser, kGroup));
        settings = m_dir->filePath("Ostrel.ini");
        QVERIFY(QFile::link(target, settings));
    } else {
        target = secret + "/settings.ini";
        writeFile(target, old);
        settings = m_dir->filePath("Ostrel.ini");
        QVERIFY(QFile::link(target, settings));
    }
    struct stat before = {};
    const bool existed = ::stat(QFile::encodeName(target).constData(), &before) == 0;
    const QByteArray bytes = readFile(target);

    // A refused save says so once, naming the file.
    if (!saved)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Settings not saved to " +
                                                QRegularExpression::escape(settings) + ": "));
    QCOMPARE(m_profile.WriteString(settings, "Command", "Radio", "52"), saved);
    if (!saved) {
        QTest::failOnWarning(QRegularExpression("Settings not saved"));
        QVERIFY(!m_profile.WriteString(settings, "Command", "Radio", "53"));
    }
    struct stat after = {};
    if (!existed) {
        // Nothing made where the link points.
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    if (saved) {
        QCOMPARE(readFile(target), QByteArray("[Command]\r\nRadio=52\r\n"));
    } else {
        QCOMPARE(readFile(target), bytes);
        QCOMPARE(after.st_ino, before.st_ino);
    }
    // Such a file is still read.
    if (kind == "into")
        QCOMPARE(m_profile.ReadString(settings, "Command", "Radio", "", 255), QStringLiteral("94"));
    QVERIFY(QFileInfo(settings).isSymLink() == (kind != "file"));
}

void TestIniProfile::badFile_data()
{
    QTest::addColumn<QByteArray>("content");

    QByteArray garbage(64 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(3);
    for (char& c : garbage)
        c = char(random.bounded(256));
    // Keep it from holding a header by chance.
    garbage.replace('[', '(');

    QTest::newRow("binary garbage") << garbage;
    QTest::newRow("NUL bytes") << QByteArray(4096, '\0');
    // Nothing after a NUL is read, so the section behind it does not exist for the reader. The
    // lengths of 21 here and below are needed to get past the NUL inside the literal.
    QTest::newRow("NUL before the section") << QByteArray("\0[Command]\r\nRadio=5\r\n", 21);
    QTest::newRow("NUL inside the header") << QByteArray("[Comm\0and]\r\nRadio=5\r\n", 21);
    QTest::newRow("line of a megabyte") << QByteArray(1 << 20, 'x');
    QTest::newRow("megabyte of line breaks") << QByteArray(1 << 20, '\n');
    QTest::newRow("megabyte of brackets") << QByteArray(1 << 20, '[');
    QTest::newRow("megabyte of equals signs") << QByteArray(1 << 20, '=');
    QTest::newRow("megabyte header") << "[" + QByteArray(1 << 20, 'C') + "]\r\nRadio=5\r\n";
    // 1 << 18 makes 262,144 short lines. A parser that searched on to the end of the file from
    // every bracket would need time that grows with the square of that number.
    QTest::newRow("many lone brackets") << QByteArray("[\r\n").repeated(1 << 18);
    QTest::newRow("many headers without bracket") << QByteArray("[x\r\n").repeated(1 << 18);
    QTest::newRow("many lines without equals sign")
        << "[Command]\r\n" + QByteArray("x\r\n").repeated(1 << 18);
}

void TestIniProfile::badFile()
{
    QFETCH(QByteArray, content);

    writeFile(path(), content);
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), Default);
    QCOMPARE(m_profile.ReadString(path(), "Command", "ComPort", Default, 255), Default);
    QCOMPARE(readFile(path()), content);

    // A write keeps every byte of the file and reads back.
    QVERIFY(m_profile.WriteString(path(), "Command", "Radio", "52"));
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), "52");
    const QByteArray after = readFile(path());
    // Where the new lines go depends on the content, for instance on the first NUL, so the test
    // checks that the old bytes are all there around one insertion rather than comparing with
    // fixed text.
    QVERIFY(insertedInOnePlace(content, after));
}

void TestIniProfile::fileIsADirectory()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Ostrel.ini")));
    QCOMPARE(m_profile.ReadString(path(), "Command", "Radio", Default, 255), Default);
    // The folder of that name must neither be replaced nor gain a temporary file beside it.
    QVERIFY(!m_profile.WriteString(path(), "Command", "Radio", "52"));
    QVERIFY(QFileInfo(path()).isDir());
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
}

void TestIniProfile::fileIsAPipe()
{
    QCOMPARE(::mkfifo(path().toLocal8Bit().constData(), 0666), 0);
    // In a child process with an alarm, so that a read that blocks on the pipe fails the test
    // instead of hanging it.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::alarm(5);
        // The write is tried only when the read gave the default; either going wrong ends the
        // child with status 1.
        const bool ok = m_profile.ReadString(path(), "Command", "Radio", Default, 255) == Default &&
                        !m_profile.WriteString(path(), "Command", "Radio", "52");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The alarm's signal kills a child that is still waiting after five seconds, and then
    // WIFEXITED is false. A wrong answer, by contrast, is a normal exit and shows in the status
    // below.
    QVERIFY2(WIFEXITED(status), "the profile blocked on the pipe");
    QCOMPARE(WEXITSTATUS(status), 0);
    QFileInfo info(path());
    // It must still be a pipe: there, but neither a plain file nor a folder, so the save did not
    // put a file in its place.
    QVERIFY(info.exists() && !info.isFile() && !info.isDir());
    QCOMPARE(entries(m_dir->path()), QStringList{"Ostrel.ini"});
}

void TestIniProfile::permissions_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<QString>("readBefore");
    QTest::addColumn<bool>("written");
    // Run as the test's own user, root included, rather than as one that the bits bind.
    QTest::addColumn<bool>("asCaller");

    QTest::newRow("read-only file") << 0777 << 0444 << "10" << false << false;
    QTest::newRow("read-only file in a read-only folder") << 0555 << 0444 << "10" << false << false;
    // Rewriting in place could leave a truncated file at a kill; the file is left alone.
    QTest::newRow("writable file in a read-only folder, not written in place")
        << 0555 << 0666 << "10" << false << false;
    QTest::newRow("no file in a read-only folder") << 0555 << -1 << Default << false << false;
    QTest::newRow("file without read permission") << 0777 << 0222 << Default << false << false;
    // Root may write any file; a file without write bits is still not rewritten.
    QTest::newRow("read-only file, as the caller") << 0777 << 0444 << "10" << false << true;
    QTest::newRow("writable file, as the caller") << 0777 << 0644 << "10" << true << true;
    // Writable by its group only: not read-only, so root, whom the bits let write, writes it.
    QTest::newRow("group-writable file, as root") << 0777 << 0464 << "10" << true << true;
}

void TestIniProfile::permissions()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, readBefore);
    QFETCH(bool, written);
    QFETCH(bool, asCaller);
    if (fileMode == 0464 && ::geteuid() != 0)
        QSKIP("Only root may write a file whose owner's bits forbid it");

    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    const QString file = folder + QStringLiteral("/Ostrel.ini");
    const QByteArray content = "; kept\r\n[Command]\r\nRadio=10\r\n";
    QVERIFY(QDir().mkdir(folder));
    if (fileMode >= 0) {
        writeFile(file, content);
        QCOMPARE(::chmod(file.toLocal8Bit().constData(), mode_t(fileMode)), 0);
    }
    QCOMPARE(::chmod(m_dir->path().toLocal8Bit().constData(), 0755), 0);
    QCOMPARE(::chmod(folder.toLocal8Bit().constData(), mode_t(folderMode)), 0);

    const std::function<bool()> check = [&] {
        const QString read = m_profile.ReadString(file, "Command", "Radio", Default, 255);
        const bool wrote = m_profile.WriteString(file, "Command", "Radio", "52");
        if (read != readBefore || wrote != written) {
            qWarning("read %s, write returned %d", qPrintable(read), int(wrote));
            return false;
        }
        return true;
    };
    const std::optional<bool> result = asCaller ? check() : withPermissionsInForce(check);
    ::chmod(folder.toLocal8Bit().constData(), 0755);
    ::chmod(file.toLocal8Bit().constData(), 0644);
    if (!result)
        QSKIP("Running as root and unable to become nobody, so permission bits are not in force");
    QVERIFY(*result);

    if (fileMode < 0) {
        QVERIFY(entries(folder).isEmpty());
        return;
    }
    QCOMPARE(entries(folder), QStringList{"Ostrel.ini"});
    QCOMPARE(readFile(file), written ? QByteArray(content).replace("=10", "=52") : content);
}

// Needs no widgets, so it runs without a GUI application and without a display.
QTEST_GUILESS_MAIN(TestIniProfile)
#include "tst_iniprofile.moc"
