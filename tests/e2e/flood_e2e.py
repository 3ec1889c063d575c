#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: a radio that sends as fast as the pseudo-terminal takes bytes, for a minute.

While it floods, the window must keep answering, a message box left open for 10 s and a
main thread held for 10 s must leave nothing behind, memory must stay flat, and once the
radio is held the log's end must be exactly what it sent.

    flood_e2e.py --quennet PATH --radio PATH flood
"""

import os
import signal
import sys
import time

import quennet_e2e as e2e
from quennet_e2e import Program, Radio, check, poll

FLOOD_SECONDS = 60
HOLD_SECONDS = 10
RSS_GROWTH_LIMIT_MIB = 16
REPLY_HEAD = bytes([0xFE, 0xFE, 0xE0, 0x52])
# More than the log can hold: 64,536 characters are at least 16,134 bytes.
TAIL_BYTES = 64 * 1024


class Record:
    """The radio's record of what it sent, which grows at the line's full speed: emptied
    while only its new part matters, so it stays small; its total is counted all along."""

    def __init__(self, radio):
        self.path = radio.record
        self.dropped = 0

    def size(self):
        return os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def total(self):
        return self.dropped + self.size()

    def empty(self):
        # The radio appends, so what it writes next starts the file again; truncating between
        # two of its writes loses nothing that is counted.
        with open(self.path, "r+b") as f:
            size = os.fstat(f.fileno()).st_size
            f.truncate(0)
        self.dropped += size

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()


def test_flood(s):
    radio = Radio(s, "radio", ["--transceive", "max", "--unpaced"])
    # Port 2 is a link of this test's own: removing it makes the port vanish, and picking
    # it then opens "Port does not exist" while port 1 stays open and floods on.
    link = os.path.join(s.dir, "com2")
    spare = Radio(s, "radio-com2", ["--pin-key", "COM2", "--link", link])
    with open(s.ini, "rb") as f:
        ini = f.read()
    with open(s.ini, "wb") as f:
        f.write(ini.replace(f"COM2={spare.device}".encode(), f"COM2={link}".encode()))

    record = Record(radio)
    program = Program(s)
    started = time.monotonic()
    program.click("txtCmdInput_0")
    program.type("03")

    def elapsed():
        return time.monotonic() - started

    def click_answered(command):
        # Send, and the radio's reply to it goes out between the broadcasts.
        record.empty()
        program.click("cbSendCommand")
        poll(f"the reply to Send ({command.hex()}) at {elapsed():.0f} s",
             lambda: REPLY_HEAD + command in record.read(), interval=0.05)

    def no_box(when):
        check(not program.boxes(), f"a message box appeared {when}")

    rss = [program.rss_kib()]

    def sample():
        check(program.alive(), f"quennet ended after {elapsed():.0f} s")
        rss.append(program.rss_kib())

    def flood_until(seconds, command):
        while elapsed() < seconds:
            sample()
            no_box(f"at {elapsed():.0f} s")
            click_answered(command)
            time.sleep(1)

    flood_until(10, b"\x03")

    # Typing still reaches the command box: 04 asks for the mode.
    program.click("txtCmdInput_0")
    program.keys("End", "BackSpace", "BackSpace")
    program.type("04")
    click_answered(b"\x04")
    program.click("cmdClearText")

    # A box left open for 10 s: port 2 is gone by now.
    os.unlink(link)
    program.click("txtRadioAddress")
    program.keys("shift+Tab", "shift+Tab", "shift+Tab", "2")
    box = program.wait_box()
    opened = time.monotonic()
    while time.monotonic() - opened < HOLD_SECONDS:
        sample()
        check(program.boxes() == [box], f"boxes {program.boxes()} beside the one left open")
        time.sleep(0.5)
    title = program.answer_box(box)
    check(title == e2e.TITLE, f"the port box is titled {title!r}")
    no_box("after the port box")
    click_answered(b"\x04")

    # A main thread held for 10 s, as a box opened from the port's handler holds it.
    program.proc.send_signal(signal.SIGSTOP)
    try:
        time.sleep(HOLD_SECONDS)
    finally:
        program.proc.send_signal(signal.SIGCONT)
    flood_until(FLOOD_SECONDS, b"\x04")

    # Held, the radio sends nothing more and its record holds every byte it put on the line:
    # the log must come to end exactly as the record does.
    held = radio.hold()
    seconds = elapsed()
    total = record.total()
    print(f"the radio sent {total} bytes in {seconds:.0f} s, {total / seconds / 1e6:.1f} MB/s")
    check(total > FLOOD_SECONDS * 100_000, f"the radio sent only {total} bytes")
    e2e.wait_log_ends_as(program, held[-TAIL_BYTES:])
    no_box("after the flood")

    growth = (max(rss) - rss[0]) / 1024
    print(f"VmRSS {rss[0] / 1024:.1f} MiB at start, {max(rss) / 1024:.1f} MiB at most, "
          f"{rss[-1] / 1024:.1f} MiB at the end ({len(rss)} samples)")
    check(growth < RSS_GROWTH_LIMIT_MIB, f"memory grew by {growth:.1f} MiB during the flood")
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")


if __name__ == "__main__":
    sys.exit(e2e.main({"flood": test_flood}, __doc__))
