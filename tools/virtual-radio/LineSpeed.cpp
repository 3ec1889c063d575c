// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineSpeed.h"

// termios2 carries the rate as a number, so custom rates (14400) read back as set; its header
// cannot be combined with <termios.h>, hence this file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace radio {

int lineSpeed(int fd)
{
    struct termios2 settings
    {
    };
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        return -1;
    return int(settings.c_ospeed);
}

} // namespace radio
