// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/profile/IniProfile.h"

#include "platform/FileCalls.h"
#include "platform/files/FileText.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Narrow characters only, no conversion library; Debian's header keeps the template
// definitions behind SI_IMPLEMENTATION (upstream's header ignores it).
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace {

// Our own comparison type, so that the change to comment lines below applies to this file's
// instance of SimpleIni only. ASCII letters compare without regard to case.
struct NoCase : SI_GenericNoCase<char>
{
};
using Ini = CSimpleIniTempl<char, NoCase, SI_ConvertA<char>>;

} // namespace

// SimpleIni also takes "#" for a comment; the Windows profile functions do not.
template <> inline bool Ini::IsComment(char ch) const
{
    return ch == ';';
}

// The Windows profile functions also trim vertical tabs and form feeds around names and values.
template <> inline bool Ini::IsSpace(char ch) const
{
    return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f' || ch == '\r' || ch == '\n';
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// ASCII letters only, as SimpleIni compares names.
QByteArray lowerCase(QByteArray text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

QByteArray trimBlanks(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

bool holdsLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

bool sameName(const char* a, const char* b)
{
    const NoCase less;
    return !less(a, b) && !less(b, a);
}

// The position of `c` in [from, to) of `text`, or -1.
qsizetype find(const QByteArray& text, char c, qsizetype from, qsizetype to)
{
    const void* at = std::memchr(text.constData() + from, c, size_t(to - from));
    return at ? static_cast<const char*>(at) - text.constData() : -1;
}

// The caller's names as the file holds them, or empty when no line of the file can hold them.
QByteArray sectionName(const QString& section)
{
    const QByteArray name = trimBlanks(section.toUtf8());
    return holdsLineBreak(name) || name.contains(']') ? QByteArray() : name;
}

QByteArray keyName(const QString& key)
{
    const QByteArray name = trimBlanks(key.toUtf8());
    if (name.isEmpty() || holdsLineBreak(name) || name.contains('=') || name[0] == ';' ||
        name[0] == '[')
        return {};
    return name;
}

bool isQuoted(const QByteArray& value)
{
    return value.size() >= 2 && value.front() == value.back() &&
           (value.front() == '"' || value.front() == '\'');
}

QByteArray unquoted(const QByteArray& value)
{
    return isQuoted(value) ? value.mid(1, value.size() - 2) : value;
}

// The value as written to the file, so that it reads back as `value`.
QByteArray quotedIfNeeded(const QByteArray& value)
{
    const bool needed =
        !value.isEmpty() && (isBlank(value.front()) || isBlank(value.back()) || isQuoted(value));
    return needed ? '"' + value + '"' : value;
}

// The lines of `text` classified as SimpleIni reads them: where each section's first copy
// lies, and where the first copy of each of its keys has its value. Names are kept in ASCII
// lower case.
struct Index
{
    struct Section
    {
        qsizetype anchor = -1; // end of the line that a new key follows
        qsizetype end = -1;    // start of the header that ends the first copy
        QHash<QByteArray, std::pair<qsizetype, qsizetype>> values; // value start, line end
    };

    qsizetype start = 0;    // after a UTF-8 byte order mark
    qsizetype stop = 0;     // SimpleIni stops at the first NUL
    qsizetype lastEnd = -1; // end of the last line
    QHash<QByteArray, Section> sections;

    const Section* section(const QByteArray& name) const
    {
        const auto found = sections.constFind(lowerCase(name));
        return found == sections.cend() ? nullptr : &*found;
    }
};

Index indexOf(const QByteArray& text)
{
    Index at;
    at.start = text.startsWith(SI_UTF8_SIGNATURE) ? 3 : 0;
    at.stop = text.indexOf('\0');
    if (at.stop < 0)
        at.stop = text.size();

    // The first copy of a section that the lines are in. Sections are only added at a header,
    // after this has let go of the last one, so no rehash moves it while it is held.
    Index::Section* inside = nullptr;
    bool bracketOpen = false; // after a "[" alone, SimpleIni takes the next line for the name
    for (qsizetype pos = at.start; pos < at.stop;) {
        const qsizetype lineStart = pos;
        qsizetype end = pos;
        while (end < at.stop && text[end] != '\r' && text[end] != '\n')
            ++end;
        qsizetype p = pos;
        while (p < end && isBlank(text[p]))
            ++p;
        pos = end;
        if (pos < at.stop)
            pos += (text[pos] == '\r' && pos + 1 < at.stop && text[pos + 1] == '\n') ? 2 : 1;
        at.lastEnd = end;
        if (p == end)
            continue;

        if (bracketOpen || text[p] == '[') {
            // Even a header without "]" ends the section: SimpleIni then puts the keys that
            // follow in a section whose name holds a line break.
            if (inside) {
                inside->end = lineStart;
                inside = nullptr;
            }
            if (!bracketOpen) {
                ++p;
                while (p < end && isBlank(text[p]))
                    ++p;
                bracketOpen = p == end;
                if (bracketOpen)
                    continue;
            }
            bracketOpen = false;
            const qsizetype close = find(text, ']', p, end);
            if (close < 0)
                continue;
            // SimpleIni merges a later copy of a section into the first; its keys are not
            // read, so they are not indexed.
            const QByteArray name = lowerCase(trimBlanks(text.mid(p, close - p)));
            if (!at.sections.contains(name)) {
                inside = &at.sections[name];
                inside->anchor = end;
                inside->end = at.stop;
            }
            continue;
        }
        const qsizetype equals = find(text, '=', p, end);
        if (!inside || text[p] == ';' || equals <= p)
            continue;
        inside->anchor = end;
        qsizetype valueStart = equals + 1;
        while (valueStart < end && isBlank(text[valueStart]))
            ++valueStart;
        const QByteArray name = lowerCase(trimBlanks(text.mid(p, equals - p)));
        if (!inside->values.contains(name))
            inside->values.insert(name, {valueStart, end});
    }
    return at;
}

// The stored text of `key` in the first `section` of `text` (quotes not yet removed).
std::optional<QByteArray> indexedValue(const QByteArray& text, const Index& index,
                                       const QByteArray& section, const QByteArray& key)
{
    const Index::Section* in = index.section(section);
    if (!in)
        return std::nullopt;
    const auto found = in->values.constFind(lowerCase(key));
    if (found == in->values.cend())
        return std::nullopt;
    qsizetype end = found->second;
    while (end > found->first && isBlank(text[end - 1]))
        --end;
    return text.mid(found->first, end - found->first);
}

// The same as SimpleIni reads it, which has the last word on what a written file holds.
std::optional<QByteArray> storedValue(const QByteArray& text, const Index& index,
                                      const QByteArray& section, const QByteArray& key)
{
    // SimpleIni merges a section that appears twice, and a header whose section it has seen
    // before leaves no trace of its own; so it reads no further than the first copy's end.
    const Index::Section* in = index.section(section);
    Ini ini(false, /*a_bMultiKey*/ true, /*a_bMultiLine*/ false);
    if (ini.LoadData(text.constData(), size_t(in ? in->end : index.stop)) < 0)
        return std::nullopt;

    // SimpleIni keeps every copy of a key, in load order. Only keys loaded before the next
    // section header belong to the first section.
    Ini::TNamesDepend names;
    ini.GetAllSections(names);
    int first = -1;
    for (const auto& name : names) {
        if (sameName(name.pItem, section.constData()))
            first = name.nOrder;
    }
    if (first < 0)
        return std::nullopt;
    int next = INT_MAX;
    for (const auto& name : names) {
        if (name.nOrder > first && name.nOrder < next)
            next = name.nOrder;
    }

    Ini::TNamesDepend values;
    ini.GetAllValues(section.constData(), key.constData(), values);
    const char* found = nullptr;
    int order = next;
    for (const auto& value : values) {
        if (value.nOrder < order) {
            order = value.nOrder;
            found = value.pItem;
        }
    }
    return found ? std::optional<QByteArray>(found) : std::nullopt;
}

// The line break at `pos` (where a line's text ends): CR LF, LF, CR, or none at the end.
QByteArray lineBreakAt(const QByteArray& text, qsizetype pos, qsizetype stop)
{
    if (pos >= stop)
        return {};
    if (text[pos] == '\n')
        return "\n";
    if (text[pos] == '\r')
        return pos + 1 < stop && text[pos + 1] == '\n' ? "\r\n" : "\r";
    return {};
}

// The last line break before `pos`, for a last line that has none; CR LF in a file of one line.
QByteArray lineBreakBefore(const QByteArray& text, qsizetype start, qsizetype pos)
{
    for (qsizetype i = pos - 1; i >= start; --i) {
        if (text[i] == '\n')
            return i > start && text[i - 1] == '\r' ? "\r\n" : "\n";
        if (text[i] == '\r')
            return "\r";
    }
    return "\r\n";
}

// `text` with `lines` added after the line whose text ends at `end`. Every byte already there
// stays: the new lines end as that line does, and where it has no line break (the last line)
// it gets the one the lines before it have, and the last new line none.
QByteArray withLinesAfter(const QByteArray& text, const Index& at, qsizetype end,
                          const QList<QByteArray>& lines)
{
    const QByteArray lineBreak = lineBreakAt(text, end, at.stop);
    if (!lineBreak.isEmpty())
        return QByteArray(text).insert(end + lineBreak.size(), lines.join(lineBreak) + lineBreak);
    const QByteArray before = lineBreakBefore(text, at.start, end);
    return QByteArray(text).insert(end, before + lines.join(before));
}

// `text` with `key` of the first `section` set to `value` (already quoted). Only one line
// changes or is added.
QByteArray withValue(const QByteArray& text, const Index& at, const QByteArray& section,
                     const QByteArray& key, const QByteArray& value)
{
    const Index::Section* in = at.section(section);
    if (in) {
        const auto found = in->values.constFind(lowerCase(key));
        if (found != in->values.cend())
            return QByteArray(text).replace(found->first, found->second - found->first, value);
    }

    const QByteArray line = key + '=' + value;
    if (in)
        return withLinesAfter(text, at, in->anchor, {line});
    const QByteArray header = '[' + section + ']';
    if (at.lastEnd < 0) // an empty file: CR LF, as in a new one
        return QByteArray(text).insert(at.start, header + "\r\n" + line + "\r\n");
    return withLinesAfter(text, at, at.lastEnd, {header, line});
}

// What a file's identity and state look like to stat(): a file that still looks the same
// has not been written since it was read.
struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modified = 0; // nanoseconds
    qint64 changed = 0;

    bool operator==(const Stamp&) const = default;
};

qint64 nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Stamp stampFrom(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// The file's stamp; nothing when it is missing (`missing` then true) or is no regular file
// (a pipe or a device would block the read or never end it).
std::optional<Stamp> stampOf(const QString& path, bool& missing)
{
    struct stat st = {};
    missing = false;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return stampFrom(st);
}

QString fromUtf8(const QByteArray& text)
{
    // QString::fromUtf8 would drop a leading U+FEFF from the value.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(text);
}

QString cut(QString text, int capacity)
{
    const qsizetype most = qMax(capacity - 1, 0);
    if (text.size() > most) {
        text.truncate(most);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

namespace platform {

struct IniProfile::Cache
{
    QString path;
    Stamp stamp;
    std::optional<FileText> text; // nothing: an encoding that is not read
    Index index;
};

IniProfile::IniProfile(FileCalls& calls) : m_calls(calls) {}

IniProfile::~IniProfile() = default;

const IniProfile::Cache* IniProfile::load(const QString& file, bool& missing) const
{
    const auto stamp = stampOf(file, missing);
    if (!stamp)
        return nullptr;
    if (m_cache && m_cache->path == file && m_cache->stamp == *stamp)
        return m_cache.get();

    m_cache.reset();
    // Not blocking: the file may have become a pipe since it was looked at.
    const int fd =
        m_calls.open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    QByteArray bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok)
        bytes.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    while (ok) {
        const ssize_t n = m_calls.read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n >= 0;
        if (n <= 0)
            break;
        bytes.append(chunk, qsizetype(n));
    }
    m_calls.close(fd);
    if (!ok)
        return nullptr;

    auto cache = std::make_unique<Cache>();
    cache->path = file;
    cache->stamp = stampFrom(st);
    cache->text = FileText::decode(bytes);
    if (cache->text)
        cache->index = indexOf(cache->text->utf8);
    m_cache = std::move(cache);
    return m_cache.get();
}

QString IniProfile::ReadString(const QString& file, const QString& section, const QString& key,
                               const QString& defaultValue, int capacity) const
{
    QString result = defaultValue;
    const QByteArray sectionText = sectionName(section);
    const QByteArray keyText = keyName(key);
    bool missing = false;
    if (!sectionText.isEmpty() && !keyText.isEmpty()) {
        if (const Cache* loaded = load(file, missing); loaded && loaded->text) {
            if (const auto value =
                    indexedValue(loaded->text->utf8, loaded->index, sectionText, keyText))
                result = fromUtf8(unquoted(*value));
        }
    }
    return cut(result, capacity);
}

bool IniProfile::WriteString(const QString& file, const QString& section, const QString& key,
                             const QString& value)
{
    const QByteArray sectionText = sectionName(section);
    const QByteArray keyText = keyName(key);
    const QByteArray valueText = value.toUtf8();
    if (sectionText.isEmpty() || keyText.isEmpty() || holdsLineBreak(valueText))
        return false;
    bool missing = false;
    const Cache* loaded = load(file, missing);
    if (!missing && (!loaded || !loaded->text))
        return false;
    const FileText old = loaded ? *loaded->text : FileText();

    const QByteArray text = withValue(old.utf8, loaded ? loaded->index : indexOf(old.utf8),
                                      sectionText, keyText, quotedIfNeeded(valueText));
    // SimpleIni has the last word: a file in which it would not read the value back is not
    // written (a stray "[" alone on the last line would swallow a new section's header).
    const Index index = indexOf(text);
    const auto check = storedValue(text, index, sectionText, keyText);
    if (!check || unquoted(*check) != valueText ||
        indexedValue(text, index, sectionText, keyText) != check)
        return false;
    // The bytes must read back as this text: a Windows-1252 file whose one odd byte the
    // write removes could otherwise read as UTF-8, and other values with it.
    const auto bytes = old.encode(text);
    const auto reread = bytes ? FileText::decode(*bytes) : std::nullopt;
    if (!reread || reread->utf8 != text)
        return false;
    m_cache.reset();
    return replaceFile(file, *bytes, m_calls);
}

} // namespace platform
