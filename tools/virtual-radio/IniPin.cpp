#include "IniPin.h"

#include <QFile>
#include <QSaveFile>

namespace radio {

namespace {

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

} // namespace

QByteArray withIniValue(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                        const QByteArray& value)
{
    QList<Line> lines = splitLines(text);
    const QByteArray ending = lines.isEmpty() || lines.first().ending.isEmpty()
                                  ? QByteArray("\r\n")
                                  : lines.first().ending;
    const QByteArray entry = key + '=' + value;

    qsizetype header = -1;
    for (qsizetype i = 0; i < lines.size() && header < 0; ++i) {
        if (const auto name = sectionName(lines[i].content); name && sameName(*name, section))
            header = i;
    }

    if (header < 0) {
        if (!lines.isEmpty() && lines.last().ending.isEmpty())
            lines.last().ending = ending;
        lines.append({'[' + section + ']', ending});
        lines.append({entry, ending});
    } else {
        qsizetype lastEntry = header;
        qsizetype found = -1;
        for (qsizetype i = header + 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i].content;
            if (sectionName(line))
                break;
            if (isEntry(line))
                lastEntry = i;
            if (const auto name = entryKey(line); name && sameName(*name, key)) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            // Keep the key as the file spells it.
            QByteArray& line = lines[found].content;
            line = line.left(line.indexOf('=') + 1) + value;
        } else {
            if (lines[lastEntry].ending.isEmpty())
                lines[lastEntry].ending = ending;
            lines.insert(lastEntry + 1, {entry, ending});
        }
    }

    QByteArray result;
    result.reserve(text.size() + entry.size() + section.size() + 8);
    for (const Line& line : lines)
        result.append(line.content).append(line.ending);
    return result;
}

QString pinIniValue(const QString& path, const QByteArray& section, const QByteArray& key,
                    const QByteArray& value)
{
    QByteArray text;
    QFile in(path);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            return in.errorString();
        text = in.readAll();
        in.close();
    }
    const QByteArray updated = withIniValue(text, section, key, value);
    if (updated == text && in.exists())
        return {};
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    out.write(updated);
    if (!out.commit())
        return out.errorString();
    return {};
}

} // namespace radio
