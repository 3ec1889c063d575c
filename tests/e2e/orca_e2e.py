#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end with a real screen reader: what Orca speaks while an operator works the window.

Each test runs its own X server with openbox, a private D-Bus session with accessibility
switched on, speech-dispatcher whose generic module appends every utterance to a file in the
test's folder and then takes as long as espeak-ng takes to say it (nothing is played), Orca
with a settings folder of its own, the virtual radio and the program. The cases then press
keys as an operator does and wait (with a ceiling) for Orca to say what it should.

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

# One utterance a line; nothing is split at punctuation, nothing is played, and each takes
# its speaking time, so that speech-dispatcher queues what comes meanwhile as with a voice.
FILE_MODULE_CONF = """\
GenericExecuteSynth "/bin/sh %s \\'$DATA\\'"
GenericMaxChunkLength 100000
GenericDelimiters ""
GenericStripPunctChars ""
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "file"
"""


# Writes the utterance, then sleeps as long as espeak-ng at its default rate would speak
# (its sound at 22,050 Hz, 16 bits, after a 44-byte header), then notes when it started and
# ended. An utterance cut short (a key press stops speech) has no end.
SPEAK_SH = """\
printf '%%s\\n' "$1" >> %(said)s
start=$(date +%%s.%%N)
seconds=$(espeak-ng --stdout -- "$1" 2>/dev/null | wc -c | awk '{ printf "%%.3f", ($1 - 44) / 44100 }')
sleep "$seconds"
printf '%%s %%s %%s\\n' "$start" "$(date +%%s.%%N)" "$1" >> %(timed)s
"""


class Speech:
    """What Orca has spoken so far, one utterance a line, read from speech-dispatcher's file."""

    def __init__(self, path, timed_path):
        self.path = path
        self.timed_path = timed_path
        self.mark = 0

    def spoken_through(self):
        """(start, end, text) of each utterance said to its end, on the wall clock."""
        try:
            with open(self.timed_path, encoding="utf-8", errors="replace") as f:
                rows = [line.rstrip("\n").split(" ", 2) for line in f]
        except FileNotFoundError:
            return []
        return [(float(r[0]), float(r[1]), r[2] if len(r) > 2 else "") for r in rows
                if len(r) >= 2]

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
    timed_file = os.path.join(s.dir, "speech-timed.txt")
    speak = os.path.join(s.dir, "speak.sh")
    with open(speak, "w") as f:
        f.write(SPEAK_SH % {"said": speech_file, "timed": timed_file})
    with open(os.path.join(conf, "speechd.conf"), "w") as f:
        f.write(SPEECHD_CONF)
    with open(os.path.join(conf, "modules", "file.conf"), "w") as f:
        f.write(FILE_MODULE_CONF % speak)
    # Nothing is played: libao's null driver takes the module's sound.
    with open(os.path.join(s.dir, ".libao"), "w") as f:
        f.write("default_driver=null\n")
    socket = os.path.join(s.dir, "speechd.sock")
    s.spawn("speech-dispatcher", ["speech-dispatcher", "-s", "-t", "0", "-C", conf,
                                  "-S", socket, "-L", s.dir], env=dict(os.environ, HOME=s.dir))
    poll("speech-dispatcher's socket", lambda: os.path.exists(socket), 20, 0.1)
    os.environ["SPEECHD_ADDRESS"] = f"unix_socket:{socket}"
    return Speech(speech_file, timed_file)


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


def send_03(program, speech):
    """Types 03 into the command box, Tabs on to Send and presses it: the reply is read."""
    for key, expected in TAB_ORDER[:4]:
        press(program, speech, key, expected)
    program.type("03")
    for key, expected in TAB_ORDER[4:16]:  # to Send
        press(program, speech, key, expected)
    press(program, speech, "space", REPLY)


def test_send(s):
    """Send 03 with the focus on Send: the reply is spoken, once."""
    speech, _, _, program = start_all(s)
    send_03(program, speech)
    # Anything that would speak it again comes before Orca's answer to the next key.
    press(program, speech, "Tab", "Clear push button")
    heard = [line for line in speech.lines() if REPLY.lower() in norm(line)]
    check(len(heard) == 1, f"the reply was spoken {len(heard)} times: {heard}")


BROADCAST = re.compile(r"fe fe 00 52 00( [0-9a-f]{2}){5} fd")


def test_stream(s):
    """Broadcasts at 5 a second with the focus in the log: Orca counts them while they come,
    Up reads older lines and the caret keeps its place under new ones."""
    import pyatspi
    speech, _, _, program = start_all(s, ["--transceive", "5"])
    summary = re.compile(r"^(\d+) new lines?\.?$")
    speech.set_mark()
    said = speech.wait_for("a count of the broadcasts",
                           lambda line: summary.search(norm(line)), 30)
    check(int(summary.search(norm(said)).group(1)) >= 1, f"the count is {said!r}")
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


def test_stream_end(s):
    """A 20 s stream of broadcasts, ten a second, with speech taking its time: while it comes
    Orca only counts, and the last utterance, which reads the stream's last frame, starts
    within a couple of seconds of the stream's end."""
    speech, radio, _, program = start_all(s, ["--transceive", "10"])
    speech.set_mark()
    speech.wait_for("a count of the broadcasts",
                    lambda line: re.search(r"^\d+ new lines?\.?$", norm(line)), 60)
    began = len(radio.sent())
    # Twenty seconds of frames on the line, as the radio's own record counts them.
    poll("20 s of broadcasts", lambda: len(radio.sent()) >= began + 20 * 10 * 11, 90, 0.2)
    record = radio.hold()
    ended = time.time()
    last = norm(e2e.bytes_to_hex(record[record.rindex(b"\xfe\xfe", 0, len(record) - 2):]))
    check(BROADCAST.search(last), f"the record does not end on a broadcast: {last!r}")

    def read_through():
        return [row for row in speech.spoken_through() if last in norm(row[2])]
    said = poll(f"the last frame {last!r} said to its end", read_through, 120, 0.2)[-1]
    began_lag, lag = said[0] - ended, said[1] - ended
    queued = [row for row in speech.spoken_through() if row[1] > ended]
    print(f"the last utterance began {began_lag:.1f} s and ended {lag:.1f} s after the stream; "
          f"{len(queued)} utterances ended after it: {[row[2] for row in queued]}")
    # The program's own bound is two seconds (tst_logspeech); the rest is room for Orca and
    # speech-dispatcher on a busy machine. A summary that reads the newest line each time
    # began the last one 12 s and more after the stream.
    check(began_lag <= 5, f"the last frame was begun {began_lag:.1f} s after the stream's end")
    check(last in norm(speech.lines()[-1]),
          f"the last thing said is not the last frame: {speech.lines()[-1]!r}")
    during = [row[2] for row in speech.spoken_through() if ended - 15 < row[0] < ended]
    check(during and all(re.search(r"^\d+ new lines?\.?$", norm(text)) for text in during),
          f"not only counts during the stream: {during!r}")


def leave_and_collect(program, speech, key, expected):
    """Presses `key` and waits for `expected`; returns everything said before it since the
    mark. Whatever the control before would still say comes before Orca's answer."""
    program.keys(key)
    speech.wait_text(expected)
    said = speech.since_mark()
    want = norm(expected)
    return said[:next(i for i, line in enumerate(said) if want in norm(line))]


def test_filled_box(s):
    """Tab onto a filled box: its name, its whole value and its hint, each once, and no
    single character read alone nor a selection read out."""
    speech, _, _, program = start_all(s)
    press(program, speech, "Tab", "Baud Rate: 9600 combo box")
    speech.set_mark()
    program.keys("Tab")
    speech.wait_text("two hexadecimal digits")
    said = leave_and_collect(program, speech, "Tab", "Radio text")
    print(f"Tab onto Computer: {said}")
    words = norm(" ".join(said))
    check(words.count("computer") == 1, f"the name is not said once: {said}")
    check(len(re.findall(r"\be0\b", words)) == 1, f"the value E0 is not said once: {said}")
    check(words.count("two hexadecimal digits") == 1, f"the hint is not said once: {said}")
    check(not any(norm(line) in ("e", "e selected") for line in said),
          f"a single character is read alone: {said}")
    check("unselected" not in words, f"the selection is read out: {said}")


def test_full_box(s):
    """A digit typed into a full box is refused and Orca says why, once for each key."""
    speech, _, _, program = start_all(s)
    press(program, speech, "Tab", "Baud Rate: 9600 combo box")
    press(program, speech, "Tab", "Computer text")
    speech.wait_text("two hexadecimal digits")
    speech.set_mark()
    for key in ("9", "4"):
        before = sum("full, delete first" in norm(line) for line in speech.since_mark())
        program.type(key)
        speech.wait_for("the box is full", lambda line, n=before: sum(
            "full, delete first" in norm(x) for x in speech.since_mark()) > n)
    said = leave_and_collect(program, speech, "Tab", "Radio text")
    notices = [line for line in said if "full, delete first" in norm(line)]
    check(len(notices) == 2, f"two refused keys were told {len(notices)} times: {said}")


def test_clear(s):
    """Clear says what it did."""
    speech, _, _, program = start_all(s)
    for expected in ("Exit push button", "Last Command Sent", "Received data",
                     "Clear push button"):
        press(program, speech, "shift+Tab", expected)
    press(program, speech, "space", "cleared")


def test_log_end(s):
    """Home and End on the reply's line in the log: End says where it lands, not "blank"."""
    speech, _, _, program = start_all(s)
    send_03(program, speech)
    press(program, speech, "Tab", "Clear push button")
    press(program, speech, "Tab", "Received data")
    # The caret starts at the line's start: End goes to its end, Home back.
    speech.set_mark()
    program.keys("End")
    said = speech.wait_for("a word about where End landed", lambda line: norm(line) != "", 20)
    print(f"End: {speech.since_mark()}")
    check(norm(said) != "blank", f"End said {speech.since_mark()}")
    press(program, speech, "Home", "f")


def test_late_orca(s):
    """Accessibility off as the program starts, Orca started after it: the program is heard
    all the same, its accessibility bridge running from the start."""
    s.spawn("openbox", ["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=s.display))
    a11y.start_session_bus(s, enabled=False)
    speech = start_speech(s)
    e2e.Radio(s, "radio", ["--frequency", "7074000"])
    program = e2e.Program(s)
    start_orca(s, speech)
    press(program, speech, "Tab", "Baud Rate: 9600 combo box")
    press(program, speech, "Tab", "Computer text")


TESTS = {"tab-order": test_tab_order, "send": test_send, "stream": test_stream,
         "port-list": test_port_list, "removed": test_removed, "stream-end": test_stream_end,
         "filled-box": test_filled_box, "full-box": test_full_box, "clear": test_clear,
         "log-end": test_log_end, "late-orca": test_late_orca}

if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
