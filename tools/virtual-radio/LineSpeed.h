// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace radio {

// The output speed in bit/s that a terminal device is set to, custom rates included; on the
// master of a pseudo-terminal this is the speed set on its slave. -1 when it cannot be read.
int lineSpeed(int fd);

} // namespace radio
