// SPDX-License-Identifier: GPL-3.0-or-later
#include "HexCodec.h"

#include "CivText.h"

#include <array>

namespace protocol {

namespace {

constexpr char16_t kBlank = u' ';

bool isSkippedInPair(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

quint8 pairValue(char16_t first, char16_t second)
{
    const char16_t pair[2] = {first, second};
    int i = 0;
    while (i < 2 && isSkippedInPair(pair[i]))
        ++i;
    int value = 0;
    for (; i < 2; ++i) {
        const int digit = hexDigitValue(pair[i]);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return quint8(value);
}

// Two digits per byte, looked up rather than formatted: the log converts every byte received.
constexpr std::array<char16_t, 512> makeDigitTable()
{
    constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::array<char16_t, 512> table{};
    for (int b = 0; b < 256; ++b) {
        table[2 * b] = digits[b >> 4];
        table[2 * b + 1] = digits[b & 0xF];
    }
    return table;
}

constexpr auto kDigitTable = makeDigitTable();

} // namespace

QByteArray hexToBytes(QStringView text)
{
    const QStringView digits = trimBlanks(text);
    const qsizetype length = digits.size();
    if (length == 0)
        return {};

    QByteArray bytes((length + 1) / 2, Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* chars = digits.utf16();
    qsizetype i = 0;
    if (length % 2 != 0) {
        // An odd text reads as if a "0" stood in front of it.
        *out++ = char(pairValue(u'0', chars[0]));
        i = 1;
    }
    for (; i < length; i += 2)
        *out++ = char(pairValue(chars[i], chars[i + 1]));
    return bytes;
}

QString bytesToHex(QByteArray bytes, bool spaced)
{
    if (bytes.isEmpty())
        bytes = QByteArray(1, '\0');

    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    const qsizetype count = bytes.size();

    qsizetype length = 2 * count;
    if (spaced)
        length += count + bytes.count(char(0xFD)); // one blank each, CR LF after FD

    QString text(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    const char16_t* const end = out + length;
    for (qsizetype i = 0; i < count; ++i) {
        const quint8 b = data[i];
        // The count above and this loop must agree; a slip between them ends here, cleanly,
        // instead of writing past the text.
        if (end - out < (spaced ? (b == 0xFD ? 4 : 3) : 2))
            qFatal("bytesToHex: more text than was counted");
        *out++ = kDigitTable[2 * b];
        *out++ = kDigitTable[2 * b + 1];
        if (spaced) {
            if (b == 0xFD) {
                *out++ = u'\r';
                *out++ = u'\n';
            } else {
                *out++ = kBlank;
            }
        }
    }
    if (out != end)
        qFatal("bytesToHex: less text than was counted");
    return text;
}

} // namespace protocol
