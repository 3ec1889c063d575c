// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary stored values under clsIniFile's readers. An address reads as a byte exactly when
// the text is one or more hexadecimal digits worth at most FF; the port as a number exactly
// when the text is a decimal number (sign, digits, point, digits) that rounds into 16 bits;
// what is written reads back; an empty value reads as the default.
#include "platform/Profile.h"
#include "settings/clsIniFile.h"

#include <QMap>
#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// The section "Command" of one file, in memory, cut to the reader's capacity.
class MemoryProfile : public platform::Profile
{
public:
    QString ReadString(const QString&, const QString& section, const QString& key,
                       const QString& defaultValue, int capacity) const override
    {
        if (section != QLatin1String("Command") || !values.contains(key))
            return defaultValue;
        return values.value(key).left(capacity - 1);
    }
    bool WriteString(const QString&, const QString& section, const QString& key,
                     const QString& value) override
    {
        if (section == QLatin1String("Command"))
            values.insert(key, value);
        return true;
    }

    QMap<QString, QString> values;
};

// What the text says as an address, told in another way than the reader: strip leading
// zeros, then at most two digits remain.
std::optional<quint8> expectedAddress(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("\\A[0-9A-Fa-f]+\\z"));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    QString digits = text;
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    if (digits.size() > 2)
        return std::nullopt;
    return quint8(digits.toUInt(nullptr, 16));
}

// The port as a decimal number, rounded half to even; nothing when it is no such number
// or falls outside 16 bits.
std::optional<qint16> expectedPort(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    QString whole;
    QString fraction;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        whole += text[i++];
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            fraction += text[i++];
    }
    if (i != text.size() || whole.size() + fraction.size() == 0)
        return std::nullopt;
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    if (whole.size() > 6)
        return std::nullopt;
    long value = whole.isEmpty() ? 0 : whole.toLong();
    const QString rest = fraction.mid(1);
    static const QRegularExpression nonZero(QStringLiteral("[1-9]"));
    const bool above = rest.contains(nonZero);
    const int first = fraction.isEmpty() ? 0 : fraction[0].digitValue();
    if (first > 5 || (first == 5 && (above || value % 2 == 1)))
        ++value;
    if (negative)
        value = -value;
    if (value < -32768 || value > 32767)
        return std::nullopt;
    return qint16(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is the stored text of the keys, one after another, separated by NUL bytes.
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    const auto field = [&fields](qsizetype i) {
        return i < fields.size() ? std::optional(QString::fromUtf8(fields[i])) : std::nullopt;
    };

    MemoryProfile profile;
    const QStringList keys{QStringLiteral("Controller"), QStringLiteral("Radio"),
                           QStringLiteral("ComPort"),    QStringLiteral("PortSpeed"),
                           QStringLiteral("ScanMode")};
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (const auto text = field(i))
            profile.values.insert(keys[i], *text);
    }
    clsIniFile ini(profile, QStringLiteral("/nowhere"));
    ini.Section(QStringLiteral("Command"));

    // What the reader sees: the stored text cut to 254 characters, or the default.
    const auto stored = [&profile](const QString& key, const QString& defaultValue) {
        const QString value = profile.values.value(key).left(254);
        return value.isEmpty() ? defaultValue : value;
    };
    if (ini.ControllerAddress() != expectedAddress(stored(keys[0], QStringLiteral("E0"))) ||
        ini.RadioAddress() != expectedAddress(stored(keys[1], QStringLiteral("52"))) ||
        ini.ComPort() != expectedPort(stored(keys[2], QStringLiteral("1"))) ||
        ini.PortSpeed() != stored(keys[3], QStringLiteral("9600")) ||
        ini.ScanMode() != stored(keys[4], QStringLiteral("FM")))
        std::abort();

    // Whatever was stored, a written value reads back.
    const quint8 address = size > 0 ? data[0] : 0;
    const auto port = qint16(size > 1 ? (data[0] << 8 | data[1]) : 1);
    ini.ControllerAddress(address);
    ini.RadioAddress(quint8(~address));
    ini.ComPort(port);
    if (ini.ControllerAddress() != address || ini.RadioAddress() != quint8(~address) ||
        ini.ComPort() != port)
        std::abort();
    return 0;
}
