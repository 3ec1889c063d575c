#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the termination signals while message boxes are open: the boxes
close and the program ends through its normal shutdown, start-up included. An exit status
of 0 alone proves little (Cancel on a warning ends the program at once, with 0 too): each
case checks what the shutdown leaves behind.

    signals_e2e.py --quennet PATH --radio PATH \
        startup-box|startup-held-port|stacked-boxes|open-port-box|x-stopped
"""

import fcntl
import os
import re
import signal
import struct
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


def private_lock_folder(s):
    """As root, the program runs in a mount namespace of its own in which the lock folder is
    the test's: returns that folder and the command that runs the program so, or None and no
    command (and says so) where that cannot be had."""
    folder = os.path.join(s.dir, "locks")
    os.mkdir(folder)
    mount = 'mount --bind "$1" /run/lock && { [ -L /var/lock ] || mount --bind "$1" /var/lock; }'
    probe = subprocess.run(["unshare", "-m", "sh", "-c", mount, "sh", folder],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"note: no lock folder of its own here, the locks are not checked "
              f"({probe.stderr.strip()})")
        return None, ()
    return folder, ("unshare", "-m", "sh", "-c", mount + ' && shift && exec "$@"', "sh", folder)


def stderr_of(s, name="quennet"):
    with open(os.path.join(s.dir, f"{name}.stderr"), "rb") as f:
        return f.read().decode("utf-8", "replace")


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


def test_startup_held_port(s):
    """COM1 is held by another process, every other number missing: start-up opens the box
    "Unable to find an unused serial port", and the open of COM1 brings a second one after
    it. SIGHUP on the first: that one is answered, the second never shows (it goes to
    standard error) and the program ends; a box left to come up would keep it running."""
    # The holder has the terminal open without its master, as a shell on it has.
    master, slave = os.openpty()
    device = os.ttyname(slave)
    holder = s.spawn("holder", ["sleep", "600"], stdin=slave, stdout=slave)
    os.close(slave)
    pins = {f"COM{n}": os.path.join(s.dir, f"missing{n}") for n in range(2, 17)}
    e2e.write_pins(s.ini, {"COM1": device, **pins})
    env = dict(os.environ, DISPLAY=s.display, QT_QPA_PLATFORM="xcb")
    proc = s.spawn("quennet", [s.program], env=env, cwd=s.dir)
    boxes = poll("the start-up box", lambda: s.search(e2e.ANY_BOX_TITLE), 30, 0.1)
    check(len(boxes) == 1, f"{len(boxes)} windows at start-up, expected the one box")
    end_by(s, proc, signal.SIGHUP)
    said = stderr_of(s)
    check("Unable to open port" in said, f"the box after the first is not on standard error: "
          f"{said!r}")
    s.stop(holder)
    os.close(master)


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
    """A dead radio's no-cable box, with the port open: SIGINT ends the program, and its
    shutdown closes the port: the line is back at the speed it had before the program set
    its own (the serial control puts it back on a close), the lock files are gone, and the
    radio address typed in this run is in the settings file."""
    locks, wrapper = private_lock_folder(s)
    radio = e2e.Radio(s, "radio", ["--dead"])
    # Every other number pinned to a device that does not exist; the run goes at 4800.
    pins = "".join(f"COM{n}={os.path.join(s.dir, f'missing{n}')}\r\n" for n in range(2, 17))
    with open(s.ini, "ab") as f:
        f.write(f"{pins}[Command]\r\nPortSpeed=4800\r\n".encode())
    speed_before = e2e.line_speed(radio.device)
    check(speed_before != 4800, f"the radio's line starts at {speed_before} bit/s")
    program = e2e.Program(s, wrapper=wrapper)
    poll("the program to open the radio's device", lambda: program.holds(radio.device), 30)
    if locks is not None:
        check(len(os.listdir(locks)) >= 1, f"no lock in the program's lock folder: "
              f"{os.listdir(locks)}")
    program.click("txtRadioAddress")
    program.keys("End", "BackSpace", "BackSpace")
    program.type("6B")
    program.send("03")
    unfocus(s)
    program.wait_box()
    check(program.holds(radio.device), "the port closed before the signal")
    check(e2e.line_speed(radio.device) == 4800, "the program did not set 4800 bit/s")
    end_by(s, program.proc, signal.SIGINT)
    check(radio.proc.poll() is None, "the radio ended with the program")
    speed = e2e.line_speed(radio.device)
    check(speed == speed_before, f"the line stayed at {speed} bit/s: the port was not closed")
    if locks is not None:
        check(not os.listdir(locks), f"locks left behind: {os.listdir(locks)}")
    with open(s.ini, "rb") as f:
        settings = f.read()
    check(b"Radio=6B" in settings, f"the radio address is not in the settings: {settings!r}")


# The terminal's exclusive flag (asm-generic/ioctls.h), as the serial library sets it.
TIOCGEXCL = 0x80045440


def released(device):
    """True when another program may take the device: it opens, and nobody holds it
    exclusively (root's open gets through an exclusive hold, so that is asked)."""
    try:
        fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0] == 0
    finally:
        os.close(fd)


def stopped(pid):
    """True while the process is stopped (SIGSTOP), as /proc tells."""
    with open(f"/proc/{pid}/stat", "rb") as f:
        return f.read().rsplit(b")", 1)[1].split()[0] == b"T"


def program_locks(folders, pid):
    """The lock files in `folders` that name the process."""
    found = []
    for folder in folders:
        for name in os.listdir(folder) if os.path.isdir(folder) else ():
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    head = f.read(64).split()
            except OSError:
                continue
            if name.startswith("LCK..") and head and head[0] == str(pid).encode():
                found.append(path)
    return found


def test_x_stopped(s):
    """The no-cable box is open and the X server stops answering (SIGSTOP), then SIGTERM
    comes: the port and its locks are let go while the server is still stopped, since ending
    them needs no display (answering the box does); the program ends once the server
    answers again."""
    locks, wrapper = private_lock_folder(s)
    folders = [locks] if locks is not None else ["/run/lock", "/var/lock"]
    radio = e2e.Radio(s, "radio", ["--dead"])
    program = e2e.Program(s, wrapper=wrapper)
    pid = program.proc.pid
    poll("the program to open the radio's device", lambda: program.holds(radio.device), 30)
    poll("the program's lock", lambda: program_locks(folders, pid), 30)
    # A box to answer, which takes the display.
    program.send("03")
    program.wait_box()

    os.kill(s.xvfb.pid, signal.SIGSTOP)
    try:
        poll("the X server to stop", lambda: stopped(s.xvfb.pid), 30)
        program.proc.send_signal(signal.SIGTERM)
        poll("the port to be let go", lambda: not program.holds(radio.device), 30)
        poll("the device to be free for another program", lambda: released(radio.device), 30)
        poll("the lock to go", lambda: not program_locks(folders, pid), 30)
        check(stopped(s.xvfb.pid), "the X server went on before the port was let go")
    finally:
        os.kill(s.xvfb.pid, signal.SIGCONT)
    code = e2e.wait_exit(s, program.proc, "SIGTERM", timeout=30)
    check(code == 0, f"quennet ended with {code} on SIGTERM")
    check(radio.proc.poll() is None, "the radio ended with the program")


TESTS = {"startup-box": test_startup_box, "startup-held-port": test_startup_held_port,
         "stacked-boxes": test_stacked_boxes,
         "open-port-box": test_open_port_box, "x-stopped": test_x_stopped}


if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
