// Arbitrary file contents under the profile reader and writer, as UTF-8, Windows-1252 or
// UTF-16LE text. Nothing crashes; a write into a section that the file already has succeeds;
// a write that succeeds reads back, keeps the file's encoding and leaves every other key
// reading as before; a write that fails leaves the file as it was.
#include "platform/FileText.h"
#include "platform/IniProfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

const QString Missing = QStringLiteral("\x01missing");

QString filePath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("Ostrel.ini"));
    return path;
}

QByteArray fileBytes()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QByteArray trimmed(QByteArray text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The same name to the profile: ASCII letters without regard to case, blanks trimmed.
bool sameName(const QString& a, const QString& b)
{
    return trimmed(a.toUtf8()).toLower() == trimmed(b.toUtf8()).toLower();
}

// Adds a name that the profile can write: see IniProfile::WriteString.
void addName(QStringList& names, const QByteArray& name, bool isKey)
{
    const QString text = QString::fromUtf8(trimmed(name));
    const QByteArray bytes = trimmed(text.toUtf8());
    const bool refused =
        bytes.isEmpty() ||
        (isKey ? bytes.startsWith('[') || bytes.startsWith(';') || bytes.contains('=')
               : bytes.contains(']'));
    if (!refused && names.size() < 8 && !names.contains(text))
        names.append(text);
}

// Names the content may use: the text between "[" and "]", and before "=", on its lines.
void namesIn(const QByteArray& data, QStringList& sections, QStringList& keys)
{
    const QByteArray text = data.left(data.indexOf('\0') < 0 ? data.size() : data.indexOf('\0'));
    for (QByteArray line : text.split('\n')) {
        line = trimmed(line.split('\r').first());
        if (line.startsWith('[') && line.contains(']'))
            addName(sections, line.mid(1, line.indexOf(']') - 1), false);
        else if (!line.startsWith(';') && !line.startsWith('[') && line.indexOf('=') > 0)
            addName(keys, line.left(line.indexOf('=')), true);
    }
}

// The input as the file's contents: as it is when its first byte is even, otherwise with the
// bytes below 0x20 standing for pieces of INI text, so that the fuzzer reaches odd layouts
// of real sections and keys sooner.
QByteArray fileContents(const QByteArray& input)
{
    static const char* const pieces[32] = {
        "[Command]", "[Ports]",      "[command]", "Radio",       "ComPort", "radio",   "=",
        "\r\n",      "\n",           "\r",        "[",           "]",       ";",       "#",
        " ",         "\t",           "\"",        "'",           "x=1",     "Radio=5", "ComPort=3",
        "\v",        "\xEF\xBB\xBF", "\xC3\xA9",  "[ Command ]", " = ",     "[Other]", "\f",
        "\x80",      "\xFF",         "Ports",     "Command"};
    if (input.isEmpty() || (input[0] & 1) == 0)
        return input;
    QByteArray text;
    for (const char c : input) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32)
            text += pieces[u];
        else
            text += c;
    }
    return text;
}

// The text as a UTF-16LE file with its byte order mark: each UTF-8 character as its code
// units, each byte that is not UTF-8 as one code unit of its own value, which may be half of
// a surrogate pair, so that files that cannot be read come up as well.
QByteArray asUtf16(const QByteArray& text)
{
    QByteArray bytes("\xFF\xFE");
    const auto unit = [&](char16_t u) { bytes.append(char(u & 0xFF)).append(char(u >> 8)); };
    for (qsizetype i = 0; i < text.size();) {
        qsizetype length = 1;
        while (length < 4 && i + length < text.size() &&
               (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
            ++length;
        const QByteArray piece = text.mid(i, length);
        if (platform::isValidUtf8(piece)) {
            for (const QChar c : QString::fromUtf8(piece))
                unit(c.unicode());
            i += length;
        } else {
            unit(char16_t(0xD7C0 + static_cast<unsigned char>(text[i])));
            ++i;
        }
    }
    return bytes;
}

// Syncing to disk tells nothing about the text and would make each run wait for the disk.
class NoSyncCalls : public platform::FileCalls
{
public:
    int fsync(int) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text =
        fileContents(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const bool utf16 = size > 1 && (data[1] & 1);
    const QByteArray input = utf16 ? asUtf16(text) : text;
    {
        QFile file(filePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            std::abort();
    }

    QStringList sections{QStringLiteral("Command"), QStringLiteral("Ports")};
    QStringList keys{QStringLiteral("Radio"), QStringLiteral("ComPort")};
    namesIn(text, sections, keys);

    static NoSyncCalls calls;
    platform::IniProfile profile(calls);
    QList<QString> before;
    for (const QString& section : sections) {
        for (const QString& key : keys)
            before.append(profile.ReadString(filePath(), section, key, Missing, 1 << 24));
    }

    static const QStringList values{QStringLiteral("52"),        QString(),
                                    QStringLiteral(" padded\t"), QStringLiteral("\"quoted\""),
                                    QStringLiteral("'q'"),       QStringLiteral("a=b ; c # d [e]"),
                                    QString(300, u'x'),          QString::fromUtf8("é€")};
    const unsigned pick = size > 0 ? data[0] >> 1 : 0;
    const unsigned pickValue = size > 1 ? data[size - 1] : 0;
    const QString section = sections[qsizetype(pick % sections.size())];
    const QString key = keys[qsizetype((pick / 8) % keys.size())];
    const QString value = values[qsizetype(pickValue % values.size())];

    bool sectionPresent = false;
    for (qsizetype k = 0; k < keys.size(); ++k)
        sectionPresent =
            sectionPresent || before[sections.indexOf(section) * keys.size() + k] != Missing;

    // A Windows-1252 file may refuse names or a value that it has no characters for, and a
    // change of a value with such characters (it may have held the file's only bytes that are
    // not UTF-8, and what is left would read as UTF-8).
    using Encoding = platform::FileText::Encoding;
    const auto oldFile = platform::FileText::decode(input);
    const QString oldValue = before[sections.indexOf(section) * keys.size() + keys.indexOf(key)];
    const bool mayRefuse =
        oldFile && oldFile->encoding == Encoding::Windows1252 &&
        (!platform::FileText{{}, Encoding::Windows1252}.encode((section + key + value).toUtf8()) ||
         std::any_of(oldValue.begin(), oldValue.end(),
                     [](QChar c) { return c.unicode() >= 0x80; }));

    const bool written = profile.WriteString(filePath(), section, key, value);
    if (!written) {
        // Otherwise only a new section may be refused (after a "[" alone on the last line).
        if ((sectionPresent && !mayRefuse) || fileBytes() != input)
            std::abort();
        return 0;
    }

    // UTF-16LE stays UTF-16LE; UTF-8 may turn out to be Windows-1252 or back only where that
    // reads the same.
    const auto newFile = platform::FileText::decode(fileBytes());
    if (!oldFile || !newFile ||
        (oldFile->encoding == Encoding::Utf16LE) != (newFile->encoding == Encoding::Utf16LE))
        std::abort();
    if (profile.ReadString(filePath(), section, key, Missing, 1 << 24) != value ||
        profile.ReadString(filePath(), section, key, Missing, 255) != value.left(254))
        std::abort();
    qsizetype i = 0;
    for (const QString& s : sections) {
        for (const QString& k : keys) {
            const bool same = sameName(s, section) && sameName(k, key);
            if (!same && profile.ReadString(filePath(), s, k, Missing, 1 << 24) != before[i])
                std::abort();
            ++i;
        }
    }
    return 0;
}
