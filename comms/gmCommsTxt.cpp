// SPDX-License-Identifier: GPL-3.0-or-later
#include "gmCommsTxt.h"

#include "platform/TextBox.h"
#include "protocol/CivText.h"
#include "ui/gmOstrelGlobal.h"

#include <array>

namespace gmCommsTxt {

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
        const int digit = protocol::hexDigitValue(pair[i]);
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

QByteArray HexToBytes(QString text)
{
    const QStringView digits = protocol::trimBlanks(text);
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

QString BytesToHex(QByteArray bytes, bool spaced)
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
    for (qsizetype i = 0; i < count; ++i) {
        const quint8 b = data[i];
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
    return text;
}

} // namespace gmCommsTxt

namespace gmCommsTxt {

namespace {

constexpr qsizetype kLogCap = 65536;
// What a cut leaves room for, so that the next appends do not cut again at once.
constexpr qsizetype kLogKeep = kLogCap - 1000;

// Taking the last N characters with a negative N is the one thing the steps can fail on;
// this is how the string operation describes that failure.
const char kNegativeCountFailure[] = "Invalid procedure call or argument";

} // namespace

void AppendText(platform::TextBox& box, QString text)
{
    if (!box.isVisible())
        return;

    // An operator reading or copying older lines keeps that place; otherwise the log follows.
    const bool keepPlace = box.holdsPlace();
    qsizetype length = box.textLength();
    if (text.size() + length > kLogCap) {
        const qsizetype keep = kLogKeep - text.size();
        if (keep < 0)
            gmOstrelGlobal::ShowMessage(QString::fromLatin1(kNegativeCountFailure));
        else
            box.keepLast(keep);
        length = box.textLength();
    }
    if (keepPlace) {
        box.appendKeepingPlace(text);
        return;
    }
    box.setCursorPosition(length);
    box.insertText(text);
    box.setCursorPosition(box.textLength());
    box.ensureCursorVisible();
}

} // namespace gmCommsTxt
