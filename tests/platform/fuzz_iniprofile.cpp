// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary file contents under the profile reader and writer, as UTF-8, Windows-1252 or
// UTF-16LE text. Nothing crashes; a write into a section that the file already has succeeds;
// a write that succeeds reads back, keeps the file's encoding and leaves every other key
// reading as before; a write that fails leaves the file as it was.
//
// The same write and a read are then done again with one of the profile's file calls
// failing, picked by the input. Then a write either has the effect it has without
// failures or none at all, leaves no other file behind, and a read gives the stored value or
// the default.
#include "platform/FileText.h"
#include "platform/IniProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

const QString Missing = QStringLiteral("\x01missing");

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString filePath()
{
    static const QString path = folder().filePath(QStringLiteral("Ostrel.ini"));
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

// The profile's file calls, of which the n-th fails with an error when armed. Syncing to
// disk tells nothing about the text and would make each run wait for the disk, so an fsync
// that does not fail does nothing.
class FaultyCalls : public platform::FileCalls
{
public:
    // The n-th call from now fails (from 1; 0: none).
    void arm(int failAt, int error)
    {
        m_armed = true;
        m_failAt = failAt;
        m_error = error;
        m_calls = 0;
    }
    void disarm() { m_armed = false; }

    int open(const char* path, int flags, mode_t mode) override
    {
        return fails() ? -1 : FileCalls::open(path, flags, mode);
    }
    ssize_t read(int fd, void* data, size_t size) override
    {
        return fails() ? -1 : FileCalls::read(fd, data, size);
    }
    ssize_t write(int fd, const void* data, size_t size) override
    {
        return fails() ? -1 : FileCalls::write(fd, data, size);
    }
    int fchmod(int fd, mode_t mode) override { return fails() ? -1 : FileCalls::fchmod(fd, mode); }
    int fsync(int) override { return fails() ? -1 : 0; }
    int close(int fd) override
    {
        // A close that fails has closed the file all the same.
        const int result = FileCalls::close(fd);
        return fails() ? -1 : result;
    }
    int rename(const char* from, const char* to) override
    {
        return fails() ? -1 : FileCalls::rename(from, to);
    }
    int unlink(const char* path) override { return fails() ? -1 : FileCalls::unlink(path); }

private:
    // True when this call is to fail; errno is then set.
    bool fails()
    {
        if (!m_armed || ++m_calls != m_failAt)
            return false;
        errno = m_error;
        return true;
    }

    bool m_armed = false;
    int m_failAt = 0;
    int m_error = EIO;
    int m_calls = 0;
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

    static FaultyCalls calls;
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
    } else {
        // UTF-16LE stays UTF-16LE; UTF-8 may turn out to be Windows-1252 or back only where
        // that reads the same.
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
    }

    // Again, with failures.
    const QByteArray after = fileBytes();
    {
        QFile file(filePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            std::abort();
    }
    static const int errors[] = {EIO, ENOSPC, EDQUOT, EACCES};
    const unsigned plan = size > 2 ? data[size - 2] : 0;
    calls.arm(int(plan % 32), errors[(plan >> 5) % 4]);
    const bool writtenNow = profile.WriteString(filePath(), section, key, value);
    calls.disarm();
    if ((writtenNow && (!written || fileBytes() != after)) || (!writtenNow && fileBytes() != input))
        std::abort();
    if (QDir(folder().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) !=
        QStringList{QStringLiteral("Ostrel.ini")})
        std::abort();

    const QString stored = profile.ReadString(filePath(), section, key, Missing, 1 << 24);
    calls.arm(int(plan % 32), errors[(plan >> 5) % 4]);
    const QString read = profile.ReadString(filePath(), section, key, Missing, 1 << 24);
    calls.disarm();
    if (read != stored && read != Missing)
        std::abort();
    return 0;
}
