#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test of the program against the virtual radio as an IC-7300 at address 94:
commands with a sub-command (25 00, 26 00) typed into Command and SubCommand, sent with the
Send button, and their replies in the log byte for byte as the radio sent them.

    ic7300_e2e.py --quennet PATH --radio PATH TEST
"""

import sys

import quennet_e2e as e2e

# The SubCommand box, below Command.
e2e.CONTROLS.setdefault("txtCmdInput_1", ("fraCommand", 1200, 600, 375, 285))

HZ = 7_074_000


def type_into(program, control, text):
    """Replaces the two digits of a command box with text."""
    program.click(control)
    program.keys("End", "BackSpace", "BackSpace")
    program.type(text)


def test_vfo_commands(s):
    """Send 25 00 (the selected VFO's frequency) and 26 00 (its mode, data mode and filter)."""
    # The radio's address comes from the settings, as an operator set it in an earlier run.
    with open(s.ini, "wb") as f:
        f.write(b"[Command]\r\nRadio=94\r\n" + e2e.ports_section(s.dir).encode())
    radio = e2e.Radio(s, "radio", ["--model", "ic7300", "--frequency", str(HZ)])
    program = e2e.Program(s)
    frequency = bytes([0xFE, 0xFE, 0xE0, 0x94, 0x25, 0x00]) + e2e.bcd_frequency(HZ) + b"\xFD"
    # USB, data mode off, FIL1.
    mode = bytes([0xFE, 0xFE, 0xE0, 0x94, 0x26, 0x00, 0x01, 0x00, 0x01, 0xFD])

    type_into(program, "txtCmdInput_0", "25")
    type_into(program, "txtCmdInput_1", "00")
    program.click("cbSendCommand")
    expected = e2e.normalise(e2e.bytes_to_hex(frequency))
    program.wait_log(f"the log {expected!r}", lambda log: log == expected)

    type_into(program, "txtCmdInput_0", "26")
    program.click("cbSendCommand")
    expected = e2e.normalise(e2e.bytes_to_hex(frequency + mode))
    program.wait_log(f"the log {expected!r}", lambda log: log == expected)

    # What the radio put on the line is what it was asked for, and nothing more.
    sent = radio.hold()
    e2e.check(sent == frequency + mode, f"the radio sent {sent.hex(' ')}")
    program.wait_log(f"the log to stay {expected!r}", lambda log: log == expected)
    e2e.check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
    radio.stop()


TESTS = {"vfo-commands": test_vfo_commands}

if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
