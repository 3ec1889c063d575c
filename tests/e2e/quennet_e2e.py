#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests: the real quennet binary on its own X server, against the virtual radio.

The window is driven only through the X server, as an operator drives it: clicks at the
controls' places, typed keys, Tab through the focus order, keyboard selection of the log and
Ctrl+C, message boxes answered with Return. The log is read from the clipboard.

    quennet_e2e.py --quennet PATH --radio PATH TEST
"""

import argparse
import ctypes
import fcntl
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

# ser2net and nft live in /usr/sbin, which a user's PATH leaves out.
os.environ["PATH"] = os.pathsep.join(
    [os.environ.get("PATH", "")] + [d for d in ("/usr/local/sbin", "/usr/sbin", "/sbin")
                                    if d not in os.environ.get("PATH", "").split(os.pathsep)])

TITLE = "Quennet v1.2"
MAIN_TITLE = "^" + re.escape(TITLE) + "$"
ANY_BOX_TITLE = "^" + re.escape(TITLE) + "( Error)?$"

# The window's client area and the places of the controls the tests touch, in twips; frames
# add their own corner. The window is laid out at one scale, measured from its real width.
CLIENT_TWIPS = (5145, 7215)
FRAMES = {"window": (0, 0), "fraComms": (120, 0), "fraCommand": (120, 1200),
          "fraTextDisplay": (120, 3720)}
CONTROLS = {
    "txtRadioAddress": ("fraComms", 3600, 720, 375, 285),
    "txtCmdInput_0": ("fraCommand", 1200, 240, 375, 285),
    "cbSendCommand": ("fraCommand", 3720, 1320, 1095, 375),
    "txtDataReceived": ("fraTextDisplay", 120, 240, 4695, 2055),
    "cmdClearText": ("fraTextDisplay", 3720, 2400, 1095, 375),
    "cmdExit": ("window", 3840, 6720, 1095, 375),
    "cboPort": ("fraComms", 1200, 240, 975, 315),
}

NO_CABLE_LINE = " Computer: No Cable Detected\n"
LOG_CAP = 65536
LOG_AFTER_CUT = LOG_CAP - 1000


class Failure(Exception):
    pass


class Claim:
    """A flock on a file in the temporary folder that the runs of every user take turns on: made
    0666 and removed again when let go, so a run by root leaves nothing that keeps a user out."""

    def __init__(self, path, fd):
        self.path, self.fd = path, fd

    @classmethod
    def take(cls, name):
        """The claim, or None while another run holds it (or a file of another user's that
        cannot be opened stands in its place)."""
        path = os.path.join(tempfile.gettempdir(), name)
        while True:
            try:
                fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
            except OSError:
                return None
            try:
                os.fchmod(fd, 0o666)  # past the umask; a file of another user's stays as it is
            except OSError:
                pass
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                return None
            # The run before may have removed the file between our open and our lock.
            try:
                same = os.path.samestat(os.fstat(fd), os.stat(path, follow_symlinks=False))
            except FileNotFoundError:
                same = False
            if same:
                return cls(path, fd)
            os.close(fd)

    def release(self):
        if self.fd is None:
            return
        try:
            os.unlink(self.path)  # while still locked: nobody can take the old file after this
        except OSError:
            pass
        os.close(self.fd)
        self.fd = None


def check(condition, message):
    if not condition:
        raise Failure(message)


def poll(what, probe, timeout=30, interval=0.1):
    """Calls probe until it returns something true; fails with `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def bytes_to_hex(data):
    """The log's form of received bytes: two upper-case digits and a blank, CR LF after FD."""
    return "".join("FD\r\n" if b == 0xFD else f"{b:02X} " for b in data)


def bcd_frequency(hz):
    """Five BCD bytes, least significant pair of digits first, as CI-V carries a frequency."""
    digits = f"{hz:010d}"
    return bytes(int(digits[i:i + 2], 16) for i in range(8, -1, -2))


def normalise(text):
    """The clipboard may carry the log's line breaks as CR LF or LF: compare as LF only."""
    return text.replace("\r\n", "\n")


def ports_section(folder, pins=None):
    """A [Ports] section with these pins, key to device, and every other number pinned to a
    path in folder where no device is: no serial port of the machine is ever offered or
    opened."""
    every = {f"COM{n}": os.path.join(folder, f"no-device-{n}") for n in range(1, 17)}
    every.update(pins or {})
    return "[Ports]\r\n" + "".join(f"{key}={value}\r\n" for key, value in every.items())


def write_pins(ini, pins):
    """An Ostrel.ini holding only a [Ports] section: these pins and nothing on the others."""
    with open(ini, "wb") as f:
        f.write(ports_section(os.path.dirname(ini), pins).encode())


def holds(pid, device):
    """True once the process has the device open."""
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except FileNotFoundError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fds, name)) == device:
                return True
        except OSError:
            pass
    return False


def wait_exit(session, proc, what, timeout=30):
    """Waits for the program to end after `what` and returns its exit code."""
    try:
        code = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"quennet did not end within {timeout} s of {what}") from None
    session.forget(proc)
    return code


def check_log_ends_as(log, sent):
    """The log's text is the end of the hex of what was sent, byte for byte."""
    tail = normalise(log)
    check("\r" not in tail, "the log holds a lone CR")
    check(len(tail) > LOG_AFTER_CUT - 3000, f"the log holds only {len(tail)} characters")
    expected = normalise(bytes_to_hex(sent))
    if expected.endswith(tail):
        return
    same = next((i for i in range(min(len(tail), len(expected)))
                 if tail[-1 - i] != expected[-1 - i]), min(len(tail), len(expected)))
    raise Failure(f"the log's last {same} characters match the radio's record, then the log "
                  f"has {tail[-same - 40:len(tail) - same]!r} where the record has "
                  f"{expected[-same - 40:len(expected) - same]!r}")


def wait_log_ends_as(program, sent, timeout=60):
    """Once the radio is held: waits for the log to catch up with what it sent, checks that
    the log ends exactly as that, and returns the log as copied."""
    sent_text = normalise(bytes_to_hex(sent))
    last = [""]

    def caught_up():
        last[0] = program.copy_log(attempts=3)
        tail = normalise(last[0])
        return len(tail) > LOG_AFTER_CUT - 3000 and sent_text.endswith(tail)
    try:
        poll("the log to end as the record ends", caught_up, timeout, 0.5)
    except Failure:
        pass  # the check below says how the log differs
    check_log_ends_as(last[0], sent)
    return last[0]


def die_with_parent():
    # A test killed hard must not leave its X server, radio or program behind.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_openbox(session):
    """openbox on the session's display, ready once it names itself on the root window:
    windows mapped from then on are framed."""
    env = dict(os.environ, DISPLAY=session.display)
    session.spawn("openbox", ["openbox", "--sm-disable"], env=env)
    poll("openbox managing the screen", lambda: "window id" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
        text=True).stdout)


def frame_extents(session, window):
    """left, right, top, bottom of the window manager's frame (_NET_FRAME_EXTENTS)."""
    out = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"],
                         env=dict(os.environ, DISPLAY=session.display), capture_output=True,
                         text=True, timeout=20).stdout
    found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(map(int, found.groups())) if found else None


def frame_on_screen(session, window, extents):
    """x0, y0, x1, y1 of the window's frame on the screen."""
    left, right, top, bottom = extents
    # xwininfo, not xdotool: xdotool counts the offset inside a frame twice.
    info = subprocess.run(["xwininfo", "-id", str(window)],
                          env=dict(os.environ, DISPLAY=session.display), capture_output=True,
                          text=True, timeout=20).stdout
    value = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):"
                                              r"\s*(-?\d+)", info)}
    x, y = value["Absolute upper-left X"], value["Absolute upper-left Y"]
    return x - left, y - top, x + value["Width"] + right, y + value["Height"] + bottom


def wait_frame_centred(session, window, screen=(1280, 1024)):
    """Waits for the window's frame, title bar included, to be on the screen and centred
    on it to a pixel; returns the frame's extents."""
    extents = poll("the frame's extents", lambda: frame_extents(session, window))
    check(extents[2] > 0, f"the window manager drew no title bar: {extents}")
    last = [None]

    def placed():
        last[0] = frame_on_screen(session, window, extents)
        x0, y0, x1, y1 = last[0]
        return (x0 >= 0 and y0 >= 0 and x1 <= screen[0] and y1 <= screen[1] and
                abs(x0 - (screen[0] - x1)) <= 1 and abs(y0 - (screen[1] - y1)) <= 1)
    try:
        poll("the frame on the screen, centred", placed)
    except Failure as e:
        raise Failure(f"{e}; the frame spans {last[0]} with extents {extents}") from None
    return extents


def line_speed(device):
    """The line speed the program set on the device, read back as termios2 holds it."""
    tcgets2 = 0x802C542A
    fd = os.open(device, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        settings = fcntl.ioctl(fd, tcgets2, bytes(44))
    finally:
        os.close(fd)
    return struct.unpack_from("I", settings, 40)[0]


def x_answers(display):
    """True when a client can open the display."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x.XOpenDisplay(display.encode())
    if connection:
        x.XCloseDisplay(connection)
    return bool(connection)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class XClient:
    """Just enough Xlib to do what a window manager's close box does: send WM_DELETE_WINDOW."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        check(self.display, f"cannot open display {display}")

    def close_window(self, window):
        protocols = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = protocols
        event.client.format = 32
        event.client.data[0] = delete
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)

    def __del__(self):
        if getattr(self, "display", None):
            self.x.XCloseDisplay(self.display)


class Radio:
    def __init__(self, session, name, args, pin=True):
        """pin=False leaves the program's settings alone, as for a radio on another machine."""
        self.session = session
        self.name = name
        self.record = os.path.join(session.dir, f"{name}.record")
        command = [session.radio_binary, *(["--pin-ini", session.ini] if pin else []),
                   "--record", self.record, "--exit-with-stdin", *args]
        self.proc = session.spawn(name, command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self._read_line(30)
        check(line.startswith("/dev/"), f"{name} did not print its device (got {line!r})")
        self.device = line

    def _read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return self.proc.stdout.readline().decode().strip() if ready else ""

    def sent(self):
        try:
            with open(self.record, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def hold(self):
        """Stops the radio's sending for good and returns its record, which then holds every
        byte it put on the line (a record read while it sends may lag the line)."""
        self.proc.send_signal(signal.SIGUSR1)
        line = self._read_line(30)
        check(line == "held", f"{self.name} did not confirm the hold (got {line!r})")
        return self.sent()

    def hang_up(self):
        """Pulls the cable: the radio closes its end of the line and exits."""
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} did not exit when its standard input closed") from None

    def stop(self):
        self.session.stop(self.proc)


class Program:
    """One run of quennet and its main window."""

    def __init__(self, session, env=None, one_scale=True, wrapper=()):
        """env: more environment for the program. one_scale=False: the window may be laid
        out otherwise (a large font scrolls it), and then it cannot be clicked. wrapper: a
        command that runs the program (strace and its options)."""
        self.session = session
        env = dict(os.environ, DISPLAY=session.display, QT_QPA_PLATFORM="xcb", **(env or {}))
        self.proc = session.spawn("quennet", [*wrapper, session.program], env=env,
                                  cwd=session.dir)
        self.window = poll("the main window", self._find_window, 30, 0.2)
        geometry = dict(line.split("=") for line in
                        session.xdotool("getwindowgeometry", "--shell", self.window).split())
        self.origin = (int(geometry["X"]), int(geometry["Y"]))
        self.size = (int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
        self.scale = None
        if one_scale:
            self.scale = int(geometry["WIDTH"]) / CLIENT_TWIPS[0]
            height = self.scale * CLIENT_TWIPS[1]
            check(abs(int(geometry["HEIGHT"]) - height) < 3,
                  f"window {geometry['WIDTH']}x{geometry['HEIGHT']} is not laid out at one scale")

    def _find_window(self):
        check(self.proc.poll() is None, f"quennet ended with {self.proc.returncode} at start")
        ids = self.session.search(MAIN_TITLE)
        # A box shown at start-up has the same title; the window is the larger of them.
        sizes = []
        for wid in ids:
            g = self.session.xdotool("getwindowgeometry", "--shell", wid)
            w = int(re.search(r"WIDTH=(\d+)", g).group(1))
            sizes.append((w, wid))
        return max(sizes)[1] if sizes and max(sizes)[0] > 300 else None

    def alive(self):
        return self.proc.poll() is None

    def holds(self, device):
        """True once the program has the device open."""
        return holds(self.proc.pid, device)

    def focus(self, window=None):
        self.session.xdotool("windowfocus", "--sync", window or self.window)

    def keys(self, *keys):
        self.focus()
        self.session.xdotool("key", "--delay", "40", *keys)

    def type(self, text):
        self.focus()
        self.session.xdotool("type", "--delay", "40", text)

    def click(self, control):
        check(self.scale, f"{control}: the window is not at one scale, its places are unknown")
        frame, left, top, width, height = CONTROLS[control]
        fx, fy = FRAMES[frame]
        x = self.origin[0] + round((fx + left + width / 2) * self.scale)
        y = self.origin[1] + round((fy + top + height / 2) * self.scale)
        self.focus()
        self.session.xdotool("mousemove", str(x), str(y), "click", "1")

    def send(self, command_text=None):
        """Types into the command box (when given) and clicks Send."""
        if command_text is not None:
            self.click("txtCmdInput_0")
            self.keys("End", "BackSpace", "BackSpace")
            self.type(command_text)
        self.click("cbSendCommand")

    def copy_log(self, attempts=2):
        """The whole log, selected with the keyboard and copied as an operator copies it.
        An empty log copies nothing, and so does a selection that new data cleared before
        Ctrl+C came: both read as empty after the last attempt."""
        for _ in range(attempts):
            self.click("txtDataReceived")
            text = self.session.copy(lambda: self.keys("ctrl+Home", "ctrl+shift+End", "ctrl+c"))
            if text is not None:
                return text
        return ""

    def wait_log(self, what, predicate, timeout=30):
        last = [None]

        def probe():
            last[0] = normalise(self.copy_log())
            return predicate(last[0])
        try:
            return poll(what, probe, timeout, 0.3) and last[0]
        except Failure as e:
            raise Failure(f"{e}; the log holds {last[0]!r}") from None

    def boxes(self):
        return [w for w in self.session.search(ANY_BOX_TITLE) if w != self.window]

    def wait_box(self, timeout=30):
        """The newest open box: one opened over another takes the input."""
        return max(poll("a message box", self.boxes, timeout, 0.05), key=int)

    def answer_box(self, box, key="Return"):
        """Answers a box and returns its title. Its text cannot be read here: only on Windows
        does Ctrl+C copy a Qt message box, and its label is not selectable."""
        title = self.session.xdotool("getwindowname", box).strip()
        check(self.alive(), "quennet ended while its box was open")
        self.focus(box)
        self.session.xdotool("key", key)
        poll(f"the box {title!r} to close", lambda: box not in self.boxes(), 30)
        return title

    def answer_boxes(self, count, key="Return"):
        """Answers count boxes with key, newest first, and returns their titles as they
        closed. The cable watch may tick while a warning is open, and then its box opens
        over the warning, before or after the key for the warning went out."""
        titles, known = [], {}
        while len(titles) < count:
            boxes = set(poll(f"box {len(titles) + 1} of {count}", self.boxes, 30, 0.05))
            for b in boxes:
                known.setdefault(b, self.session.xdotool("getwindowname", b).strip())
            check(self.alive(), "quennet ended while its box was open")
            box = max(boxes, key=int)
            self.focus(box)
            self.session.xdotool("key", key)
            poll(f"the box {known[box]!r} to close or another to open",
                 lambda: set(self.boxes()) != boxes, 30)
            titles += [known[b] for b in sorted(boxes - set(self.boxes()), key=int, reverse=True)]
        return titles

    def exit_by_button(self):
        self.click("cmdExit")
        return self.wait_exit()

    def exit_by_close_box(self):
        XClient(self.session.display).close_window(int(self.window))
        return self.wait_exit()

    def wait_exit(self):
        return wait_exit(self.session, self.proc, "being closed")

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


# Display numbers the tests use, far from a desktop's own :0 and the low numbers tools pick.
DISPLAY_NUMBERS = range(400, 1400)


class Session:
    """A temporary directory with its own copy of the program and its own X server."""

    def __init__(self, quennet, radio, name):
        self.radio_binary = radio
        self.program_given = quennet
        self.dir = tempfile.mkdtemp(prefix=f"quennet-e2e-{name}-")
        # The settings file lives beside the executable: each test gets its own.
        self.program = os.path.join(self.dir, "quennet")
        shutil.copy2(quennet, self.program)
        self.ini = os.path.join(self.dir, "Ostrel.ini")
        write_pins(self.ini, {})
        self.procs = []
        self.logs = []
        self.clipboard_owner = None
        self.display = None
        self.sentinel = 0

    def spawn(self, name, command, quiet=False, **kwargs):
        out = open(os.devnull if quiet else os.path.join(self.dir, f"{name}.stderr"), "ab")
        if not quiet and (name, out.name) not in self.logs:
            self.logs.append((name, out.name))
        kwargs.setdefault("stdout", out)
        proc = subprocess.Popen(command, stderr=out, preexec_fn=die_with_parent, **kwargs)
        out.close()
        self.procs.append(proc)
        return proc

    def forget(self, proc):
        if proc in self.procs:
            self.procs.remove(proc)

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGCONT)
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for stream in (proc.stdin, proc.stdout):
            if stream:
                stream.close()
        self.forget(proc)

    def start_x(self):
        # Xvfb's own choice of a free display (-displayfd) races with the servers of tests
        # running beside this one: one that is ending removes its socket after a new server
        # has taken the same number, and the new one can no longer be reached. So each test
        # claims a display number of its own with a lock held for the test's whole life, and
        # uses a server only once a client gets through.
        for _ in range(5):
            self._claim_display()
            # -noreset: by default the server resets when its last client leaves (as the
            # check below does), and a client that connects during the reset is turned away.
            self.xvfb = self.spawn("xvfb", ["Xvfb", self.display, "-screen", "0",
                                            "1280x1024x24", "-nolisten", "tcp", "-noreset"])
            deadline = time.monotonic() + 30
            while self.xvfb.poll() is None and time.monotonic() < deadline:
                if x_answers(self.display):
                    return
                time.sleep(0.1)
            print(f"Xvfb on {self.display} did not take a client; starting another")
            self.stop(self.xvfb)
        raise Failure("no X server took a client")

    def _claim_display(self):
        self._release_display()
        first = random.randrange(len(DISPLAY_NUMBERS))
        for i in range(len(DISPLAY_NUMBERS)):
            number = DISPLAY_NUMBERS[(first + i) % len(DISPLAY_NUMBERS)]
            claim = Claim.take(f"quennet-e2e-display-{number}.lock")
            if claim is None:
                continue
            # A server left on it by someone else would answer in our place.
            if os.path.exists(f"/tmp/.X{number}-lock"):
                claim.release()
                continue
            self.display_claim = claim
            self.display = f":{number}"
            return
        raise Failure("no display number free")

    def _release_display(self):
        claim = getattr(self, "display_claim", None)
        if claim:
            claim.release()
            self.display_claim = None

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        result = subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True,
                                text=True, timeout=20)
        check(result.returncode == 0 or args[0] == "search",
              f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def search(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", title).split()

    def copy(self, action):
        """Runs action (which should copy something) and returns the clipboard's new text,
        or None when the clipboard kept the marker put there first."""
        env = dict(os.environ, DISPLAY=self.display)
        self.sentinel += 1
        marker = f"quennet-e2e-marker-{self.sentinel}"
        if self.clipboard_owner:
            self.stop(self.clipboard_owner)
        # xclip serves the marker until something else takes the clipboard.
        self.clipboard_owner = self.spawn("xclip", ["xclip", "-quiet", "-i", "-selection",
                                                    "clipboard"], quiet=True,
                                          env=env, stdin=subprocess.PIPE)
        self.clipboard_owner.stdin.write(marker.encode())
        self.clipboard_owner.stdin.close()
        self.clipboard_owner.stdin = None
        poll("the marker on the clipboard", lambda: self.read_clipboard() == marker, 30, 0.05)
        action()
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            text = self.read_clipboard()
            if text != marker:
                return text
            time.sleep(0.05)
        return None

    def read_clipboard(self):
        env = dict(os.environ, DISPLAY=self.display)
        try:
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env,
                                    capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the clipboard's owner did not answer within 10 s") from None
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    def diagnostics(self):
        if self.display:
            shot = os.path.join(self.dir, "failure.png")
            subprocess.run(["import", "-display", self.display, "-window", "root", shot],
                           capture_output=True, timeout=20)
            if os.path.exists(shot):
                print(f"screenshot: {shot}")
        for name, path in self.logs:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace").strip()
            if text:
                print(f"--- {name} output:\n{text[-2000:]}")
        if os.path.exists(self.ini):
            with open(self.ini, "rb") as f:
                print(f"--- Ostrel.ini: {f.read()!r}")

    def cleanup(self, failed):
        # The program first, then the radios, the X server last.
        for proc in sorted(self.procs, key=lambda p: p is getattr(self, "xvfb", None)):
            self.stop(proc)
        # Only now that its server has ended may another test take the display number.
        self._release_display()
        if failed:
            print(f"kept for inspection: {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


# ---- the tests ----

def test_send(s):
    """Send 03: the reply line in the log, after the echo line when the bus echoes."""
    for echo, hz in ((False, 7_123_450), (True, 145_000_000)):
        radio = Radio(s, "radio-echo" if echo else "radio",
                      ["--frequency", str(hz)] + (["--echo"] if echo else []))
        program = Program(s)
        program.send("03")
        frame = bytes([0xFE, 0xFE, 0x52, 0xE0, 0x03, 0xFD])
        reply = bytes([0xFE, 0xFE, 0xE0, 0x52, 0x03]) + bcd_frequency(hz) + b"\xFD"
        expected = normalise(bytes_to_hex((frame if echo else b"") + reply))
        program.wait_log(f"the log {expected!r}", lambda log: log == expected)
        sent = radio.hold()
        check(sent == (frame if echo else b"") + reply, f"the radio sent {sent.hex(' ')}")
        # Data arrived, so the cable watch must stay quiet.
        time.sleep(1.5)
        check(not program.boxes(), "a message box appeared although the radio answered")
        program.wait_log(f"the log to stay {expected!r}", lambda log: log == expected)
        check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
        radio.stop()


def test_dead_radio(s):
    """A radio that never answers: one no-cable line and one box."""
    Radio(s, "radio", ["--dead"])
    program = Program(s)
    program.click("txtCmdInput_0")
    program.type("03")
    # Taken before the click, so that the watch cannot have started earlier.
    sent_at = time.monotonic()
    program.click("cbSendCommand")
    box = program.wait_box()
    waited = time.monotonic() - sent_at
    check(waited > 0.9, f"the no-cable box came {waited:.2f} s after Send, before the watch ran out")
    title = program.answer_box(box)
    check(title == TITLE, f"the no-cable box is titled {title!r}")
    program.wait_log("the one no-cable line", lambda log: log == NO_CABLE_LINE)
    # One watch gives one report.
    time.sleep(2)
    check(not program.boxes(), "a second box appeared")
    program.wait_log("no second no-cable line", lambda log: log == NO_CABLE_LINE)
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")


def test_hangup(s):
    """A pulled cable: Device Removed, Send then warns the port is closed, the program goes on."""
    radio = Radio(s, "radio", [])
    program = Program(s)
    poll("the program to open the radio's device", lambda: program.holds(radio.device), 30)
    radio.hang_up()
    program.wait_log("Device Removed", lambda log: log == "Device Removed\n")
    program.send("03")
    # Return is OK, the warning's default button; Cancel would end the program. Nothing
    # arrives, so the cable watch that Send started still reports, maybe while the warning
    # is still open.
    titles = program.answer_boxes(2, "Return")
    check(sorted(titles) == [TITLE, TITLE + " Error"],
          f"expected the transmit warning and the no-cable box, got boxes {titles}")
    check(program.alive(), "quennet ended after OK in the transmit warning")
    program.wait_log("the no-cable line", lambda log: log == "Device Removed\n" + NO_CABLE_LINE)
    program.click("cmdClearText")
    program.wait_log("the log cleared", lambda log: log == "")
    check(program.alive(), "quennet ended")
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")


def command_section(ini_bytes):
    check(b"\n" not in ini_bytes.replace(b"\r\n", b""), f"a line of {ini_bytes!r} lacks CR LF")
    lines = ini_bytes.decode().split("\r\n")
    check("[Command]" in lines, f"no [Command] section in {lines}")
    start = lines.index("[Command]") + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
    return lines, [line for line in lines[start:end] if line]


def test_settings(s):
    """Port, speed and radio address picked in one run come back in the next."""
    near = Radio(s, "radio-com1", [])
    far = Radio(s, "radio-com2", ["--pin-key", "COM2", "--address", "6B", "--echo"])
    frame = bytes_to_hex(bytes([0xFE, 0xFE, 0x6B, 0xE0, 0x03, 0xFD]))

    def check_exchange(program, frames):
        reply = bytes([0xFE, 0xFE, 0xE0, 0x6B, 0x03]) + bcd_frequency(14_074_000) + b"\xFD"
        expected = normalise((frame + bytes_to_hex(reply)) * frames)
        program.wait_log(f"the exchange with the radio at 6B on COM2: {expected!r}",
                         lambda log: log == expected)
        check(line_speed(far.device) == 4800,
              f"COM2 runs at {line_speed(far.device)} bit/s, not 4800")

    program = Program(s)
    # The window opens on the port list; the keyboard picks the entries.
    program.keys("2", "Tab", "4", "Tab", "Tab", "End", "BackSpace", "BackSpace")
    program.type("6b")
    program.keys("Tab")  # away from the radio address, onto the command box
    program.type("03")
    program.click("cbSendCommand")
    check_exchange(program, 1)
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")

    with open(s.ini, "rb") as f:
        ini = f.read()
    lines, command = command_section(ini)
    check(command == ["ComPort=2", "PortSpeed=4800", "Controller=E0", "Radio=6B"],
          f"[Command] holds {command}")
    check(f"COM1={near.device}" in lines and f"COM2={far.device}" in lines,
          f"the [Ports] pins are gone: {lines}")

    # The next run sends with the stored address before any address box is touched.
    program = Program(s)
    program.send("03")
    check_exchange(program, 1)
    # And the radio address box shows it: leaving the box takes its text as the address.
    program.click("txtRadioAddress")
    program.click("txtCmdInput_0")
    program.click("cbSendCommand")
    check_exchange(program, 2)
    check(near.sent() == b"", f"COM1's radio was sent to: {near.sent().hex(' ')}")
    check(program.exit_by_close_box() == 0, "quennet did not end cleanly on its close box")
    with open(s.ini, "rb") as f:
        check(command_section(f.read())[1] == command, "the second run changed [Command]")


def line_calls(trace, device):
    """From an strace of the program: each open of the device that was given line settings,
    as the list of what was done to it until it closed: ("speed", n) for TCSETS and TCSETS2,
    ("raise", "DTR") and ("raise", "RTS") for TIOCMBIS."""
    opened = {}   # fd -> calls, while open
    used = []
    for line in trace.splitlines():
        found = re.search(r'openat\(AT_FDCWD, "([^"]+)", [^)]*\) = (\d+)', line)
        if found and found.group(1) == device:
            opened[int(found.group(2))] = []
            continue
        found = re.search(r"\b(ioctl|close)\((\d+)(.*)\) += ", line)
        if not found or int(found.group(2)) not in opened:
            continue
        fd, rest = int(found.group(2)), found.group(3)
        if found.group(1) == "close":
            calls = opened.pop(fd)
            if any(kind == "speed" for kind, _ in calls):
                used.append(calls)
        elif rest.startswith(", TCSETS2,"):
            opened[fd].append(("speed", int(re.search(r"c_ospeed=(\d+)", rest).group(1))))
        elif re.match(r", (SNDCTL_TMR_START or )?TCSETS,", rest):
            # BOTHER keeps the custom speed the last TCSETS2 set.
            speed = re.search(r"c_cflag=B(\d+)", rest)
            if speed:
                opened[fd].append(("speed", int(speed.group(1))))
        elif rest.startswith(", TIOCMBIS,"):
            opened[fd].append(("raise", re.search(r"TIOCM_(\w+)", rest).group(1)))
    used += [calls for calls in opened.values() if any(k == "speed" for k, _ in calls)]
    return used


def test_startup_speed(s):
    """With port 1 and 4800 bit/s stored, start-up opens the port once, at 4800: strace sees
    one open given line settings, no speed on it but 4800 (after the one the device had),
    and DTR and RTS raised once each."""
    radio = Radio(s, "radio", [], pin=False)
    device = os.path.realpath(radio.device)
    with open(s.ini, "wb") as f:
        f.write(b"[Command]\r\nComPort=1\r\nPortSpeed=4800\r\n[Ports]\r\n" + b"".join(
            f"COM{n}={device if n == 1 else os.path.join(s.dir, 'none')}\r\n".encode()
            for n in range(1, 17)))
    # A speed of its own beforehand, so that a line set to 9600 on the way shows.
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        settings = termios.tcgetattr(fd)
        settings[4] = settings[5] = termios.B38400
        termios.tcsetattr(fd, termios.TCSANOW, settings)
    finally:
        os.close(fd)
    before = line_speed(device)
    check(before == 38400, f"the device runs at {before} bit/s, not 38400")
    trace = os.path.join(s.dir, "strace.txt")
    # A sanitized build's leak check cannot run under ptrace, and ends the program with an
    # error when it tries.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    program = Program(s, env={"ASAN_OPTIONS": asan},
                      wrapper=["strace", "-f", "-v", "-o", trace, "-e", "trace=openat,ioctl,close"])
    poll("the line at 4800 bit/s", lambda: line_speed(device) == 4800)
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
    with open(trace) as f:
        opens = line_calls(f.read(), device)
    check(len(opens) == 1, f"{len(opens)} opens of the port were given line settings: {opens}")
    calls = opens[0]
    speeds = [value for kind, value in calls if kind == "speed"]
    # Leaving, the library puts back the settings the device had.
    if speeds[-1] == before:
        speeds.pop()
    check(speeds and set(speeds[speeds[0] == before:]) == {4800},
          f"the line was set to {speeds} bit/s")
    raised = sorted(value for kind, value in calls if kind == "raise")
    check(raised == ["DTR", "RTS"], f"the modem lines raised: {raised}")
    radio.stop()


def test_soak(s):
    """A minute of frequency broadcasts as fast as the line goes, and at least enough of them
    to fill the log twice over, however long a loaded machine takes for that."""
    duration = 60
    enough = 2 * LOG_CAP // 3  # bytes: three characters each in the log
    limit = 300
    radio = Radio(s, "radio", ["--transceive", "max"])
    program = Program(s)
    reply_head = bytes([0xFE, 0xFE, 0xE0, 0x52, 0x03])
    started = time.monotonic()
    program.click("txtCmdInput_0")
    program.type("03")
    rss = []
    next_click = 10
    while (elapsed := time.monotonic() - started) < duration or len(radio.sent()) < enough:
        check(elapsed < limit, f"the radio sent only {len(radio.sent())} bytes in {limit} s")
        check(program.alive(), f"quennet ended after {elapsed:.0f} s")
        rss.append((elapsed, program.rss_kib()))
        if elapsed >= next_click:
            # The window must still take a click promptly: Send, and the reply goes out.
            replies = radio.sent().count(reply_head)
            program.click("cbSendCommand")
            poll(f"the reply to Send at {elapsed:.0f} s",
                 lambda: radio.sent().count(reply_head) > replies, 30, 0.05)
            next_click += 10
        time.sleep(1)

    # Stop the radio's output; then its record is complete, and the log must come to end
    # exactly as the record ends.
    log = wait_log_ends_as(program, radio.hold())
    if "\r\n" in log:
        # Line breaks came through as the log holds them: the cap can be checked exactly.
        check(LOG_AFTER_CUT <= len(log) <= LOG_CAP, f"the log holds {len(log)} characters")

    settle = [kib for t, kib in rss if t >= 15]
    check(settle, "no memory samples after 15 s")
    growth = (max(settle) - settle[0]) / 1024
    print(f"VmRSS {rss[0][1] / 1024:.1f} MiB at start, {settle[0] / 1024:.1f} MiB at 15 s, "
          f"{max(settle) / 1024:.1f} MiB at most after")
    check(growth < 4, f"memory grew by {growth:.1f} MiB between 15 s and {rss[-1][0]:.0f} s")
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")



def window_image(session, window):
    """The window's pixels as the X server shows them: (width, height, RGB bytes)."""
    result = subprocess.run(["import", "-display", session.display, "-window", str(window), "-depth", "8",
                             "ppm:-"], capture_output=True, timeout=20)
    check(result.returncode == 0, f"import: {result.stderr.decode(errors='replace').strip()}")
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", result.stdout)
    check(header, "import gave no PPM image")
    width, height = int(header.group(1)), int(header.group(2))
    return width, height, result.stdout[header.end():]


def log_view(program, image):
    """The log's text area in a window image, as its pixel lines (bytes), without the box's
    frame and scroll bar."""
    width, _, data = image
    frame, left, top, w, h = CONTROLS["txtDataReceived"]
    fx, fy = FRAMES[frame]
    x0 = round((fx + left) * program.scale) + 3
    x1 = round((fx + left + w) * program.scale) - 30  # the scroll bar and the frame
    y0 = round((fy + top) * program.scale) + 3
    y1 = round((fy + top + h) * program.scale) - 3
    return [data[(y * width + x0) * 3:(y * width + x1) * 3] for y in range(y0, y1)]


def text_rows(lines):
    """The rows of text among a view's pixel lines: runs of lines with anything but the
    background (the top left pixel, in the margin) on them, each as its pixel lines."""
    background = lines[0][:3] * (len(lines[0]) // 3)
    rows, current = [], []
    for line in lines:
        if line != background:
            current.append(line)
        elif current:
            rows.append(current)
            current = []
    if current:
        rows.append(current)
    return rows


def test_screen_rows(s):
    """What the screen shows of the log after a few Sends is the log's text: one painted row
    per reply, rows of the same text alike and others not, and the same pixels as the log
    painting all of itself again."""
    radio = Radio(s, "radio", ["--frequency", "7123450"])
    program = Program(s)
    check(program.scale, "the window is not laid out at one scale")
    commands = ["03", "04", "03"]
    for count, command in enumerate(commands, 1):
        program.send(command)
        poll(f"{count} rows of text on the screen",
             lambda: len(text_rows(log_view(program, window_image(s, program.window)))) == count,
             30, 0.2)
    shown = log_view(program, window_image(s, program.window))
    rows = text_rows(shown)
    check(rows[0] == rows[2], "the two replies to 03 look different on the screen")
    check(rows[0] != rows[1], "the replies to 03 and 04 look the same on the screen")

    # Losing and taking back the focus repaints the whole log: what it paints then from its
    # text is what the appends had painted.
    root = re.search(r"Window id: (0x[0-9a-f]+)",
                     subprocess.run(["xwininfo", "-root", "-display", s.display],
                                    capture_output=True, text=True, timeout=20).stdout).group(1)
    s.xdotool("windowfocus", root)
    check(int(s.xdotool("getwindowfocus").strip()) == int(root, 16), "the focus stayed")
    program.focus()
    poll("the log painted again alike", lambda: log_view(
        program, window_image(s, program.window)) == shown, 30, 0.2)

    sent = radio.hold()
    log = normalise(program.copy_log())
    check(log == normalise(bytes_to_hex(sent)), f"the log holds {log!r}, the radio sent "
          f"{sent.hex(' ')}")
    check(log.count("\n") == len(commands), f"the log holds {log!r}")
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
    radio.stop()

TESTS = {"send": test_send, "dead-radio": test_dead_radio, "hangup": test_hangup,
         "settings": test_settings, "startup-speed": test_startup_speed, "soak": test_soak,
         "screen-rows": test_screen_rows}


def main(tests=None, description=__doc__, without_x=()):
    """Runs the test named on the command line from `tests`; those in `without_x` get no
    X server of their own."""
    tests = tests or TESTS
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--quennet", required=True)
    parser.add_argument("--radio", required=True)
    parser.add_argument("test", choices=sorted(tests))
    args = parser.parse_args()

    session = Session(args.quennet, args.radio, args.test)
    failed = True
    try:
        if args.test not in without_x:
            session.start_x()
        tests[args.test](session)
        failed = False
    except Failure as e:
        print(f"FAIL {args.test}: {e}")
    except Exception:
        traceback.print_exc()
    finally:
        if failed:
            session.diagnostics()
        session.cleanup(failed)
    if not failed:
        print(f"PASS {args.test}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
