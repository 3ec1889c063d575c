// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace platform {

/// A failure as a platform object reports it: its own error number and description.
struct Failure
{
    qint32 number = 0;
    QString description;
};

/// Result of an operation that returns nothing: empty on success.
using Status = std::optional<Failure>;

/// Result of a read that can fail. `value` is meaningful only when ok().
template <typename T> struct Reading
{
    T value{};
    Status failure;

    bool ok() const { return !failure.has_value(); }
};

} // namespace platform
