#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end: an Ostrel.ini saved by Windows Notepad as "Unicode" (UTF-16LE with its byte
order mark, CR LF) is read, pinned and written in its own encoding.

    settings_encodings_e2e.py --quennet PATH --radio PATH unicode-settings
"""

import sys

import quennet_e2e as e2e

NOTEPAD_TEXT = ("; saved by Notepad as Unicode\r\n[Command]\r\nComPort=2\r\nPortSpeed=4800\r\n"
                "Radio=6B\r\nController=E0\r\nScanMode=Fr\u00e9quence \u00b1 \U0001d11e\r\n")


def read_utf16(path):
    with open(path, "rb") as f:
        data = f.read()
    e2e.check(data.startswith(b"\xff\xfe"), f"the file lost its byte order mark: {data[:16]!r}")
    return data[2:].decode("utf-16-le")


def test_unicode_settings(s):
    """The stored port, speed and address are used; a new speed changes its line only."""
    unused = e2e.ports_section(s.dir)
    with open(s.ini, "wb") as f:
        f.write(b"\xff\xfe" + (NOTEPAD_TEXT + unused).encode("utf-16-le"))
    near = e2e.Radio(s, "radio-com1", [])
    far = e2e.Radio(s, "radio-com2", ["--pin-key", "COM2", "--address", "6B"])
    pinned = NOTEPAD_TEXT + e2e.ports_section(s.dir, {"COM1": near.device, "COM2": far.device})
    e2e.check(read_utf16(s.ini) == pinned, f"the pins made {read_utf16(s.ini)!r}")

    program = e2e.Program(s)
    e2e.poll("COM2 opened at the stored 4800 bit/s", lambda: e2e.line_speed(far.device) == 4800)
    # The window opens on the port list; Tab to the speeds, 9 picks 9600.
    program.keys("Tab", "9")
    e2e.poll("COM2 at 9600 bit/s", lambda: e2e.line_speed(far.device) == 9600)
    e2e.poll("PortSpeed=9600 stored",
             lambda: read_utf16(s.ini) == pinned.replace("PortSpeed=4800", "PortSpeed=9600"))

    program.send("03")
    reply = bytes([0xFE, 0xFE, 0xE0, 0x6B, 0x03]) + e2e.bcd_frequency(14_074_000) + b"\xFD"
    expected = e2e.normalise(e2e.bytes_to_hex(reply))
    program.wait_log(f"the reply of the radio at 6B on COM2: {expected!r}",
                     lambda log: log == expected)
    e2e.check(near.sent() == b"", f"COM1's radio was sent to: {near.sent().hex(' ')}")
    e2e.check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")

    # The radios take their pins back, in the same encoding.
    far.stop()
    near.stop()
    final = NOTEPAD_TEXT.replace("PortSpeed=4800", "PortSpeed=9600") + unused
    e2e.check(read_utf16(s.ini) == final, f"after the radios the file holds {read_utf16(s.ini)!r}")


if __name__ == "__main__":
    sys.exit(e2e.main({"unicode-settings": test_unicode_settings}))
