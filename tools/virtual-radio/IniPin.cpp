// SPDX-License-Identifier: GPL-3.0-or-later
#include "IniPin.h"

#include "platform/files/FileText.h"

#include <QFile>

#include <cerrno>

namespace radio {

namespace {

// Reads and changes single values in INI text while leaving the rest of its content as it was. The
// text is cut into lines that each keep their own ending, locate finds section and key by line
// index, and the lines are joined again, so an unchanged text comes back byte for byte.
// editIniFile puts a file around such an edit: it decodes the bytes, hands the text to the
// caller's function, encodes the result and replaces the file.
struct Line
{
    QByteArray content; // without its line ending
    QByteArray ending;  // "\r\n", "\n" or empty for a last line without one
};

QList<Line> splitLines(const QByteArray& text)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf('\n', start);
        if (newline < 0) {
            lines.append({text.mid(start), {}});
            break;
        }
        // When the newline is the line's first byte, the byte before it is not part of this line,
        // or not in the text at all, so it is not looked at.
        const bool crlf = newline > start && text[newline - 1] == '\r';
        const qsizetype end = crlf ? newline - 1 : newline;
        lines.append({text.mid(start, end - start), crlf ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

// The trimmed name inside [ ], or nothing when the line is not a section header.
std::optional<QByteArray> sectionName(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isEntry(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    return !trimmed.isEmpty() && !trimmed.startsWith(';');
}

std::optional<QByteArray> entryKey(const QByteArray& line)
{
    if (!isEntry(line))
        return std::nullopt;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    return line.left(equals).trimmed();
}

// Where a key is, or would go, in a file's lines.
struct Location
{
    qsizetype header = -1;    // the section's header line, -1 when there is none
    qsizetype found = -1;     // the key's line, -1 when there is none
    qsizetype lastEntry = -1; // the section's last entry before the key, or its header
};

// Takes the first matching section and stops at the next header, whatever its name. For the lines
// [A], x=1, an empty line and [B], looking for y in A gives header 0, found -1 and lastEntry 1, so
// a new key goes above the empty line.
Location locate(const QList<Line>& lines, const QByteArray& section, const QByteArray& key)
{
    Location at;
    for (qsizetype i = 0; i < lines.size() && at.header < 0; ++i) {
        if (const auto name = sectionName(lines[i].content); name && sameName(*name, section))
            at.header = i;
    }
    if (at.header < 0)
        return at;
    at.lastEntry = at.header;
    for (qsizetype i = at.header + 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i].content;
        if (sectionName(line))
            break;
        if (const auto name = entryKey(line); name && sameName(*name, key)) {
            at.found = i;
            break;
        }
        // Lines without "=" count too; blank and ";" lines do not, so a comment that ends the
        // section stays below a new key.
        if (isEntry(line))
            at.lastEntry = i;
    }
    return at;
}

// New lines after line `index` end as it does. Where it has no line ending (the last line),
// it gets the one the lines before it have, CR LF if none has one, and the last new line none.
void insertAfter(QList<Line>& lines, qsizetype index, const QList<QByteArray>& contents)
{
    QByteArray ending = lines[index].ending;
    const bool last = ending.isEmpty();
    if (last) {
        ending = "\r\n";
        for (qsizetype i = index - 1; i >= 0; --i) {
            if (!lines[i].ending.isEmpty()) {
                ending = lines[i].ending;
                break;
            }
        }
        lines[index].ending = ending;
    }
    for (qsizetype k = 0; k < contents.size(); ++k) {
        const bool end = last && k + 1 == contents.size();
        lines.insert(index + 1 + k, {contents[k], end ? QByteArray() : ending});
    }
}

QByteArray joinLines(const QList<Line>& lines)
{
    QByteArray text;
    for (const Line& line : lines)
        text.append(line.content).append(line.ending);
    return text;
}

} // namespace

std::optional<QByteArray> iniValue(const QByteArray& text, const QByteArray& section,
                                   const QByteArray& key)
{
    const QList<Line> lines = splitLines(text);
    const Location at = locate(lines, section, key);
    if (at.found < 0)
        return std::nullopt;
    // found is set only for a line with "=", so indexOf cannot return -1 here. Blanks after the
    // sign stay in the value.
    const QByteArray& line = lines[at.found].content;
    return line.mid(line.indexOf('=') + 1);
}

QByteArray withIniValue(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                        const std::optional<QByteArray>& value)
{
    QList<Line> lines = splitLines(text);
    const Location at = locate(lines, section, key);
    if (!value) {
        if (at.found >= 0)
            lines.removeAt(at.found);
        return joinLines(lines);
    }
    const QByteArray entry = key + '=' + *value;
    if (at.found >= 0) {
        // Keep the key as the file spells it.
        QByteArray& line = lines[at.found].content;
        line = line.left(line.indexOf('=') + 1) + *value;
    } else if (at.header >= 0) {
        insertAfter(lines, at.lastEntry, {entry});
    } else if (!lines.isEmpty()) {
        insertAfter(lines, lines.size() - 1, {'[' + section + ']', entry});
    } else {
        lines = {{'[' + section + ']', "\r\n"}, {entry, "\r\n"}};
    }
    return joinLines(lines);
}

QString editIniFile(const QString& path, const std::function<QByteArray(const QByteArray&)>& edit,
                    platform::FileCalls& calls)
{
    QByteArray bytes;
    QFile in(path);
    const bool exists = in.exists();
    if (exists) {
        if (!in.open(QIODevice::ReadOnly))
            return in.errorString();
        bytes = in.readAll();
        // readAll has no failure result of its own; without this check a text cut short would be
        // edited and written back.
        if (in.error() != QFileDevice::NoError)
            return in.errorString();
        in.close();
    }
    const auto file = platform::FileText::decode(bytes);
    if (!file)
        return QStringLiteral("not UTF-8, UTF-16LE with its byte order mark or Windows-1252; "
                              "left as it is");
    // The edit sees the lines without a byte order mark in front of the first.
    static const QByteArray mark("\xEF\xBB\xBF");
    // With the mark left on, a header in the first line would not start with "[" and its section
    // would not be found.
    const bool marked = file->utf8.startsWith(mark);
    const QByteArray text = marked ? file->utf8.mid(mark.size()) : file->utf8;
    const QByteArray updated = edit(text);
    // A missing file does not stop here: it goes on to be written even when the edit returns an
    // empty text.
    if (updated == text && exists)
        return {};
    const auto out = file->encode(marked ? mark + updated : updated);
    if (!out)
        return QStringLiteral("the file's encoding has no place for the text; left as it is");
    if (!platform::replaceFile(path, *out, calls))
        return qt_error_string(errno);
    return {};
}

} // namespace radio
