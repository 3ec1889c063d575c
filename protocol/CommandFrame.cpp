// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandFrame.h"

#include "comms/gmCommsTxt.h"

namespace protocol {

// Builds a command frame in one buffer, appending its parts in sending order.
QByteArray BuildCommandFrame(quint8 destination, quint8 source,
                             const std::array<QString, kCommandFieldCount>& fields)
{
    QByteArray frame;
    // Five fixed bytes plus two per field, 5 + 24 = 29; longer fields only make the array grow.
    frame.reserve(5 + 2 * kCommandFieldCount);
    frame.append(kPreamble);
    frame.append(kPreamble);
    frame.append(char(destination));
    frame.append(char(source));
    for (const QString& field : fields)
        frame.append(gmCommsTxt::HexToBytes(field));
    frame.append(kEndOfMessage);
    return frame;
}

} // namespace protocol
