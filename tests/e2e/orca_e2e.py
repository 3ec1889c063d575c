#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end with a real screen reader: what Orca speaks while an operator works the window.

Each test runs its own X server with openbox, a private D-Bus session with accessibility
switched on, speech-dispatcher whose generic module appends every utterance to a file in the
test's folder, Orca with a settings folder of its own, the virtual radio and the program. The
cases then press keys as an operator does and wait (with a ceiling) for Orca to say what
it should.

    orca_e2e.py --quennet PATH --radio PATH TEST
"""

import atexit
import os
import re
import subprocess
import sys
import time

import quennet_a11y_e2e as a11y
import quennet_e2e as e2e
from quennet_e2e import Claim, Failure, check, poll

SPEECHD_CONF = """\
AddModule "file" "sd_generic" "file.conf"
DefaultModule file
LanguageDefaultModule "en" "file"
DefaultLanguage "en"
DefaultRate 0
AudioOutputMethod "libao"
"""

# One utterance a line; nothing is split at punctuation, nothing is played.
FILE_MODULE_CONF = """\
GenericExecuteSynth "printf '%%s\\\\n' \\'$DATA\\' >> %s"
GenericMaxChunkLength 100000
GenericDelimiters ""
GenericStripPunctChars ""
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "file"
"""


class Speech:
    """What Orca has spoken so far, one utterance a line, read from speech-dispatcher's file."""

    def __init__(self, path):
        self.path = path
        self.mark = 0

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def since_mark(self):
        return self.lines()[self.mark:]

    def set_mark(self):
        """Later waits look only at what is spoken after this."""
        self.mark = len(self.lines())

    def wait_for(self, what, predicate, timeout=20):
        """Waits until an utterance since the mark satisfies predicate; returns it."""
        found = [None]

        def probe():
            for line in self.since_mark():
                if predicate(line):
                    found[0] = line
                    return True
            return False
        try:
            poll(what, probe, timeout, 0.1)
        except Failure:
            raise Failure(f"Orca did not say {what}; it said {self.since_mark()!r}") from None
        return found[0]

    def wait_text(self, text, timeout=20):
        """Waits for an utterance holding `text` (case and blanks ignored)."""
        want = norm(text)
        return self.wait_for(repr(text), lambda line: want in norm(line), timeout)


def norm(text):
    return re.sub(r"\s+", " ", text).strip().lower()


def start_speech(s):
    conf = os.path.join(s.dir, "speechd")
    os.makedirs(os.path.join(conf, "modules"))
    speech_file = os.path.join(s.dir, "speech.txt")
    with open(os.path.join(conf, "speechd.conf"), "w") as f:
        f.write(SPEECHD_CONF)
    with open(os.path.join(conf, "modules", "file.conf"), "w") as f:
        f.write(FILE_MODULE_CONF % speech_file)
    # Nothing is played: libao's null driver takes the module's sound.
    with open(os.path.join(s.dir, ".libao"), "w") as f:
        f.write("default_driver=null\n")
    socket = os.path.join(s.dir, "speechd.sock")
    s.spawn("speech-dispatcher", ["speech-dispatcher", "-s", "-t", "0", "-C", conf,
                                  "-S", socket, "-L", s.dir], env=dict(os.environ, HOME=s.dir))
    poll("speech-dispatcher's socket", lambda: os.path.exists(socket), 20, 0.1)
    os.environ["SPEECHD_ADDRESS"] = f"unix_socket:{socket}"
    return Speech(speech_file)


def hold_orca_lock(s):
    """Orca runs once per user (a second one exits at once): a user's tests take turns."""
    deadline = time.monotonic() + 600
    while (lock := Claim.take(f"quennet-e2e-orca-{os.getuid()}.lock")) is None:
        check(time.monotonic() < deadline, "another test kept Orca for ten minutes")
        time.sleep(0.2)
    s.orca_lock = lock
    atexit.register(lock.release)
    busy = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], capture_output=True)
    check(busy.returncode != 0, "an Orca of this user runs already; the test needs its own")


def start_orca(s, speech):
    hold_orca_lock(s)
    prefs = os.path.join(s.dir, "orca-prefs")
    os.mkdir(prefs)
    env = dict(os.environ, DISPLAY=s.display, HOME=s.dir, GTK_A11Y="none")
    s.spawn("orca", ["orca", "-u", prefs, "--debug-file",
                     os.path.join(s.dir, "orca-debug.txt")], env=env)
    speech.wait_for("its welcome", lambda line: "screen reader on" in norm(line), 60)


def start_desktop(s):
    """openbox, the accessibility bus, speech and Orca; returns the speech file."""
    s.spawn("openbox", ["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=s.display))
    a11y.start_session_bus(s)
    speech = start_speech(s)
    start_orca(s, speech)
    return speech


def start_all(s, radio_args=(), second_radio=False):
    """The desktop, the radio on COM1 (and one on COM2, so that no port the list can move
    to is a real device), and the program with Orca on its first control."""
    speech = start_desktop(s)
    radio = e2e.Radio(s, "radio", ["--frequency", "7074000", *radio_args])
    other = e2e.Radio(s, "radio2", ["--pin-key", "COM2"]) if second_radio else None
    program = e2e.Program(s)
    speech.wait_text("Serial port: 1 combo box", 30)
    return speech, radio, other, program


def press(program, speech, key, expected):
    """Presses `key` and waits until Orca says `expected`; returns what it said."""
    speech.set_mark()
    program.keys(key)
    return speech.wait_text(expected)


# The focus order, each control as Orca announces it (its name and its value).
TAB_ORDER = [
    ("Tab", "Baud Rate: 9600 combo box"),
    ("Tab", "Computer text"),
    ("Tab", "Radio text"),
    ("Tab", "Command text"),
    ("Tab", "SubCommand text"),
    *[("Tab", f"Data {i} text") for i in range(1, 11)],
    ("Tab", "Send push button"),
    ("Tab", "Clear push button"),
    ("Tab", "Received data"),
    ("Tab", "Last Command Sent"),
    ("Tab", "Exit push button"),
    ("Tab", "Serial port: 1 combo box"),
]


def test_tab_order(s):
    """Each control in Tab order, the first time round: its name, its value, and for the
    hexadecimal boxes what they take."""
    speech, _, _, program = start_all(s)
    for key, expected in TAB_ORDER:
        said = press(program, speech, key, expected)
        if expected.endswith(" text") and expected != "Received data":
            speech.wait_text("two hexadecimal digits")
        print(f"{key}: {said}")
    # Where am I on a list reads its value too.
    press(program, speech, "KP_Enter", "Serial port: 1")


REPLY = "FE FE E0 52 03 00 40 07 07 00 FD"


def test_send(s):
    """Send 03 with the focus on Send: the reply is spoken, once."""
    speech, _, _, program = start_all(s)
    for key, expected in TAB_ORDER[:4]:
        press(program, speech, key, expected)
    program.type("03")
    for key, expected in TAB_ORDER[4:16]:  # to Send
        press(program, speech, key, expected)
    press(program, speech, "space", REPLY)
    # Anything that would speak it again comes before Orca's answer to the next key.
    press(program, speech, "Tab", "Clear push button")
    heard = [line for line in speech.lines() if REPLY.lower() in norm(line)]
    check(len(heard) == 1, f"the reply was spoken {len(heard)} times: {heard}")


BROADCAST = re.compile(r"fe fe 00 52 00( [0-9a-f]{2}){5} fd")


def test_stream(s):
    """Broadcasts at 5 a second with the focus in the log: Orca sums them up (how many, and
    the newest), Up reads older lines and the caret keeps its place under new ones."""
    import pyatspi
    speech, _, _, program = start_all(s, ["--transceive", "5"])
    summary = re.compile(r"(\d+) new lines, the last: (.*)")
    speech.set_mark()
    said = speech.wait_for("a summary of the broadcasts",
                           lambda line: summary.search(norm(line)), 30)
    check(BROADCAST.search(norm(said)), f"the summary does not read a frame: {said!r}")
    press(program, speech, "shift+Tab", "Exit push button")
    press(program, speech, "shift+Tab", "Last Command Sent")
    press(program, speech, "shift+Tab", "Received data")
    # Entering the log reads the newest line, not the empty row after it.
    speech.wait_for("the newest frame on entering the log",
                    lambda line: BROADCAST.search(norm(line)) and not summary.search(norm(line)))

    app = a11y.find_application("Quennet")
    log = a11y.find_by_name(app, "text", a11y.LOG_NAME).queryText()
    press(program, speech, "Up", "fe fe 00 52 00")
    press(program, speech, "Up", "fe fe 00 52 00")
    caret = log.caretOffset
    length = log.characterCount
    check(caret < length - 30, f"the caret at {caret} of {length} is not on an older line")
    # New frames come in (and are summed up) while the caret stays where the operator put it.
    speech.set_mark()
    speech.wait_for("another summary", lambda line: summary.search(norm(line)))
    poll("more frames in the log", lambda: log.characterCount > length + 60)
    check(log.caretOffset == caret,
          f"the caret moved from {caret} to {log.caretOffset} under new frames")
    # Down reads the next older line, not the empty end.
    said = press(program, speech, "Down", "fe fe 00 52 00")
    check(BROADCAST.search(norm(said)), f"Down read {said!r}")
    # Ctrl+End follows the end again: the caret is told on the newest line, whatever comes.
    def on_the_newest_line():
        count = log.characterCount
        rest = log.getText(log.caretOffset, count)
        return rest.endswith("\n") and "\n" not in rest.rstrip("\r\n")

    program.keys("ctrl+End")
    poll("the caret on the newest line", on_the_newest_line)
    poll("the caret following new frames",
         lambda: log.characterCount > length + 200 and on_the_newest_line())


def test_port_list(s):
    """Down and Up on the closed port list: each port landed on is spoken, and the program
    switches to it."""
    speech, radio, other, program = start_all(s, second_radio=True)
    press(program, speech, "Down", "Serial port: 2")
    poll("the program on COM2", lambda: program.holds(other.device))
    press(program, speech, "Up", "Serial port: 1")
    poll("the program back on COM1", lambda: program.holds(radio.device))


def test_removed(s):
    """A pulled cable: "Device Removed" is spoken, whatever has the focus."""
    speech, radio, _, program = start_all(s)
    speech.set_mark()
    radio.hang_up()
    speech.wait_text("Device Removed")


TESTS = {"tab-order": test_tab_order, "send": test_send, "stream": test_stream,
         "port-list": test_port_list, "removed": test_removed}

if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
