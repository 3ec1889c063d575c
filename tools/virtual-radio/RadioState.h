// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CivFrameReader.h"

#include <QByteArray>

#include <optional>

namespace radio {

// Reads n little-endian BCD bytes (two digits each, least significant byte first).
// Returns nothing when a nibble is not a decimal digit.
std::optional<quint64> fromBcd(QByteArrayView bytes);
// Writes value as n little-endian BCD bytes; digits beyond 2n are dropped.
QByteArray toBcd(quint64 value, int n);

// The state of a transceiver as seen over CI-V, and its answers to commands.
class RadioState
{
public:
    explicit RadioState(quint8 address, quint64 frequencyHz = 14'074'000);

    // The reply to a frame, or nothing when the frame is addressed to another station.
    // Every frame for this radio or for broadcast gets a reply, FA when it is not understood.
    std::optional<QByteArray> answer(const CivFrame& frame);

    // The unsolicited transceive frame (command 00) announcing the current frequency.
    QByteArray transceiveFrame() const;

    quint8 address() const { return m_address; }
    quint64 frequency() const { return m_frequency; }
    void setFrequency(quint64 hz) { m_frequency = hz % kFrequencyLimit; }
    quint8 mode() const { return m_mode; }
    quint8 filter() const { return m_filter; }
    int sMeter() const { return m_sMeter; }

    static constexpr quint64 kFrequencyLimit = 10'000'000'000; // ten BCD digits
    static constexpr int kFrequencyBytes = 5;

private:
    QByteArray reply(quint8 to, QByteArrayView body) const;
    QByteArray ok(quint8 to) const;
    QByteArray notGood(quint8 to) const;

    quint8 m_address;
    quint64 m_frequency;
    quint8 m_mode = 0x01;   // USB
    quint8 m_filter = 0x01; // FIL1
    int m_sMeter = 120;     // about S9 on the 0..255 scale
};

} // namespace radio
