// SPDX-License-Identifier: GPL-3.0-or-later
#include "CivFrameReader.h"

namespace radio {

// Writes and reads CI-V frames. encodeFrame puts five bytes around a body: preamble, addresses and
// end byte. feed goes the other way with a state machine whose state and collected bytes are
// members, so a frame split over several calls continues where the last call stopped.
QByteArray encodeFrame(quint8 to, quint8 from, QByteArrayView body)
{
    QByteArray frame;
    frame.reserve(body.size() + 5);
    frame.append(kPreamble).append(kPreamble).append(char(to)).append(char(from));
    frame.append(body).append(kEndOfMessage);
    return frame;
}

QList<CivFrame> CivFrameReader::feed(QByteArrayView bytes)
{
    QList<CivFrame> frames;
    for (char byte : bytes) {
        switch (m_state) {
        case State::Idle:
            if (byte == kPreamble)
                m_state = State::OnePreamble;
            break;
        case State::OnePreamble:
            m_state = byte == kPreamble ? State::Preamble : State::Idle;
            break;
        case State::Preamble:
            // Further FE bytes just lengthen the preamble: FE FE FE 94 still starts a frame whose
            // first address is 94.
            if (byte == kPreamble)
                break;
            if (byte == kEndOfMessage) {
                m_state = State::Idle;
                break;
            }
            m_collected = QByteArray(1, byte);
            m_state = State::Body;
            break;
        case State::Body:
            if (byte == kPreamble) {
                m_state = State::OnePreamble;
            } else if (byte == kEndOfMessage) {
                // Two addresses and a command byte are the least: FE FE 94 E0 FD collects 2 bytes
                // and gives no frame.
                if (m_collected.size() >= 3)
                    frames.append(CivFrame{quint8(m_collected[0]), quint8(m_collected[1]),
                                           m_collected.mid(2)});
                m_state = State::Idle;
            } else if (m_collected.size() >= kMaxBody + 2) {
                // A line at the wrong speed can look like an endless frame.
                m_state = State::Idle;
            } else {
                m_collected.append(byte);
            }
            break;
        }
    }
    return frames;
}

} // namespace radio
