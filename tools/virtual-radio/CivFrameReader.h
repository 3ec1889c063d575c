// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace radio {

inline constexpr char kPreamble = char(0xFE);
inline constexpr char kEndOfMessage = char(0xFD);
inline constexpr quint8 kBroadcast = 0x00;

// One CI-V frame: FE FE <to> <from> <body...> FD, where body starts with the command byte.
struct CivFrame
{
    quint8 to = 0;
    quint8 from = 0;
    QByteArray body;

    bool operator==(const CivFrame&) const = default;
};

// Builds the bytes of a frame with a two-byte preamble.
QByteArray encodeFrame(quint8 to, quint8 from, QByteArrayView body);

// Cuts a byte stream into CI-V frames. Bytes may arrive in any pieces. Bytes outside a frame
// are dropped; a preamble inside a frame aborts it (FE never occurs in a frame's body) and
// starts the next one; a frame too short to hold addresses and a command is dropped.
class CivFrameReader
{
public:
    // Consumes the bytes and returns the frames they complete, in order.
    QList<CivFrame> feed(QByteArrayView bytes);

    static constexpr qsizetype kMaxBody = 64;

private:
    enum class State
    {
        Idle,        // between frames
        OnePreamble, // one FE seen
        Preamble,    // two or more FE seen
        Body,        // collecting address and body bytes
    };

    State m_state = State::Idle;
    QByteArray m_collected; // to, from, body
};

} // namespace radio
