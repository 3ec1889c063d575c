// Arbitrary file contents under the profile reader and writer. Nothing crashes; a write into a
// section that the file already has succeeds; a write that succeeds reads back and leaves
// every other key reading as before; a write that fails leaves the file as it was.
//
// The same write and a read are then done again with one of the system's file calls on the
// folder failing, picked by the input. Then a write either has the effect it has without
// failures or none at all, leaves no other file behind, and a read gives the stored value or
// the default.
#include "platform/IniProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

extern "C" int open64(const char* path, int flags, ...)
{
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    if (failHere(inFolder(path)))
        return -1;
    const int fd = next(path, flags, mode);
    if (fd >= 0 && inFolder(path))
        failures().descriptors.insert(fd);
    else if (fd >= 0)
        failures().descriptors.erase(fd);
    return fd;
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
    } else {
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
