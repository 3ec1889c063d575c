// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes on the line into the virtual radio's frame reader and its answers. The
// frames do not depend on how the bytes are cut into reads; each is a whole frame that stands
// in the stream as it is; every answer is one frame to the sender from the radio, then only
// broadcasts from the radio (its transceive frames); transceive frames get no answer, and
// nothing but power on is answered while the radio is off.
#include "CivFrameReader.h"
#include "RadioState.h"

#include <cstdint>
#include <cstdlib>

using radio::CivFrame;
using radio::CivFrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // A station address is neither broadcast (00) nor one of the frame's marks (FD, FE).
    const auto address = quint8(1 + data[0] % 0xFC);
    const unsigned cuts = data[1];
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    CivFrameReader whole;
    const QList<CivFrame> frames = whole.feed(stream);

    // The same bytes in pieces of 1 to 8 bytes, as the second byte picks them.
    CivFrameReader pieces;
    QList<CivFrame> pieced;
    unsigned x = cuts * 2654435761u + 1;
    for (qsizetype at = 0; at < stream.size();) {
        x = x * 1103515245u + 12345u;
        const qsizetype n = qMin<qsizetype>(1 + (x >> 16) % 8, stream.size() - at);
        pieced += pieces.feed(QByteArrayView(stream).sliced(at, n));
        at += n;
    }
    if (pieced != frames)
        std::abort();

    radio::RadioState state(address, 14'074'000,
                            cuts & 1 ? radio::Model::Ic7300 : radio::Model::Generic);
    qsizetype from = 0;
    for (const CivFrame& frame : frames) {
        if (frame.body.isEmpty() || frame.body.size() > CivFrameReader::kMaxBody ||
            frame.body.contains(radio::kPreamble) || frame.body.contains(radio::kEndOfMessage))
            std::abort();
        // In order, and each one as it was on the line (after a preamble of its own).
        const qsizetype at =
            stream.indexOf(radio::encodeFrame(frame.to, frame.from, frame.body), from);
        if (at < 0)
            std::abort();
        from = at + 1;

        // Switched off, the radio answers nothing but power on.
        const bool wasOn = state.poweredOn();
        const auto reply = state.answer(frame);
        const bool transceiveFrame = frame.body[0] == 0x00 || frame.body[0] == 0x01;
        const bool powerOn = frame.body == QByteArrayView("\x18\x01", 2);
        const bool forUs = (frame.to == address || frame.to == radio::kBroadcast) &&
                           !transceiveFrame && (wasOn || powerOn);
        if (reply.has_value() != forUs)
            std::abort();
        if (!reply)
            continue;
        CivFrameReader readBack;
        const QList<CivFrame> replies = readBack.feed(*reply);
        QByteArray again;
        for (qsizetype i = 0; i < replies.size(); ++i) {
            const CivFrame& sent = replies[i];
            if (sent.from != address || sent.to != (i == 0 ? frame.from : radio::kBroadcast))
                std::abort();
            again += radio::encodeFrame(sent.to, sent.from, sent.body);
        }
        if (replies.isEmpty() || again != *reply)
            std::abort();
    }
    return 0;
}
