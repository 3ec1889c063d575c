#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end for operators who do not read the screen at its usual size: through a real
accessibility bus, as a screen reader sees the program, and at a 200 % font.

The bus tests run their own D-Bus session beside their own X server, turn accessibility on
there as a screen reader's setting does (org.a11y.Status IsEnabled), start the virtual radio
and the program, and read the window through AT-SPI (pyatspi), as Orca does.

    quennet_a11y_e2e.py --quennet PATH --radio PATH TEST
"""

import json
import os
import subprocess
import sys
import time

SYSTEM_PYTHON = "/usr/bin/python3"

try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except ImportError:
    # pyatspi and its GObject bindings are Debian packages: they live in the system Python.
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and \
            os.path.exists(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
    raise

import quennet_e2e as e2e
from quennet_e2e import Failure, check, poll

LOG_NAME = "Received data"
ECHO_NAME = "Last Command Sent"


def start_session_bus(s, enabled=True):
    """A private D-Bus session with accessibility switched on (or off: the desktop's setting);
    the AT-SPI bus and its registry are started by D-Bus activation, as on a desktop."""
    # The AT-SPI bus puts its socket in the runtime directory: one of its own for each test,
    # or tests running side by side would share one accessibility bus.
    runtime = os.path.join(s.dir, "runtime")
    os.mkdir(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["DISPLAY"] = s.display
    proc = s.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                   stdout=subprocess.PIPE)
    address = proc.stdout.readline().decode().strip()
    check(address.startswith("unix:"), f"dbus-daemon printed {address!r}")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                         GLib.Variant("b", enabled))),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    return bus


def find_application(name):
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == name:
            return app
    return None


def find_by_name(root, role, name):
    import pyatspi
    return pyatspi.findDescendant(root, lambda a: a.getRoleName() == role and a.name == name)


def whole_text(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def test_read_reply(s):
    """Send 03: the log's text through the bus is exactly the reply line, the echo box's
    the frame sent; both are read-only multi-line text with their own descriptions."""
    import pyatspi
    start_session_bus(s)
    hz = 7_074_000
    e2e.Radio(s, "radio", ["--frequency", str(hz)])
    program = e2e.Program(s)
    app = poll("the program on the accessibility bus", lambda: find_application("Quennet"), 30,
               0.3)
    log = poll("the log on the bus", lambda: find_by_name(app, "text", LOG_NAME), interval=0.3)
    echo = poll("the echo box on the bus", lambda: find_by_name(app, "text", ECHO_NAME),
                interval=0.3)

    for box in (log, echo):
        states = box.getState()
        check(states.contains(pyatspi.STATE_MULTI_LINE), f"{box.name} is not multi-line")
        check(states.contains(pyatspi.STATE_FOCUSABLE), f"{box.name} is not focusable")
        check(states.contains(pyatspi.STATE_READ_ONLY) or
              not states.contains(pyatspi.STATE_EDITABLE), f"{box.name} reads as editable")
        check(box.description, f"{box.name} has no description")
    check(log.description != echo.description,
          f"both boxes are described as {log.description!r}")
    check(whole_text(log) == "" and whole_text(echo) == "", "the boxes are not empty at start")

    program.send("03")
    frame = bytes([0xFE, 0xFE, 0x52, 0xE0, 0x03, 0xFD])
    reply = bytes([0xFE, 0xFE, 0xE0, 0x52, 0x03]) + e2e.bcd_frequency(hz) + b"\xFD"
    expected = e2e.bytes_to_hex(reply)
    last = [None]

    def log_holds_reply():
        last[0] = whole_text(log)
        return last[0] == expected
    try:
        poll(f"the log to read {expected!r}", log_holds_reply, interval=0.2)
    except Failure as e:
        raise Failure(f"{e}; it reads {last[0]!r}") from None
    check(whole_text(echo) == e2e.bytes_to_hex(frame),
          f"the echo box reads {whole_text(echo)!r}")

    # The reply is one line, read by line as a screen reader reads it.
    text = log.queryText()
    line, start, end = text.getTextAtOffset(3, pyatspi.TEXT_BOUNDARY_LINE_START)
    check((line, start, end) == (expected, 0, len(expected)),
          f"the first line reads {line!r} from {start} to {end}")
    word, start, end = text.getTextAtOffset(4, pyatspi.TEXT_BOUNDARY_WORD_START)
    check((word, start, end) == ("FE ", 3, 6), f"the second word reads {word!r} {start}-{end}")

    # The caret and the selection can be set through the bus, and read back.
    check(text.setCaretOffset(6), "the caret could not be set")
    poll("the caret at 6", lambda: text.caretOffset == 6)
    check(text.setSelection(0, 3, 14) or text.addSelection(3, 14), "no selection could be made")
    poll("the selection 3-14", lambda: text.getNSelections() == 1 and
         tuple(text.getSelection(0)) == (3, 14))
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")


# A screen reader's side: counts the log's text events until told to stop, then prints them.
LISTENER = r"""
import json, signal, pyatspi
from gi.repository import GLib
counts = {}
def heard(event):
    if event.source and event.source.name == %r:
        counts[event.type] = counts.get(event.type, 0) + 1
pyatspi.Registry.registerEventListener(heard, "object:text-changed:insert",
                                       "object:text-changed:delete")
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: pyatspi.Registry.stop())
print("listening", flush=True)
pyatspi.Registry.start()
print(json.dumps(counts), flush=True)
""" % LOG_NAME


def test_soak(s):
    """The minute of broadcasts as fast as the line goes, with a screen reader listening:
    clicks still go through, memory stays flat, and the log's changes reach the listener
    in batches, a few a second, not one event per byte."""
    start_session_bus(s)
    listener = s.spawn("listener", [SYSTEM_PYTHON, "-c", LISTENER], stdout=subprocess.PIPE)
    check(listener.stdout.readline().decode().strip() == "listening",
          "the listener did not start")
    started = time.monotonic()
    e2e.test_soak(s)
    seconds = time.monotonic() - started
    listener.terminate()
    counts = json.loads(listener.stdout.readline().decode() or "{}")
    listener.wait(10)
    s.forget(listener)
    inserts = sum(n for kind, n in counts.items() if kind.endswith("insert"))
    deletes = sum(n for kind, n in counts.items() if kind.endswith("delete"))
    print(f"the listener heard {inserts} inserts and {deletes} deletes in {seconds:.0f} s")
    check(inserts > 10, f"the listener heard only {inserts} inserts: {counts}")
    # At most four batches a second, each an insert and, at the cap, a delete.
    check(inserts + deletes <= 8 * seconds + 20,
          f"{inserts + deletes} events in {seconds:.0f} s: not batched")


def test_large_font(s):
    """At a 200 % font the window still fits the 1280x1024 screen, and the keyboard reaches
    Send and Exit: the controls scroll into view."""
    radio = e2e.Radio(s, "radio", [])
    # The grown window is not laid out at the one scale the clicks need: only keys drive it.
    program = e2e.Program(s, env={"QT_FONT_DPI": "192"}, one_scale=False)
    (x, y), (w, h) = program.origin, program.size
    check(x >= 0 and y >= 0 and x + w <= 1280 and y + h <= 1024,
          f"the window at {x},{y} {w}x{h} does not fit the screen")
    check(w > 800, f"the window is {w} wide: the font did not grow it")

    # The focus order: port, speed, two addresses, then the command box.
    program.keys("Tab", "Tab", "Tab", "Tab", "0", "3")
    program.keys(*["Tab"] * 12, "space")  # to Send, past the other eleven command boxes
    reply = bytes([0xFE, 0xFE, 0xE0, 0x52, 0x03])
    poll("the reply to Send", lambda: reply in radio.sent())
    program.keys("Tab", "Tab", "Tab", "Tab", "space")  # Clear, the log, the echo box, Exit
    code = e2e.wait_exit(s, program.proc, "Exit, reached with Tab")
    check(code == 0, f"quennet ended with {code}")


def test_large_font_openbox(s):
    """At a 200 % font under a window manager (openbox), the whole frame is on the screen,
    title bar included, and centred by its frame."""
    e2e.start_openbox(s)
    e2e.Radio(s, "radio", [])
    program = e2e.Program(s, env={"QT_FONT_DPI": "192"}, one_scale=False)
    e2e.wait_frame_centred(s, program.window)


TESTS = {"read-reply": test_read_reply, "soak": test_soak, "large-font": test_large_font,
         "large-font-openbox": test_large_font_openbox}


if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
