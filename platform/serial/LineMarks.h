// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace platform {

/// Takes the marks out of what a terminal device with PARMRK set hands up: "\377\377" is
/// a received 0xFF, "\377\0\0" a break and "\377\0" before a byte that byte received with
/// a parity or framing error. Every other byte is passed on as it came.
class LineMarks
{
public:
    struct Result
    {
        QByteArray data;
        /// Where in data each break came: before the byte at that offset.
        QList<qsizetype> breaks;
    };

    /// The marks of raw taken out. A mark cut off at the end of raw waits in carry for the
    /// next call. A byte with a line error becomes errorChar, or stays as received without
    /// one.
    static Result take(const QByteArray& raw, QByteArray& carry, std::optional<char> errorChar);
};

} // namespace platform
