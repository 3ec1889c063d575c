// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineMarks.h"

namespace platform {

LineMarks::Result LineMarks::take(const QByteArray& raw, QByteArray& carry,
                                  std::optional<char> errorChar)
{
    constexpr char kMark = '\377';
    Result result;
    const QByteArray bytes = carry.isEmpty() ? raw : carry + raw;
    carry.clear();
    result.data.reserve(bytes.size());
    // The common case, no mark at all, costs one scan.
    if (!bytes.contains(kMark)) {
        result.data = bytes;
        return result;
    }
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const char byte = bytes[i];
        if (byte != kMark) {
            result.data.append(byte);
            ++i;
            continue;
        }
        if (i + 1 >= size) {
            carry = bytes.mid(i);
            break;
        }
        if (bytes[i + 1] == kMark) {
            result.data.append(kMark);
            i += 2;
            continue;
        }
        if (bytes[i + 1] != '\0') {
            // Not a mark the kernel makes: kept as it came.
            result.data.append(byte);
            ++i;
            continue;
        }
        if (i + 2 >= size) {
            carry = bytes.mid(i);
            break;
        }
        if (bytes[i + 2] == '\0')
            result.breaks.append(result.data.size());
        else
            result.data.append(errorChar.value_or(bytes[i + 2]));
        i += 3;
    }
    return result;
}

} // namespace platform
