#include "platform/IniProfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <climits>
#include <cstring>
#include <optional>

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

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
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

// Where `key` of the first `section` sits among the lines of `text`, with the lines
// classified as SimpleIni reads them.
struct Layout
{
    qsizetype start = 0;       // after a UTF-8 byte order mark
    qsizetype stop = 0;        // SimpleIni stops at the first NUL
    qsizetype anchor = -1;     // end of the line that a new key follows
    qsizetype lastEnd = -1;    // end of the last line
    qsizetype valueStart = -1; // the key's value, where the section holds the key
    qsizetype valueEnd = -1;
    qsizetype sectionEnd = -1; // start of the header that ends the first section
};

Layout layout(const QByteArray& text, const QByteArray& section, const QByteArray& key)
{
    Layout at;
    at.start = text.startsWith(SI_UTF8_SIGNATURE) ? 3 : 0;
    at.stop = text.indexOf('\0');
    if (at.stop < 0)
        at.stop = text.size();
    at.sectionEnd = at.stop;

    enum
    {
        Before,
        Inside
    } place = Before;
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
            if (place == Inside) {
                at.sectionEnd = lineStart;
                return at;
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
            if (place == Before &&
                sameName(trimBlanks(text.mid(p, close - p)).constData(), section.constData())) {
                place = Inside;
                at.anchor = end;
            }
            continue;
        }
        const qsizetype equals = find(text, '=', p, end);
        if (place != Inside || text[p] == ';' || equals <= p)
            continue;
        at.anchor = end;
        if (at.valueStart < 0 &&
            sameName(trimBlanks(text.mid(p, equals - p)).constData(), key.constData())) {
            at.valueStart = equals + 1;
            while (at.valueStart < end && isBlank(text[at.valueStart]))
                ++at.valueStart;
            at.valueEnd = end;
        }
    }
    return at;
}

// The stored text of `key` in the first `section` of `text` (quotes not yet removed).
std::optional<QByteArray> storedValue(const QByteArray& text, const QByteArray& section,
                                      const QByteArray& key)
{
    // SimpleIni merges a section that appears twice, and a header whose section it has seen
    // before leaves no trace of its own; so it reads no further than the first copy's end.
    Ini ini(false, /*a_bMultiKey*/ true, /*a_bMultiLine*/ false);
    if (ini.LoadData(text.constData(), size_t(layout(text, section, key).sectionEnd)) < 0)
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

// `text` with `key` of the first `section` set to `value` (already quoted). Only one line
// changes or is added.
QByteArray withValue(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                     const QByteArray& value)
{
    const Layout at = layout(text, section, key);
    if (at.valueStart >= 0)
        return QByteArray(text).replace(at.valueStart, at.valueEnd - at.valueStart, value);

    QByteArray eol = "\r\n";
    for (qsizetype i = at.start; i < at.stop; ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            eol = text[i] == '\n' ? "\n" : (i + 1 < at.stop && text[i + 1] == '\n' ? "\r\n" : "\r");
            break;
        }
    }

    const QByteArray line = key + '=' + value;
    if (at.anchor >= 0)
        return QByteArray(text).insert(at.anchor, eol + line);
    const QByteArray lines = '[' + section + ']' + eol + line;
    return at.lastEnd < 0 ? QByteArray(text).insert(at.start, lines + eol)
                          : QByteArray(text).insert(at.lastEnd, eol + lines);
}

// The whole file; an empty array for a missing file; nothing when the file cannot be read.
std::optional<QByteArray> fileText(const QString& path, bool missingIsEmpty)
{
    if (missingIsEmpty && !QFileInfo::exists(path))
        return QByteArray();
    // A pipe or a device would block the read or never end it.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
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

QString IniProfile::ReadString(const QString& file, const QString& section, const QString& key,
                               const QString& defaultValue, int capacity) const
{
    QString result = defaultValue;
    const QByteArray sectionText = sectionName(section);
    const QByteArray keyText = keyName(key);
    if (!sectionText.isEmpty() && !keyText.isEmpty()) {
        if (const auto text = fileText(file, false)) {
            if (const auto value = storedValue(*text, sectionText, keyText))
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
    const auto old = fileText(file, true);
    if (!old)
        return false;

    const QByteArray text = withValue(*old, sectionText, keyText, quotedIfNeeded(valueText));
    // SimpleIni has the last word: a file in which it would not read the value back is not
    // written (a stray "[" alone on the last line would swallow a new section's header).
    const auto check = storedValue(text, sectionText, keyText);
    if (!check || unquoted(*check) != valueText)
        return false;

    QSaveFile out(file);
    out.setDirectWriteFallback(true);
    // Unbuffered: a write that fails only when the buffer is flushed (a full disk) would not
    // stop commit(), which would then put an empty file in place of the old one.
    return out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && out.write(text) == text.size() &&
           out.commit();
}

} // namespace platform
