// SPDX-License-Identifier: GPL-3.0-or-later
#include "RadioState.h"

namespace radio {

namespace {

constexpr char kOk = char(0xFB);
constexpr char kNotGood = char(0xFA);

QByteArray bytes(std::initializer_list<char> values)
{
    return QByteArray(values.begin(), qsizetype(values.size()));
}

bool knownMode(quint8 mode)
{
    // LSB, USB, AM, CW, RTTY, FM, WFM, CW-R, RTTY-R
    return mode <= 0x08;
}

bool knownFilter(quint8 filter)
{
    return filter >= 1 && filter <= 3;
}

} // namespace

std::optional<quint64> fromBcd(QByteArrayView bytes)
{
    quint64 value = 0;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        const auto byte = quint8(bytes[i]);
        const int high = byte >> 4;
        const int low = byte & 0x0F;
        if (high > 9 || low > 9)
            return std::nullopt;
        value = value * 100 + quint64(high * 10 + low);
    }
    return value;
}

QByteArray toBcd(quint64 value, int n)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        const int pair = int(value % 100);
        value /= 100;
        bytes.append(char(((pair / 10) << 4) | (pair % 10)));
    }
    return bytes;
}

RadioState::RadioState(quint8 address, quint64 frequencyHz)
    : m_address(address), m_frequency(frequencyHz % kFrequencyLimit)
{}

std::optional<QByteArray> RadioState::answer(const CivFrame& frame)
{
    if (frame.to != m_address && frame.to != kBroadcast)
        return std::nullopt;
    const quint8 to = frame.from;
    const QByteArrayView body(frame.body);
    const auto command = quint8(body[0]);
    const QByteArrayView data = body.sliced(1);
    switch (command) {
    case 0x03:
        if (!data.isEmpty())
            return notGood(to);
        return reply(to, QByteArray(1, char(0x03)) + toBcd(m_frequency, kFrequencyBytes));
    case 0x05: {
        // Older radios send four bytes (no GHz digits).
        if (data.size() != kFrequencyBytes && data.size() != kFrequencyBytes - 1)
            return notGood(to);
        const auto hz = fromBcd(data);
        if (!hz)
            return notGood(to);
        m_frequency = *hz;
        return ok(to);
    }
    case 0x04:
        if (!data.isEmpty())
            return notGood(to);
        return reply(to, bytes({char(0x04), char(m_mode), char(m_filter)}));
    case 0x06:
        if (data.isEmpty() || data.size() > 2 || !knownMode(quint8(data[0])) ||
            (data.size() == 2 && !knownFilter(quint8(data[1]))))
            return notGood(to);
        m_mode = quint8(data[0]);
        if (data.size() == 2)
            m_filter = quint8(data[1]);
        return ok(to);
    case 0x19:
        if (data.size() != 1 || data[0] != 0x00)
            return notGood(to);
        return reply(to, bytes({char(0x19), char(0x00), char(m_address)}));
    case 0x15: {
        if (data.size() != 1 || data[0] != 0x02)
            return notGood(to);
        // Levels go most significant digits first, unlike frequencies.
        const QByteArray level = toBcd(quint64(m_sMeter), 2);
        return reply(to, bytes({char(0x15), char(0x02), level[1], level[0]}));
    }
    default:
        return notGood(to);
    }
}

QByteArray RadioState::transceiveFrame() const
{
    return encodeFrame(kBroadcast, m_address,
                       QByteArray(1, char(0x00)) + toBcd(m_frequency, kFrequencyBytes));
}

QByteArray RadioState::reply(quint8 to, QByteArrayView body) const
{
    return encodeFrame(to, m_address, body);
}

QByteArray RadioState::ok(quint8 to) const
{
    return reply(to, QByteArray(1, kOk));
}

QByteArray RadioState::notGood(quint8 to) const
{
    return reply(to, QByteArray(1, kNotGood));
}

} // namespace radio
