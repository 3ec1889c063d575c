#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Radio programs nobody here wrote poll the virtual IC-7300 and get no FA.

flrig (its own CI-V code) and grig (through Hamlib) run on their own X server against the
radio for their first 20 s of polling; every request they send must be answered without FA,
counted in the radio's record of what it sent and named from its log. flrig's XML-RPC
rig.get_vfo and rig.set_vfo must reach the radio too. Where a network namespace of its own can
be had (as root), the test runs in one, so flrig's XML-RPC server is on no other network.

    radio_programs_e2e.py --quennet PATH --radio PATH {flrig,grig}
"""

import os
import shutil
import socket
import subprocess
import sys
import time
import xmlrpc.client

import quennet_e2e as e2e
from quennet_e2e import Failure, check, poll

NETNS_MARK = "QUENNET_E2E_RADIO_PROGRAMS_NETWORK"
POLLING = 20  # seconds of the program's polling that are checked
NOT_GOOD = bytes.fromhex("FEFEE094FAFD")


def in_own_network():
    """Runs this script again in a network namespace of its own with its loopback up, where
    that is allowed; elsewhere goes on as it is."""
    if os.environ.get(NETNS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        return
    env = dict(os.environ, **{NETNS_MARK: "1"})
    os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, *sys.argv], env)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def start_radio(s):
    """The IC-7300 at 94, with its record and its log."""
    log = os.path.join(s.dir, "radio.log")
    radio = e2e.Radio(s, "radio", ["--model", "ic7300", "--log", log], pin=False)
    return radio, log


def log_lines(path):
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def check_polling(radio, log, program):
    """Waits for the program's first request, lets it poll for POLLING s, then checks that
    the radio sent no FA meanwhile."""
    poll(f"{program}'s first request", lambda: log_lines(log), 60)
    time.sleep(POLLING)
    lines = log_lines(log)
    sent = radio.sent()
    refused = sorted({line.split(" -> ")[0] for line in lines if line.endswith("FA FD")})
    print(f"{program}: {len(lines)} requests in {POLLING} s, "
          f"{sent.count(NOT_GOOD)} FA, {len({line.split(' -> ')[0] for line in lines})} distinct")
    check(len(lines) >= POLLING, f"{program} sent only {len(lines)} requests")
    check(sent.count(NOT_GOOD) == 0 and not refused,
          f"the radio sent FA {sent.count(NOT_GOOD)} times, to: {refused}")


def write_flrig_config(directory, device, port):
    """flrig's own preference files: the IC-7300 at 94 (148) on the radio's device at
    9600 bit/s (the sixth of flrig's rates), XML-RPC on `port`."""
    os.makedirs(directory)
    header = "; FLTK preferences file format 1.0\n; vendor: w1hkj.com\n; application: {}\n\n[.]\n\n"
    with open(os.path.join(directory, "flrig.prefs"), "w") as f:
        f.write(header.format("flrig") + "xcvr_name:IC-7300\n")
    # flrig's XML-RPC server listens on every address: in a namespace of the test's own,
    # those are the loopback's only.
    with open(os.path.join(directory, "IC-7300.prefs"), "w") as f:
        f.write(header.format("IC-7300") + "version:1.4.7\n"
                f"xcvr_serial_port:{device}\ncomm_baudrate:5\ncivadr:148\nxmlport:{port}\n")


def test_flrig(s):
    """flrig polls without an FA, and its XML-RPC reads and sets VFO A through the radio."""
    check(shutil.which("flrig"), "flrig is not installed (Debian package flrig)")
    radio, log = start_radio(s)
    port = free_port()
    config = os.path.join(s.dir, "flrig")
    write_flrig_config(config, radio.device, port)
    env = dict(os.environ, DISPLAY=s.display, HOME=s.dir)
    s.spawn("flrig", ["flrig", "--config-dir", config + "/"], env=env)
    check_polling(radio, log, "flrig")

    rig = xmlrpc.client.ServerProxy(f"http://127.0.0.1:{port}")
    poll("flrig's XML-RPC server", lambda: listening(port), 30)
    check(rig.rig.get_vfo() == "14074000", "rig.get_vfo did not give the radio's 14.074 MHz")
    rig.rig.set_vfo(7074000.0)
    set_line = "FE FE 94 E0 25 00 00 40 07 07 00 FD -> FE FE E0 94 FB FD"
    poll("flrig to set VFO A on the radio", lambda: set_line in log_lines(log), 30)
    poll("rig.get_vfo to give 7.074 MHz", lambda: rig.rig.get_vfo() == "7074000", 30)
    # And the radio holds it: flrig reads it back from there.
    read_back = "FE FE 94 E0 25 00 FD -> FE FE E0 94 25 00 00 40 07 07 00 FD"
    poll("flrig to read 7.074 MHz back", lambda: read_back in log_lines(log), 30)
    check(radio.hold().count(NOT_GOOD) == 0, "the radio sent FA after the XML-RPC calls")


def test_grig(s):
    """grig, through Hamlib's IC-7300 backend, polls without an FA."""
    check(shutil.which("grig"), "grig is not installed (Debian package grig)")
    radio, log = start_radio(s)
    env = dict(os.environ, DISPLAY=s.display, HOME=s.dir)
    s.spawn("grig", ["grig", "-m", "3073", "-r", radio.device, "-s", "9600"], env=env)
    check_polling(radio, log, "grig")


TESTS = {"flrig": test_flrig, "grig": test_grig}

if __name__ == "__main__":
    in_own_network()
    sys.exit(e2e.main(TESTS, __doc__))
