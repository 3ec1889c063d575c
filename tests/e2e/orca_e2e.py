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

import os
import re
import subprocess
import sys
import time

import quennet_a11y_e2e as a11y
import quennet_e2e as e2e
from quennet_e2e import Failure, check, poll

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


def start_orca(s, speech):
    prefs = os.path.join(s.dir, "orca-prefs")
    os.mkdir(prefs)
    env = dict(os.environ, DISPLAY=s.display, HOME=s.dir, GTK_A11Y="none")
    s.spawn("orca", ["orca", "--replace", "-u", prefs, "--debug-file",
                     os.path.join(s.dir, "orca-debug.txt")], env=env)
    speech.wait_for("its welcome", lambda line: "screen reader on" in norm(line), 60)


def start_desktop(s):
    """openbox, the accessibility bus, speech and Orca; returns the speech file."""
    s.spawn("openbox", ["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=s.display))
    a11y.start_session_bus(s)
    speech = start_speech(s)
    start_orca(s, speech)
    return speech


def test_probe(s):
    speech = start_desktop(s)
    e2e.Radio(s, "radio", ["--frequency", "7074000"])
    program = e2e.Program(s)
    time.sleep(4)
    program.keys("Down")
    time.sleep(2)
    program.keys("Up")
    time.sleep(2)
    program.keys("Tab")
    time.sleep(2)
    program.keys("Tab", "Tab", "Tab")
    time.sleep(2)
    program.type("03")
    time.sleep(1)
    program.keys(*["Tab"]*12)
    time.sleep(3)
    program.keys("space")
    time.sleep(3)
    print("\n".join(speech.lines()))
    raise Failure("probe")


TESTS = {"probe": test_probe}

if __name__ == "__main__":
    sys.exit(e2e.main(TESTS, __doc__))
