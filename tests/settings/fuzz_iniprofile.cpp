// Arbitrary file contents under the profile reader and writer. Nothing crashes; a write into a
// section that the file already has succeeds; a write that succeeds reads back and leaves
// every other key reading as before; a write that fails leaves the file as it was.
#include "platform/IniProfile.h"

#include <QFile>
#include <QTemporaryDir>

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

QByteArray trimmed(QByteArray text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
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
        "<<<",       "\xEF\xBB\xBF", "\xC3\xA9",  "[ Command ]", " = ",     "[Other]", "\r\n\r\n",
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input =
        fileContents(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    {
        QFile file(filePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            std::abort();
    }

    QStringList sections{QStringLiteral("Command"), QStringLiteral("Ports")};
    QStringList keys{QStringLiteral("Radio"), QStringLiteral("ComPort")};
    namesIn(input, sections, keys);

    platform::IniProfile profile;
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

    const bool written = profile.WriteString(filePath(), section, key, value);
    if (!written) {
        // Only a new section may be refused (after a "[" alone on the last line).
        if (sectionPresent || fileBytes() != input)
            std::abort();
        return 0;
    }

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
