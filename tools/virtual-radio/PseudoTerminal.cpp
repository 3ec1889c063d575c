// SPDX-License-Identifier: GPL-3.0-or-later
#include "PseudoTerminal.h"

#include "LineSpeed.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace radio {

// Sets up a pseudo-terminal pair and tears it down. open goes step by step, and a failure at any
// step runs through one lambda that closes whatever is open by then. close resets both descriptors
// to -1, so a second call, such as the destructor's, does nothing.
PseudoTerminal::~PseudoTerminal()
{
    close();
}

QString PseudoTerminal::open()
{
    const auto fail = [this](const char* step) {
        // The text is made before close(), whose system calls may overwrite errno.
        const QString text = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                                          QString::fromLocal8Bit(strerror(errno)));
        close();
        return text;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0)
        return fail("grantpt");
    // The slave cannot be opened while it is locked, so this comes before ::open.
    if (::unlockpt(m_master) != 0)
        return fail("unlockpt");
    const char* name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open slave");

    // A fresh pty echoes and translates; a radio line does neither.
    termios settings{};
    // cfmakeraw and cfsetspeed change only part of the settings, so the current ones are read
    // first.
    if (::tcgetattr(m_slave, &settings) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B9600);
    if (::tcsetattr(m_slave, TCSANOW, &settings) != 0)
        return fail("tcsetattr");
    return {};
}

void PseudoTerminal::close()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

int PseudoTerminal::speed() const
{
    const int bitsPerSecond = lineSpeed(m_slave);
    return bitsPerSecond > 0 ? bitsPerSecond : 9600;
}

} // namespace radio
