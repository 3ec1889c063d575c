#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the termination signals while message boxes are open: the boxes
close and the program ends through its normal shutdown, start-up included.

    signals_e2e.py --quennet PATH --radio PATH startup-box|stacked-boxes|open-port-box
"""

import os
import re
import signal
import subprocess
import sys

import quennet_e2e as e2e
from quennet_e2e import check, poll


def end_by(s, proc, signum):
    """Sends the signal with boxes open; the program must end at once, by itself."""
    check(proc.poll() is None, f"quennet ended with {proc.returncode} before the signal")
    proc.send_signal(signum)
    code = e2e.wait_exit(s, proc, signum.name, timeout=20)
    check(code == 0, f"quennet ended with {code} on {signum.name}")


def unfocus(s):
    """Gives the keyboard focus to the root window, so that the program has no active window
    and the next box it opens stands alone, with no window to close it along."""
    root = subprocess.run(["xwininfo", "-root", "-display", s.display], capture_output=True,
                          text=True, timeout=20).stdout
    s.xdotool("windowfocus", "--sync", re.search(r"Window id: (0x[0-9a-f]+)", root).group(1))


def test_startup_box(s):
    """No free port: the start-up box "Unable to find an unused serial port" is open when
    SIGHUP comes; the box closes and the program ends instead of going on."""
    # Every number pinned to a device that does not exist, so no device of the machine counts.
    e2e.write_pins(s.ini, {f"COM{n}": os.path.join(s.dir, f"missing{n}") for n in range(1, 17)})
    env = dict(os.environ, DISPLAY=s.display, QT_QPA_PLATFORM="xcb")
    proc = s.spawn("quennet", [s.program], env=env, cwd=s.dir)
    boxes = poll("the start-up box", lambda: s.search(e2e.ANY_BOX_TITLE), 30, 0.1)
    check(len(boxes) == 1, f"{len(boxes)} windows at start-up, expected the one box")
    end_by(s, proc, signal.SIGHUP)


def test_stacked_boxes(s):
    """The closed-port warning with the cable box over it, as after a pulled cable: SIGTERM
    closes both and ends the program."""
    radio = e2e.Radio(s, "radio", [])
    program = e2e.Program(s)
    poll("the program to open the radio's device", lambda: program.holds(radio.device), 30)
    radio.hang_up()
    program.wait_log("Device Removed", lambda log: log == "Device Removed\n")
    program.send("03")
    unfocus(s)
    # The cable watch runs out a second after Send and opens its box over the warning.
    poll("two boxes", lambda: len(program.boxes()) == 2, 30, 0.1)
    end_by(s, program.proc, signal.SIGTERM)


def test_open_port_box(s):
    """A dead radio's no-cable box, with the port open: SIGINT ends the program, and the port
    is closed by its shutdown."""
    radio = e2e.Radio(s, "radio", ["--dead"])
    program = e2e.Program(s)
    poll("the program to open the radio's device", lambda: program.holds(radio.device), 30)
    program.send("03")
    unfocus(s)
    program.wait_box()
    check(program.holds(radio.device), "the port closed before the signal")
    end_by(s, program.proc, signal.SIGINT)
    check(radio.proc.poll() is None, "the radio ended with the program")


TESTS = {"startup-box": test_startup_box, "stacked-boxes": test_stacked_boxes,
         "open-port-box": test_open_port_box}


if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
