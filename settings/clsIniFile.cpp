// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/clsIniFile.h"

#include "platform/Profile.h"
#include "platform/SettingsDirectory.h"
#include "protocol/CivText.h"

namespace {

// Receive buffer of the profile reader: values are cut to capacity - 1 = 254 characters.
constexpr int kReadCapacity = 255;

const QString kControllerKey = QStringLiteral("Controller");
const QString kRadioKey = QStringLiteral("Radio");
const QString kPortSpeedKey = QStringLiteral("PortSpeed");
const QString kComPortKey = QStringLiteral("ComPort");
const QString kScanLowerFrequencyKey = QStringLiteral("ScanLowerFrequency");
const QString kScanUpperFrequencyKey = QStringLiteral("ScanUpperFrequency");
const QString kScanModeKey = QStringLiteral("ScanMode");
const QString kScanStepKey = QStringLiteral("ScanStep");

QString iniPathIn(const QString& programDirectory)
{
    QString path = programDirectory.trimmed();
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + QStringLiteral("Ostrel.ini");
}

int digitValue(QChar c, int base)
{
    const int value = protocol::hexDigitValue(c.unicode());
    return value < base ? value : -1;
}

// Hexadecimal digits in either case, as many as there are, with a value from 0 to FF.
std::optional<quint8> addressValue(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        const int digit = digitValue(c, 16);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
        if (value > 0xFF)
            return std::nullopt;
    }
    return quint8(value);
}

// A decimal number: an optional sign, digits, an optional "." and more digits, at least one
// digit in all. A fraction rounds to the nearest whole number, an exact half to the even one.
std::optional<qint16> portValue(const QString& text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    const bool negative = i < n && text[i] == u'-';
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;

    qint64 whole = 0; // saturates far above the range instead of overflowing
    int digits = 0;
    for (; i < n && digitValue(text[i], 10) >= 0; ++i, ++digits)
        whole = qMin<qint64>(whole * 10 + digitValue(text[i], 10), 1000000);
    int firstFraction = 0;    // the first digit after the point
    bool restNonZero = false; // a digit other than 0 after that one
    if (i < n && text[i] == u'.') {
        for (int place = 0; ++i < n && digitValue(text[i], 10) >= 0; ++place, ++digits) {
            if (place == 0)
                firstFraction = digitValue(text[i], 10);
            else
                restNonZero = restNonZero || text[i] != u'0';
        }
    }
    if (i != n || digits == 0)
        return std::nullopt;

    if (firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 != 0)))
        ++whole;
    const qint64 value = negative ? -whole : whole;
    if (value < -32768 || value > 32767)
        return std::nullopt;
    return qint16(value);
}

} // namespace

clsIniFile::clsIniFile(platform::Profile& profile, const QString& programDirectory)
    : m_profile(profile), mIniPath(iniPathIn(programDirectory))
{}

clsIniFile::clsIniFile(platform::Profile& profile)
    : clsIniFile(profile, platform::settingsDirectory())
{}

clsIniFile::~clsIniFile()
{
    Flush();
}

void clsIniFile::Section(const QString& section)
{
    mSection = section;
}

std::optional<quint8> clsIniFile::ControllerAddress() const
{
    return addressValue(ReadString(mSection, kControllerKey,
                                   protocol::addressText(protocol::kDefaultControllerAddress)));
}

void clsIniFile::ControllerAddress(quint8 address)
{
    WriteString(mSection, kControllerKey, protocol::addressText(address));
}

std::optional<quint8> clsIniFile::RadioAddress() const
{
    return addressValue(
        ReadString(mSection, kRadioKey, protocol::addressText(protocol::kDefaultRadioAddress)));
}

void clsIniFile::RadioAddress(quint8 address)
{
    WriteString(mSection, kRadioKey, protocol::addressText(address));
}

QString clsIniFile::PortSpeed() const
{
    return ReadString(mSection, kPortSpeedKey, QStringLiteral("9600"));
}

void clsIniFile::PortSpeed(const QString& speed)
{
    WriteString(mSection, kPortSpeedKey, speed);
}

std::optional<qint16> clsIniFile::ComPort() const
{
    return portValue(ReadString(mSection, kComPortKey, QStringLiteral("1")));
}

void clsIniFile::ComPort(qint16 port)
{
    WriteString(mSection, kComPortKey, QString::number(port));
}

QString clsIniFile::ScanLowerFrequency() const
{
    return ReadString(mSection, kScanLowerFrequencyKey, QStringLiteral("144.0"));
}

void clsIniFile::ScanLowerFrequency(const QString& value)
{
    WriteString(mSection, kScanLowerFrequencyKey, value);
}

QString clsIniFile::ScanUpperFrequency() const
{
    return ReadString(mSection, kScanUpperFrequencyKey, QStringLiteral("146.0"));
}

void clsIniFile::ScanUpperFrequency(const QString& value)
{
    WriteString(mSection, kScanUpperFrequencyKey, value);
}

QString clsIniFile::ScanMode() const
{
    return ReadString(mSection, kScanModeKey, QStringLiteral("FM"));
}

void clsIniFile::ScanMode(const QString& value)
{
    WriteString(mSection, kScanModeKey, value);
}

QString clsIniFile::ScanStep() const
{
    return ReadString(mSection, kScanStepKey, QStringLiteral("5 kHz"));
}

void clsIniFile::ScanStep(const QString& value)
{
    WriteString(mSection, kScanStepKey, value);
}

QString clsIniFile::ReadString(const QString& sSection, const QString& sKey,
                               const QString& sDefault) const
{
    // The reader returns the stored value or the default; an empty result (a key present
    // with an empty value) reads as the default.
    const QString value = m_profile.ReadString(mIniPath, sSection, sKey, sDefault, kReadCapacity);
    return value.isEmpty() ? sDefault : value;
}

void clsIniFile::WriteString(const QString& sSection, const QString& sKey, const QString& sValue)
{
    // A write that fails is not reported.
    m_profile.WriteString(mIniPath, sSection, sKey, sValue);
}

void clsIniFile::Flush()
{
    // Every write already went straight to disk.
}
