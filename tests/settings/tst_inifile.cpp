// SPDX-License-Identifier: GPL-3.0-or-later
// clsIniFile on the real profile layer and real files in a temporary folder, and
// on a recording profile for what it hands the reader and the writer.
#include "platform/IniProfile.h"
#include "settings/clsIniFile.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

namespace {

// Records the calls; answers every read with `answer`, or with the default when it is null.
class RecordingProfile : public platform::Profile
{
public:
    // The call is const in the interface, so the list it appends to has to be mutable. The
    // capacity is stored as text because each record is a plain string list.
    QString ReadString(const QString& file, const QString& section, const QString& key,
                       const QString& defaultValue, int capacity) const override
    {
        reads.append({file, section, key, defaultValue, QString::number(capacity)});
        // Null and empty differ here: a null answer gives back the caller's default, while an
        // empty but non-null one is returned as it is, like a key with nothing after its equals
        // sign.
        return answer.isNull() ? defaultValue : answer;
    }
    bool WriteString(const QString& file, const QString& section, const QString& key,
                     const QString& value) override
    {
        writes.append({file, section, key, value});
        // Each write is recorded and then reported as failed, so a test using this profile also
        // sees how the settings object behaves when the writer refuses.
        return false;
    }

    QString answer;
    mutable QList<QStringList> reads;
    QList<QStringList> writes;
};

// The six text properties, by name.
struct TextProperty
{
    const char* key;
    const char* defaultValue;
    // Getter and setter share one name in clsIniFile, so each is wrapped in a lambda whose call
    // picks the right overload. That lets one test body run over the whole table.
    std::function<QString(const clsIniFile&)> get;
    std::function<void(clsIniFile&, const QString&)> set;
};

// The list is built on the first call and kept. textProperty_data hands out positions in it and
// textProperty looks them up again, so both must see the same order.
const QList<TextProperty>& textProperties()
{
    static const QList<TextProperty> list{
        {"PortSpeed", "9600", [](const clsIniFile& s) { return s.PortSpeed(); },
         [](clsIniFile& s, const QString& v) { s.PortSpeed(v); }},
        {"ScanLowerFrequency", "144.0", [](const clsIniFile& s) { return s.ScanLowerFrequency(); },
         [](clsIniFile& s, const QString& v) { s.ScanLowerFrequency(v); }},
        {"ScanUpperFrequency", "146.0", [](const clsIniFile& s) { return s.ScanUpperFrequency(); },
         [](clsIniFile& s, const QString& v) { s.ScanUpperFrequency(v); }},
        {"ScanMode", "FM", [](const clsIniFile& s) { return s.ScanMode(); },
         [](clsIniFile& s, const QString& v) { s.ScanMode(v); }},
        {"ScanStep", "5 kHz", [](const clsIniFile& s) { return s.ScanStep(); },
         [](clsIniFile& s, const QString& v) { s.ScanStep(v); }},
    };
    return list;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name ending
// in _data, which supplies its rows. Renaming one of a pair without the other breaks that link.
class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void defaultsWithoutAFile();
    void fiveLineExample();
    void addressRead_data();
    void addressRead();
    void addressWrite_data();
    void addressWrite();
    void comPortRead_data();
    void comPortRead();
    void comPortWrite_data();
    void comPortWrite();
    void textProperty_data();
    void textProperty();
    void otherSection();
    void sectionIsDefaultAfterConstruction();
    void everyReadGoesToTheFile();
    void writeKeepsTheRestOfTheFile();
    void failedWriteIsSilent();
    void destructionLeavesTheFileAlone();
    void readerAndWriterCalls();
    void pathRule_data();
    void pathRule();
    void programDirectory();

private:
    // The file name is the one clsIniFile appends to its folder. Tests use this path to prepare or
    // inspect the file behind the object's back.
    QString path() const { return m_dir->filePath(QStringLiteral("Ostrel.ini")); }
    // Valid only while m_settings holds an object, which init sets up. After a test resets it,
    // this must not be called again before the next init.
    clsIniFile& settings() { return *m_settings; }

    // Members are destroyed in reverse order, so the settings object goes first, then the profile
    // it was built on, and the folder last. Keep this order of declaration.
    std::optional<QTemporaryDir> m_dir;
    platform::IniProfile m_profile;
    std::optional<clsIniFile> m_settings;
};

// Qt Test calls this before each test function and again before each data row, so no row sees a
// file left by the one before.
void TestIniFile::init()
{
    // The old settings object goes before its folder does. Replacing the QTemporaryDir in the next
    // step deletes the previous folder with its contents.
    m_settings.reset();
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_settings.emplace(m_profile, m_dir->path());
    // A new object starts in the section DEFAULT, so the tests that expect [Command] in the file
    // depend on this call.
    settings().Section(QStringLiteral("Command"));
}

void TestIniFile::defaultsWithoutAFile()
{
    // Addresses are kept as hexadecimal text but handled as numbers: the default 52 is 5 * 16 + 2
    // = 82, and E0 is 14 * 16 = 224.
    QCOMPARE(settings().RadioAddress(), quint8(82));
    QCOMPARE(settings().ControllerAddress(), quint8(224));
    QCOMPARE(settings().PortSpeed(), "9600");
    QCOMPARE(settings().ComPort(), qint16(1));
    QCOMPARE(settings().ScanLowerFrequency(), "144.0");
    QCOMPARE(settings().ScanUpperFrequency(), "146.0");
    QCOMPARE(settings().ScanMode(), "FM");
    QCOMPARE(settings().ScanStep(), "5 kHz");
    // Reading defaults must not create the file or leave anything else in the folder.
    QVERIFY(!QFile::exists(path()));
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestIniFile::fiveLineExample()
{
    // Port 3, speed 4800, then the radio and the computer address fields with their defaults.
    settings().ComPort(3);
    settings().PortSpeed(QStringLiteral("4800"));
    // Reading gives the default 82 since no Radio line exists yet, and writing it back turns it
    // into an explicit Radio=52. The lines end up in the order in which they were first written.
    settings().RadioAddress(*settings().RadioAddress());
    settings().ControllerAddress(*settings().ControllerAddress());
    QCOMPARE(
        readFile(path()),
        QByteArray("[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=52\r\nController=E0\r\n"));
}

void TestIniFile::addressRead_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("line"); // a null array: no line for the key
    QTest::addColumn<int>("expected");    // -1: the read fails

    // Both addresses follow the same parsing rules and differ only in key and default, so each row
    // is added once for each key.
    for (const char* key : {"Controller", "Radio"}) {
        const int fallback = QByteArray(key) == "Radio" ? 82 : 224;
        const auto row = [&](const char* name, const QByteArray& line, int expected) {
            QTest::addRow("%s: %s", key, name) << key << line << expected;
        };
        row("missing", QByteArray(), fallback);
        // The line holds what follows the key, so a lone equals sign gives a key with an empty
        // value. It reads as the default, just like a missing key.
        row("empty", "=", fallback);
        row("E0", "=E0", 224);
        row("e0", "=e0", 224);
        row("0E0", "=0E0", 224);
        row("52", "=52", 82);
        row("5", "=5", 5);
        row("0", "=0", 0);
        row("FF", "=FF", 255);
        row("fF", "=fF", 255);
        // The value decides, not the number of digits: leading zeros are accepted although an
        // address needs two digits at most.
        row("leading zeros", "=000000FF", 255);
        // A surrounding pair of quotes is dropped before the value is parsed. A blank inside the
        // quotes survives that step, which is why the quoted blank further down fails.
        row("quoted", "=\"5\"", 5);
        // Hexadecimal 100 is 256, one above the largest quint8, and is refused instead of wrapping
        // to 0.
        row("100", "=100", -1);
        row("FFF", "=FFF", -1);
        row("G", "=G", -1);
        row("E0G", "=E0G", -1);
        // Signs and prefixes are refused even where the number behind them would fit; only bare
        // hexadecimal digits count.
        row("minus", "=-1", -1);
        row("plus", "=+5", -1);
        row("0x prefix", "=0x5", -1);
        row("&H prefix", "=&H5", -1);
        row("inner blank", "=E 0", -1);
        row("quoted blank", "=\" 5\"", -1);
        row("fraction", "=1.0", -1);
        // These bytes are the UTF-8 form of a full-width five. A digit outside ASCII must fail and
        // not read as 5.
        row("full-width digit", "=\xEF\xBC\x95", -1);
    }
}

void TestIniFile::addressRead()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, line);
    QFETCH(int, expected);

    // The section always exists and holds another key, so the row with no line tests a missing key
    // and not a missing file or section.
    QByteArray content = "[Command]\r\nComPort=3\r\n";
    if (!line.isNull())
        content += key.toLatin1() + line + "\r\n";
    writeFile(path(), content);
    const std::optional<quint8> read =
        key == "Radio" ? settings().RadioAddress() : settings().ControllerAddress();
    // The sign of the expected number stands for success: -1 demands an empty optional, while 0 is
    // a valid address and demands a value.
    QCOMPARE(read.has_value(), expected >= 0);
    if (read)
        QCOMPARE(int(*read), expected);
}

void TestIniFile::addressWrite_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("224") << 224 << QByteArray("E0");
    QTest::newRow("82") << 82 << QByteArray("52");
    // Small values get no leading zero, and letters are written in upper case. The row for 16,
    // stored as 10, would catch a decimal writer.
    QTest::newRow("5") << 5 << QByteArray("5");
    QTest::newRow("0") << 0 << QByteArray("0");
    QTest::newRow("10") << 10 << QByteArray("A");
    QTest::newRow("16") << 16 << QByteArray("10");
    QTest::newRow("255") << 255 << QByteArray("FF");
}

void TestIniFile::addressWrite()
{
    QFETCH(int, address);
    QFETCH(QByteArray, stored);

    settings().RadioAddress(quint8(address));
    settings().ControllerAddress(quint8(address));
    QCOMPARE(readFile(path()),
             "[Command]\r\nRadio=" + stored + "\r\nController=" + stored + "\r\n");
    // Reading back closes the circle: 16 is stored as 10 and must return as 16, so reader and
    // writer have to agree on the base.
    QCOMPARE(settings().RadioAddress(), quint8(address));
    QCOMPARE(settings().ControllerAddress(), quint8(address));
}

void TestIniFile::comPortRead_data()
{
    QTest::addColumn<QByteArray>("line"); // a null array: no ComPort line
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("expected");

    QTest::newRow("missing") << QByteArray() << true << 1;
    QTest::newRow("empty") << QByteArray("ComPort=") << true << 1;
    QTest::newRow("3") << QByteArray("ComPort=3") << true << 3;
    QTest::newRow("03") << QByteArray("ComPort=03") << true << 3;
    QTest::newRow("16") << QByteArray("ComPort=16") << true << 16;
    QTest::newRow("0") << QByteArray("ComPort=0") << true << 0;
    QTest::newRow("-0") << QByteArray("ComPort=-0") << true << 0;
    QTest::newRow("+7") << QByteArray("ComPort=+7") << true << 7;
    // Negative port numbers are accepted by the reader; the only limit on size is the qint16 range
    // from -32768 to 32767.
    QTest::newRow("-5") << QByteArray("ComPort=-5") << true << -5;
    QTest::newRow("blanks around") << QByteArray("ComPort =  4  ") << true << 4;
    // An exact half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Anything beyond
    // the half, however small, goes to the nearer number, as the 2.5000001 row shows.
    QTest::newRow("2.5 to even") << QByteArray("ComPort=2.5") << true << 2;
    QTest::newRow("3.5 to even") << QByteArray("ComPort=3.5") << true << 4;
    QTest::newRow("2.51 up") << QByteArray("ComPort=2.51") << true << 3;
    QTest::newRow("2.5000001 up") << QByteArray("ComPort=2.5000001") << true << 3;
    QTest::newRow("2.50000 to even") << QByteArray("ComPort=2.50000") << true << 2;
    QTest::newRow("2.49999 down") << QByteArray("ComPort=2.49999") << true << 2;
    QTest::newRow("-2.5 to even") << QByteArray("ComPort=-2.5") << true << -2;
    QTest::newRow("-3.5 to even") << QByteArray("ComPort=-3.5") << true << -4;
    QTest::newRow("-0.6") << QByteArray("ComPort=-0.6") << true << -1;
    QTest::newRow("0.5 to even") << QByteArray("ComPort=0.5") << true << 0;
    QTest::newRow(".5") << QByteArray("ComPort=.5") << true << 0;
    QTest::newRow("3.") << QByteArray("ComPort=3.") << true << 3;
    QTest::newRow("32767") << QByteArray("ComPort=32767") << true << 32767;
    QTest::newRow("-32768") << QByteArray("ComPort=-32768") << true << -32768;
    // The range is checked after rounding. 32766.5 rounds to the even 32766 and -32768.5 to
    // -32768, both in range, while 32767.5 rounds to 32768 and fails.
    QTest::newRow("32766.5 to even") << QByteArray("ComPort=32766.5") << true << 32766;
    QTest::newRow("-32768.5 to even") << QByteArray("ComPort=-32768.5") << true << -32768;
    // A long run of zeros must not count as overflow, unlike the equally long number in the row
    // named huge.
    QTest::newRow("long zeros") << QByteArray("ComPort=00000000000000000000003") << true << 3;
    QTest::newRow("32768") << QByteArray("ComPort=32768") << false << 0;
    QTest::newRow("-32769") << QByteArray("ComPort=-32769") << false << 0;
    QTest::newRow("32767.5 rounds out of range") << QByteArray("ComPort=32767.5") << false << 0;
    QTest::newRow("-32768.6") << QByteArray("ComPort=-32768.6") << false << 0;
    QTest::newRow("huge") << QByteArray("ComPort=99999999999999999999999") << false << 0;
    // The whole text has to be a plain decimal number. Nothing is salvaged from a valid start or
    // end, so neither COM3 nor 3a reads as 3.
    QTest::newRow("letters") << QByteArray("ComPort=COM3") << false << 0;
    QTest::newRow("trailing letter") << QByteArray("ComPort=3a") << false << 0;
    QTest::newRow("hex") << QByteArray("ComPort=0x10") << false << 0;
    QTest::newRow("exponent") << QByteArray("ComPort=1e3") << false << 0;
    QTest::newRow("inner blank") << QByteArray("ComPort=1 2") << false << 0;
    QTest::newRow("sign only") << QByteArray("ComPort=-") << false << 0;
    QTest::newRow("point only") << QByteArray("ComPort=.") << false << 0;
    QTest::newRow("two points") << QByteArray("ComPort=1.2.3") << false << 0;
    QTest::newRow("two signs") << QByteArray("ComPort=--1") << false << 0;
    QTest::newRow("comma") << QByteArray("ComPort=1,5") << false << 0;
}

void TestIniFile::comPortRead()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    QFETCH(int, expected);

    writeFile(path(), "[Command]\r\nRadio=52\r\n" + (line.isNull() ? QByteArray() : line + "\r\n"));
    const std::optional<qint16> port = settings().ComPort();
    // Rows that fail carry 0 as a filler in the expected column; it is not compared, because the
    // optional is empty then.
    QCOMPARE(port.has_value(), ok);
    if (port)
        QCOMPARE(int(*port), expected);
}

void TestIniFile::comPortWrite_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("3") << 3 << QByteArray("3");
    QTest::newRow("16") << 16 << QByteArray("16");
    QTest::newRow("0") << 0 << QByteArray("0");
    QTest::newRow("-5") << -5 << QByteArray("-5");
    QTest::newRow("32767") << 32767 << QByteArray("32767");
    QTest::newRow("-32768") << -32768 << QByteArray("-32768");
}

void TestIniFile::comPortWrite()
{
    QFETCH(int, port);
    QFETCH(QByteArray, stored);

    // The existing line makes this a replacement: the new value must take the place of 03, without
    // a second ComPort line.
    writeFile(path(), "[Command]\r\nComPort=03\r\n");
    settings().ComPort(qint16(port));
    QCOMPARE(readFile(path()), "[Command]\r\nComPort=" + stored + "\r\n");
    QCOMPARE(settings().ComPort(), qint16(port));
}

void TestIniFile::textProperty_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < textProperties().size(); ++i)
        QTest::newRow(textProperties()[i].key) << i;
}

void TestIniFile::textProperty()
{
    QFETCH(int, index);
    const TextProperty& p = textProperties()[index];

    // The default has to appear in two cases, first with no file at all and then with the key
    // present but empty.
    QCOMPARE(p.get(settings()), p.defaultValue);
    writeFile(path(), "[Command]\r\n" + QByteArray(p.key) + "=\r\n");
    QCOMPARE(p.get(settings()), p.defaultValue);

    p.set(settings(), QStringLiteral("433.125 MHz"));
    QCOMPARE(readFile(path()), "[Command]\r\n" + QByteArray(p.key) + "=433.125 MHz\r\n");
    QCOMPARE(p.get(settings()), "433.125 MHz");

    // A value of 300 characters reads as its first 254.
    p.set(settings(), QString(254, u'a') + QString(46, u'b'));
    // The reader is called with a capacity of 255, as readerAndWriterCalls records, and one less
    // comes back. The 46 letters b all lie past that limit, so a single b in the result would show
    // a cut in the wrong place.
    QCOMPARE(p.get(settings()), QString(254, u'a'));
}

void TestIniFile::otherSection()
{
    // Each value differs from its default, so a read that strayed into [Command] while another
    // section is selected would be noticed.
    const QByteArray command =
        "[Command]\r\nComPort=3\r\nPortSpeed=4800\r\nRadio=5\r\nController=6\r\n";
    writeFile(path(), command);
    settings().Section(QStringLiteral("Other"));
    QCOMPARE(settings().ComPort(), qint16(1));
    QCOMPARE(settings().PortSpeed(), "9600");
    QCOMPARE(settings().RadioAddress(), quint8(82));
    QCOMPARE(settings().ControllerAddress(), quint8(224));

    settings().RadioAddress(7);
    settings().ComPort(9);
    // The first write to an unknown section adds its heading at the end of the file, and the next
    // one joins it. The bytes of [Command] stay as they were.
    QCOMPARE(readFile(path()), command + "[Other]\r\nRadio=7\r\nComPort=9\r\n");
    QCOMPARE(settings().RadioAddress(), quint8(7));
    settings().Section(QStringLiteral("Command"));
    QCOMPARE(settings().RadioAddress(), quint8(5));
    QCOMPARE(settings().ComPort(), qint16(3));
}

void TestIniFile::sectionIsDefaultAfterConstruction()
{
    // This object gets no Section call, unlike the one from init, so it shows the section a new
    // object uses. Radio has a different value in each section to tell them apart.
    clsIniFile fresh(m_profile, m_dir->path());
    writeFile(path(), "[Command]\r\nRadio=5\r\n[DEFAULT]\r\nRadio=6\r\n");
    QCOMPARE(fresh.RadioAddress(), quint8(6));
    fresh.ComPort(2);
    QCOMPARE(readFile(path()), "[Command]\r\nRadio=5\r\n[DEFAULT]\r\nRadio=6\r\nComPort=2\r\n");
}

void TestIniFile::everyReadGoesToTheFile()
{
    settings().RadioAddress(5);
    QCOMPARE(settings().RadioAddress(), quint8(5));
    // The file changes without the object's knowledge. The next read must give 6 and not the 5
    // written through the object, so values may not be cached.
    writeFile(path(), "[Command]\r\nRadio=6\r\n");
    QCOMPARE(settings().RadioAddress(), quint8(6));
    QVERIFY(QFile::remove(path()));
    QCOMPARE(settings().RadioAddress(), quint8(82));
}

void TestIniFile::writeKeepsTheRestOfTheFile()
{
    // The key is in lower case with blanks around the equals sign, to show that it is found
    // regardless of case and that a write replaces only the value. The comment, unknown key, blank
    // line and later section must survive byte for byte.
    const QByteArray content = "; edited by hand\r\n"
                               "[Command]\r\n"
                               "radio = 10\r\n"
                               "Unknown=kept\r\n"
                               "\r\n"
                               "[Ports]\r\n"
                               "COM3=/dev/ttyUSB0\r\n";
    writeFile(path(), content);
    settings().RadioAddress(0x52);
    QCOMPARE(readFile(path()), QByteArray(content).replace("radio = 10", "radio = 52"));
}

void TestIniFile::failedWriteIsSilent()
{
    // The folder named here does not exist, so no file can be created in it.
    clsIniFile nowhere(m_profile, m_dir->filePath(QStringLiteral("missing")));
    nowhere.Section(QStringLiteral("Command"));
    nowhere.ComPort(3);
    nowhere.RadioAddress(5);
    // The defaults come back because the lost values are not remembered in the object either.
    QCOMPARE(nowhere.ComPort(), qint16(1));
    QCOMPARE(nowhere.RadioAddress(), quint8(82));
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestIniFile::destructionLeavesTheFileAlone()
{
    settings().ComPort(3);
    const QByteArray before = readFile(path());
    // Destroys the object early, so the file can be compared before and after. The listing then
    // shows that no helper file stays behind.
    m_settings.reset();
    QCOMPARE(readFile(path()), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"Ostrel.ini"});
}

void TestIniFile::readerAndWriterCalls()
{
    RecordingProfile profile;
    {
        // The inner block ends the object's life before the last check, while the profile outlives
        // it and keeps the records.
        clsIniFile s(profile, QStringLiteral("/opt/quennet"));
        const QString file = QStringLiteral("/opt/quennet/Ostrel.ini");
        QCOMPARE(s.ComPort(), qint16(1));
        // The extra parentheses keep the commas in the braces from being taken as separate macro
        // arguments.
        QCOMPARE(profile.reads.last(), (QStringList{file, "DEFAULT", "ComPort", "1", "255"}));
        s.Section(QStringLiteral("Command"));
        QCOMPARE(s.RadioAddress(), quint8(82));
        // The default is handed over as hexadecimal text and parsed like a stored value, so 52
        // comes back as 82.
        QCOMPARE(profile.reads.last(), (QStringList{file, "Command", "Radio", "52", "255"}));
        QCOMPARE(s.ControllerAddress(), quint8(224));
        QCOMPARE(profile.reads.last(), (QStringList{file, "Command", "Controller", "E0", "255"}));

        // An empty answer (a key with an empty value) reads as the default.
        profile.answer = QStringLiteral("");
        QCOMPARE(s.ScanMode(), "FM");
        profile.answer = QStringLiteral("AM");
        QCOMPARE(s.ScanMode(), "AM");

        // A failing writer goes unnoticed.
        s.ControllerAddress(0xE0);
        QCOMPARE(profile.writes.last(), (QStringList{file, "Command", "Controller", "E0"}));
        // Emptied so that anything found after the block can only come from the destructor.
        profile.writes.clear();
    }
    // Destruction flushes nothing: every write already went to disk.
    QVERIFY(profile.writes.isEmpty());
}

void TestIniFile::pathRule_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "/opt/quennet"
                           << "/opt/quennet/Ostrel.ini";
    QTest::newRow("separator not doubled") << "/opt/quennet/"
                                           << "/opt/quennet/Ostrel.ini";
    // The root already ends in a separator, so a second one would give //Ostrel.ini.
    QTest::newRow("root") << "/"
                          << "/Ostrel.ini";
    QTest::newRow("blanks trimmed") << "  /opt/quennet  "
                                    << "/opt/quennet/Ostrel.ini";
    // Trimming has to come before the look at the last character; otherwise the trailing blank
    // would hide the separator and it would be doubled.
    QTest::newRow("blanks trimmed, separator not doubled") << " /opt/quennet/ "
                                                           << "/opt/quennet/Ostrel.ini";
    QTest::newRow("inner blanks kept") << "/opt/my radio"
                                       << "/opt/my radio/Ostrel.ini";
}

void TestIniFile::pathRule()
{
    QFETCH(QString, directory);
    QFETCH(QString, expected);

    QCOMPARE(clsIniFile(m_profile, directory).iniPath(), expected);
}

void TestIniFile::programDirectory()
{
    const QString directory = QCoreApplication::applicationDirPath();
    QCOMPARE(platform::programDirectory(), directory);
    // Without a folder argument the object falls back on the program's own directory.
    QCOMPARE(clsIniFile(m_profile).iniPath(), directory + QStringLiteral("/Ostrel.ini"));
}

// Creates a QCoreApplication without a GUI, which applicationDirPath needs. The moc include must
// stay, since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
