// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary text into HexToBytes, arbitrary bytes into BytesToHex, checking the codec's
// two laws: pieces join to the whole, and unspaced hex reads back as the same bytes.
#include "comms/gmCommsTxt.h"

#include <cstdint>
#include <cstdlib>

using gmCommsTxt::BytesToHex;
using gmCommsTxt::HexToBytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    const QString text = QString::fromUtf8(input);
    const QByteArray decoded = HexToBytes(text);
    if (decoded.size() > (text.size() + 1) / 2)
        std::abort();
    HexToBytes(QString::fromLatin1(input));

    if (input.isEmpty())
        return 0;
    if (HexToBytes(BytesToHex(input, false)) != input)
        std::abort();

    const QString whole = BytesToHex(input, true);
    const qsizetype cut = qsizetype(data[0]) % input.size();
    if (cut > 0 && BytesToHex(input.left(cut), true) + BytesToHex(input.mid(cut), true) != whole)
        std::abort();
    return 0;
}
