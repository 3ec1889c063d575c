// Arbitrary file contents under the profile reader and writer, as UTF-8, Windows-1252 or
// UTF-16LE text. Nothing crashes; a write into a section that the file already has succeeds;
// a write that succeeds reads back, keeps the file's encoding and leaves every other key
// reading as before; a write that fails leaves the file as it was.
//
// The same write and a read are then done again with one of the system's file calls on the
// folder failing, picked by the input. Then a write either has the effect it has without
// failures or none at all, leaves no other file behind, and a read gives the stored value or
// the default.
#include "platform/FileText.h"
#include "platform/IniProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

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

// The failures to inject into calls on the folder and the files in it.
struct Failures
{
    bool armed = false;
    int failAt = 0;           // the n-th call fails (from 1; 0: none)
    int error = EIO;          // with this errno
    int calls = 0;
    std::set<int> descriptors; // open on files in the folder
    std::string folder;
};

Failures& failures()
{
    static Failures f;
    return f;
}

bool inFolder(const char* path)
{
    const std::string& dir = failures().folder;
    return path && !dir.empty() && std::strncmp(path, dir.c_str(), dir.size()) == 0;
}

// True when this call is to fail; errno is then set.
bool failHere(bool inScope)
{
    Failures& f = failures();
    if (!f.armed || !inScope)
        return false;
    if (++f.calls == f.failAt) {
        errno = f.error;
        return true;
    }
    return false;
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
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

namespace {

// open and open64 are one call to the profile: Qt opens with one, the save with the other.
int openCounted(const char* name, const char* path, int flags, mode_t mode)
{
    using Open = int (*)(const char*, int, ...);
    static const Open open64Next = real<Open>("open64");
    static const Open openNext = real<Open>("open");
    if (failHere(inFolder(path)))
        return -1;
    const int fd = (std::strcmp(name, "open") == 0 ? openNext : open64Next)(path, flags, mode);
    if (fd >= 0 && inFolder(path))
        failures().descriptors.insert(fd);
    else if (fd >= 0)
        failures().descriptors.erase(fd);
    return fd;
}

mode_t modeArgument(int flags, va_list args)
{
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
        return mode_t(va_arg(args, int));
    return 0;
}

} // namespace

extern "C" int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openCounted("open64", path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openCounted("open", path, flags, mode);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    if (failHere(failures().descriptors.count(fd) > 0))
        return -1;
    return next(fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (failHere(failures().descriptors.count(fd) > 0))
        return -1;
    return next(fd, buffer, count);
}

extern "C" int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    if (failHere(failures().descriptors.count(fd) > 0))
        return -1;
    return next(fd);
}

extern "C" int link(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("link");
    if (failHere(inFolder(to)))
        return -1;
    return next(from, to);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (failHere(inFolder(to)))
        return -1;
    return next(fromDir, from, toDir, to, flags);
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (failHere(inFolder(to)))
        return -1;
    return next(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned flags)
{
    static const auto next =
        real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (failHere(inFolder(to)))
        return -1;
    return next(fromDir, from, toDir, to, flags);
}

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
    Failures& f = failures();
    f.folder = QFile::encodeName(folder().path()).toStdString();
    f.failAt = int(plan % 32);
    f.error = errors[(plan >> 5) % 4];
    f.calls = 0;
    f.armed = true;
    const bool writtenNow = profile.WriteString(filePath(), section, key, value);
    f.armed = false;
    if ((writtenNow && (!written || fileBytes() != after)) || (!writtenNow && fileBytes() != input))
        std::abort();
    if (QDir(folder().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) !=
        QStringList{QStringLiteral("Ostrel.ini")})
        std::abort();

    const QString stored = profile.ReadString(filePath(), section, key, Missing, 1 << 24);
    f.calls = 0;
    f.armed = true;
    const QString read = profile.ReadString(filePath(), section, key, Missing, 1 << 24);
    f.armed = false;
    if (read != stored && read != Missing)
        std::abort();
    return 0;
}
