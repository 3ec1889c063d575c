// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text in which every position is told apart by its neighbours, with line breaks in it.
inline QString patterned(qsizetype length, int seed)
{
    QString s;
    s.reserve(length);
    quint32 x = quint32(seed) * 2654435761u + 1;
    while (s.size() < length) {
        x = x * 1103515245u + 12345u;
        const quint32 r = x >> 16;
        if (r % 17 == 0)
            s += QStringLiteral("\r\n");
        else
            s += QChar(u'!' + char16_t(r % 90));
    }
    s.truncate(length);
    return s;
}
