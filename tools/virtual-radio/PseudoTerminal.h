// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace radio {

// A pseudo-terminal pair: the master end that the radio reads and writes, the slave device
// that the program opens. A slave descriptor stays open here so that the master never sees a
// hang-up between the program's runs and the slave's settings stay readable.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Opens the pair, raw at 9600 bit/s. Returns an error text, empty on success.
    QString open();
    // Closes both ends: whoever holds the slave sees the device go away.
    void close();

    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    // Bit/s set on the slave; 9600 when it cannot be read or is 0.
    int speed() const;

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace radio
