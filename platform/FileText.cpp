// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileText.h"

#include <QString>
#include <QStringDecoder>
#include <QtEndian>

namespace platform {

namespace {

// Turns a settings file's bytes into UTF-8 text plus the encoding to restore, and turns edited
// text back into bytes. Decoding looks at byte order marks first, then at UTF-8 validity, and
// falls back to Windows-1252 only for unmarked bytes. Both directions go through UTF-16 for the
// two encodings that are not UTF-8, and give nothing rather than substitute a character.
const QByteArray kUtf8Mark("\xEF\xBB\xBF");
const QByteArray kUtf16LEMark("\xFF\xFE");

// Windows-1252 from 0x80 to 0x9F; 0 where the code page assigns nothing.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isMarkedUtf32(const QByteArray& bytes)
{
    // The explicit length 4 matters: measured as C strings, the first mark would shrink to
    // UTF-16LE's and the second to an empty one, which every file starts with.
    return bytes.startsWith(QByteArray("\xFF\xFE\0\0", 4)) ||
           bytes.startsWith(QByteArray("\0\0\xFE\xFF", 4));
}

// Strict UTF-8 to UTF-16; nothing when the text is not valid. A leading U+FEFF is kept.
std::optional<QString> fromUtf8(const QByteArray& text)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString result = decoder.decode(text);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

std::optional<FileText> fromUtf16LE(const QByteArray& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
    // Surrogates must come in high-low pairs, since toUtf8 would replace a lone one and the file
    // could not be written back as it was.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return std::nullopt;
    }
    // The UTF-8 mark stands in for the UTF-16 mark that decode cut off; encode refuses UTF-16LE
    // text without it.
    return FileText{kUtf8Mark + text.toUtf8(), FileText::Encoding::Utf16LE};
}

FileText fromWindows1252(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Byte 0x80 becomes U+20AC, while 0x81 has a 0 in the table and stays U+0081.
        const char16_t high = b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : 0;
        text[i] = QChar(high ? high : char16_t(b));
    }
    return {text.toUtf8(), FileText::Encoding::Windows1252};
}

std::optional<QByteArray> toWindows1252(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // -1 means no byte found yet. U+20AC then matches entry 0 and gives 0x80; U+0080 matches
        // nothing, because that byte is taken. Characters above U+FFFF fail too, as neither
        // surrogate has a byte.
        int b = u < 0x80 || (u >= 0xA0 && u <= 0xFF) ? u : -1;
        for (int high = 0; high < 32 && b < 0; ++high) {
            const char16_t assigned = kWindows1252High[high];
            if (assigned ? assigned == u : u == 0x80 + high)
                b = 0x80 + high;
        }
        if (b < 0)
            return std::nullopt;
        bytes[i] = char(b);
    }
    return bytes;
}

} // namespace

bool isValidUtf8(const QByteArray& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, so two-byte sequences need no range check
        // later. Length 0 also covers a stray continuation byte.
        const int length = c >= 0xC2 && c <= 0xDF   ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 0;
        if (length == 0 || i + length > n)
            return false;
        // Keeps the lead byte's payload bits. For E2 82 AC: 0x2, then 0x82, then 0x20AC.
        char32_t code = c & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

std::optional<FileText> FileText::decode(const QByteArray& bytes)
{
    // Must come before the UTF-16LE test, because the UTF-32LE mark begins with the same FF FE.
    if (isMarkedUtf32(bytes) || bytes.startsWith("\xFE\xFF"))
        return std::nullopt;
    if (bytes.startsWith(kUtf16LEMark))
        return fromUtf16LE(bytes.mid(kUtf16LEMark.size()));
    if (bytes.startsWith(kUtf8Mark))
        return isValidUtf8(bytes) ? std::optional<FileText>(FileText{bytes, Encoding::Utf8})
                                  : std::nullopt;
    return isValidUtf8(bytes) ? FileText{bytes, Encoding::Utf8} : fromWindows1252(bytes);
}

std::optional<QByteArray> FileText::encode(const QByteArray& text) const
{
    switch (encoding) {
    case Encoding::Utf8:
        return text;
    case Encoding::Utf16LE: {
        const auto chars =
            text.startsWith(kUtf8Mark) ? fromUtf8(text.mid(kUtf8Mark.size())) : std::nullopt;
        if (!chars)
            return std::nullopt;
        QByteArray bytes = kUtf16LEMark;
        // Each UTF-16 unit takes two bytes after the two-byte mark, so three units give 8 bytes.
        bytes.resize(kUtf16LEMark.size() + 2 * chars->size());
        for (qsizetype i = 0; i < chars->size(); ++i)
            qToLittleEndian<quint16>((*chars)[i].unicode(),
                                     bytes.data() + kUtf16LEMark.size() + 2 * i);
        return bytes;
    }
    case Encoding::Windows1252:
        if (const auto chars = fromUtf8(text))
            return toWindows1252(*chars);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace platform
