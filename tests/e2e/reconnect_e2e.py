#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the ways back to a radio without restarting the program: re-picking
the port after the radio went away and came back, and a radio that starts after the program.

COM1 is pinned in Ostrel.ini to a link that the virtual radio makes to its device, as a
/dev/serial/by-id/ path stands for a USB adapter; the radio's own pin goes under a key the
program does not read.

    reconnect_e2e.py --quennet PATH --radio PATH TEST
"""

import os
import re
import subprocess
import sys
import time

import quennet_e2e as e2e

FRAME = bytes([0xFE, 0xFE, 0x52, 0xE0, 0x03, 0xFD])


def reply(hz):
    return bytes([0xFE, 0xFE, 0xE0, 0x52, 0x03]) + e2e.bcd_frequency(hz) + b"\xFD"


def pin_link(s):
    """Pins COM1 to a link of the test's own, which a radio then makes to its device."""
    link = os.path.join(s.dir, "radio-link")
    e2e.write_pins(s.ini, {"COM1": link})
    return link


def radio_on(s, name, link, *args):
    return e2e.Radio(s, name, ["--link", link, "--pin-key", "Unread", *args])


def pick_first_port(program):
    """Opens the port list with a click, as an operator does, and picks its first entry."""
    def windows():
        return set(program.session.xdotool("search", "--onlyvisible", "--pid",
                                           program.proc.pid).split())
    before = windows()
    program.click("cboPort")
    e2e.poll("the port list to open", lambda: windows() - before, interval=0.05)
    # The open list has the keyboard; focusing the main window would close it.
    program.session.xdotool("key", "--delay", "80", "Home", "Return")
    e2e.poll("the port list to close", lambda: not (windows() - before), interval=0.05)


def test_repick(s):
    """The radio hangs up and comes back on the same link: re-picking port 1 reopens it."""
    link = pin_link(s)
    radio = radio_on(s, "radio", link)
    program = e2e.Program(s)
    e2e.poll("the program to open the radio's device", lambda: program.holds(radio.device))
    # The radio takes its link away as it ends, so the one that comes back makes it anew.
    radio.hang_up()
    program.wait_log("Device Removed", lambda log: log == "Device Removed\n")
    radio.stop()
    # Nothing reopens the port by itself, not even once the device is back.
    hz = 7_100_000
    again = radio_on(s, "radio-again", link, "--frequency", str(hz))
    time.sleep(1.5)
    e2e.check(again.sent() == b"" and not program.boxes(), "something happened by itself")

    pick_first_port(program)
    program.send("03")
    expected = "Device Removed\n" + e2e.normalise(e2e.bytes_to_hex(reply(hz)))
    program.wait_log(f"the reply {expected!r}", lambda log: log == expected)
    e2e.check(not program.boxes(), "a message box appeared")
    e2e.check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
    with open(s.ini, "rb") as f:
        e2e.check(b"ComPort=1\r\n" in f.read(), "port 1 was not stored when picked again")


def test_late_radio(s):
    """Started before its radio: the radio's port is offered once the list is opened again."""
    # Another radio on port 2 is there from the start and is opened first.
    link = pin_link(s)
    other = e2e.Radio(s, "radio-com2", ["--pin-key", "COM2", "--address", "6B"])
    with open(s.ini, "rb") as f:
        ini = f.read()
    e2e.check(b"COM2=" in ini, f"the second radio is not pinned: {ini!r}")
    program = e2e.Program(s)
    e2e.check(not program.boxes(), "a box at start-up")

    hz = 21_074_000
    radio_on(s, "radio", link, "--frequency", str(hz))
    pick_first_port(program)
    program.send("03")
    expected = e2e.normalise(e2e.bytes_to_hex(reply(hz)))
    program.wait_log(f"the reply {expected!r}", lambda log: log == expected)
    e2e.check(other.sent() == b"", f"port 2's radio was sent to: {other.sent().hex(' ')}")
    e2e.check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")


def test_repin(s):
    """The radio restarts on a new pseudo-terminal and pins its new path while the program
    runs, under a window manager: opening the list and picking 1 reaches the new radio."""
    env = dict(os.environ, DISPLAY=s.display)
    s.spawn("openbox", ["openbox"], env=env)
    # Ready once it names itself on the root window; windows mapped from then on are framed.
    e2e.poll("the window manager", lambda: "window id" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
        text=True).stdout)
    first = e2e.Radio(s, "radio", [])
    program = e2e.Program(s)
    # Framed, the window's place is its client's on the screen, which xwininfo tells (xdotool
    # adds the frame's offset once more).
    info = subprocess.run(["xwininfo", "-id", program.window], env=env, capture_output=True,
                          text=True).stdout
    program.origin = tuple(int(re.search(rf"Absolute upper-left {axis}:\s+(-?\d+)", info).group(1))
                           for axis in "XY")
    e2e.poll("the program to open the radio's device", lambda: program.holds(first.device))
    # The new one starts while the old one still has its device, so its path differs; its
    # pin stays when the old one ends, as that one finds its pin changed.
    hz = 3_573_000
    second = e2e.Radio(s, "radio-again", ["--frequency", str(hz)])
    e2e.check(second.device != first.device, "the two radios share a device")
    first.hang_up()
    program.wait_log("Device Removed", lambda log: log == "Device Removed\n")

    pick_first_port(program)
    e2e.poll("the program to open the new radio's device", lambda: program.holds(second.device))
    program.send("03")
    expected = "Device Removed\n" + e2e.normalise(e2e.bytes_to_hex(reply(hz)))
    program.wait_log(f"the reply {expected!r}", lambda log: log == expected)
    e2e.check(not program.boxes(), "a message box appeared")
    e2e.check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")


TESTS = {"repick": test_repick, "late-radio": test_late_radio, "repin": test_repin}


if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
