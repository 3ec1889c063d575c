// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

/// CI-V bytes as the operator reads and types them: written once here for the codec, the
/// key filter, the address boxes and the settings file.
namespace protocol {

/// The addresses used until the settings file gives others: the radio's and the computer's.
inline constexpr quint8 kDefaultRadioAddress = 0x52;
inline constexpr quint8 kDefaultControllerAddress = 0xE0;

/// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

constexpr bool isHexDigit(QChar c)
{
    return hexDigitValue(c.unicode()) >= 0;
}

/// The text without its leading and trailing blanks (code 32 only: tabs and other white
/// space stay).
inline QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin);
}

/// An address as its box and the settings file show it: upper-case hex, no leading zero.
inline QString addressText(quint8 address)
{
    return QString::number(address, 16).toUpper();
}

} // namespace protocol
