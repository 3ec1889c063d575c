#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Hamlib's rigctl drives the virtual radio as the IC-7300 (Hamlib model 3073) it claims to be.

Each row runs rigctl as an operator would type it, and checks what rigctl prints. A setting
and the read that checks it go in two runs of rigctl, so that the read reaches the radio
rather than Hamlib's cache of what it set. The radio keeps its state across the runs.

    rigctl_e2e.py --radio PATH
"""

import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

MODEL = "3073"  # Hamlib's IC-7300

# (what the row is, the runs of rigctl, what the last run prints; a ("...", end) pair: what
# it prints last). The radio starts on
# 14.074 MHz USB with FIL1 (3.0 kHz) on both VFOs, receiving an S9 signal.
ROWS = [
    ("f", [["f"]], "14074000"),
    ("F 7074000 then f", [["F", "7074000"], ["f"]], "7074000"),
    ("m", [["m"]], "USB\n3000"),
    ("M USB 2400 then m", [["M", "USB", "2400"], ["m"]], "USB\n2400"),
    # Passband 0 is the mode's normal one, 2.4 kHz for data on USB.
    ("M PKTUSB 0 then m", [["M", "PKTUSB", "0"], ["m"]], "PKTUSB\n2400"),
    ("S 1 VFOB then s", [["S", "1", "VFOB"], ["s"]], "1\nVFOB"),
    ("S 0 VFOA then s", [["S", "0", "VFOA"], ["s"]], "0\nVFOA"),
    ("T 1 then t", [["T", "1"], ["t"]], "1"),
    ("T 0 then t", [["T", "0"], ["t"]], "0"),
    # S9 is 0 dB.
    ("l STRENGTH", [["l", "STRENGTH"]], "0"),
    # Levels go in 255 steps: 0.5 is 127.
    ("L RFPOWER 0.5 then l RFPOWER", [["L", "RFPOWER", "0.5"], ["l", "RFPOWER"]], "0.498039"),
    ("_", [["_"]], "None"),
    # VFO A is on 7.074 MHz since the second row, B still on 14.074 MHz.
    ("V VFOB, f", [["V", "VFOB", "f"]], "14074000"),
    # RIT and XIT share one offset on the radio.
    ("J 1234 then j", [["J", "1234"], ["j"]], "1234"),
    ("Z -500 then z, j", [["Z", "-500"], ["z", "j"]], "-500\n-500"),
    ("U RIT 1 then u RIT", [["U", "RIT", "1"], ["u", "RIT"]], "1"),
    ("U XIT 1 then u XIT", [["U", "XIT", "1"], ["u", "XIT"]], "1"),
    ("N 100 then n", [["N", "100"], ["n"]], "100"),
    ("L AGC_TIME 2.5 then l AGC_TIME", [["L", "AGC_TIME", "2.5"], ["l", "AGC_TIME"]], "2.500000"),
    ("u OVF_STATUS", [["u", "OVF_STATUS"]], "0"),
    *[(f"U {name} 1 then u {name}", [["U", name, "1"], ["u", name]], "1")
      for name in ("COMP", "VOX", "TUNER", "ANF", "MN", "LOCK")],
    # Receiving: 14.0 V and no drain current; transmitting with the compressor on (above),
    # 7.5 dB of compression, 13.5 V at 15 A.
    ("l COMP_METER, VD_METER, ID_METER", [["l", "COMP_METER", "l", "VD_METER", "l", "ID_METER"]],
     "0.000000\n14.000000\n0.000000"),
    ("T 1 then l COMP_METER, VD_METER, ID_METER",
     [["T", "1"], ["l", "COMP_METER", "l", "VD_METER", "l", "ID_METER"]],
     "7.500000\n13.500000\n15.000000"),
    ("T 0 then l VD_METER", [["T", "0"], ["l", "VD_METER"]], "14.000000"),
    # Hamlib 4.5 reads no VFO from an IC-7300: rigctl opens the radio and says so, on its
    # last line after the trail of what led there.
    ("v", [["v"]], ("...", "Feature not available")),
    # VFO A on 7.1 MHz stored in channel 2, then VFO A back on 7.074 MHz: the channel's
    # frequency is what memory mode shows. Opening the radio again leaves memory mode.
    ("F, E 2, G FROM_VFO, F; then V MEM, f",
     [["F", "7100000", "E", "2", "G", "FROM_VFO", "F", "7074000"], ["V", "MEM", "f"]],
     "7100000"),
]

# Sent to rigctld in turn: rigctl 4.5 takes no backslash command on its command line. Power
# on is answered only if the radio, off after power off, still hears it; then VFO A is read.
RIGCTLD_ROWS = [
    ("\\set_powerstat 0", "RPRT 0"),
    ("\\set_powerstat 1", "RPRT 0"),
    ("f", "7074000"),
]


class Failure(Exception):
    pass


def start_radio(binary, workdir):
    radio = subprocess.Popen([os.path.abspath(binary), "--model", "ic7300", "--exit-with-stdin"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=open(os.path.join(workdir, "radio.stderr"), "wb"),
                             cwd=workdir)
    ready, _, _ = select.select([radio.stdout], [], [], 30)
    device = radio.stdout.readline().decode().strip() if ready else ""
    if not device.startswith("/dev/"):
        radio.kill()
        raise Failure(f"the radio did not print its device (got {device!r})")
    return radio, device


def rigctl(device, commands, workdir):
    """One run of rigctl on the device, with Hamlib's own timeouts and retries; its output."""
    command = ["rigctl", "-m", MODEL, "-r", device, "-s", "9600", *commands]
    try:
        result = subprocess.run(command, capture_output=True, timeout=120, cwd=workdir)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(command)} did not end within 120 s") from None
    return result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rigctld_rows(device, workdir):
    """Runs RIGCTLD_ROWS through a rigctld of its own on the loopback; yields each row's name
    and what went wrong, or None."""
    port = free_port()
    daemon = subprocess.Popen(["rigctld", "-m", MODEL, "-r", device, "-s", "9600",
                               "-T", "127.0.0.1", "-t", str(port)],
                              stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(workdir, "rigctld.stderr"), "wb"))
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                connection = socket.create_connection(("127.0.0.1", port), timeout=120)
                break
            except OSError:
                if daemon.poll() is not None or time.monotonic() > deadline:
                    yield "rigctld", f"rigctld did not listen on port {port}"
                    return
                time.sleep(0.1)
        with connection, connection.makefile("rwb") as stream:
            for command, expected in RIGCTLD_ROWS:
                stream.write(command.encode() + b"\n")
                stream.flush()
                answer = stream.readline().decode("utf-8", "replace").strip()
                yield f"rigctld {command}", (None if answer == expected else
                                              f"rigctld answered {answer!r}, not {expected!r}")
    finally:
        daemon.terminate()
        try:
            daemon.wait(30)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--radio", required=True)
    args = parser.parse_args()
    if not shutil.which("rigctl") or not shutil.which("rigctld"):
        print("FAIL: rigctl is not installed (Debian package libhamlib-utils)")
        return 1

    workdir = tempfile.mkdtemp(prefix="quennet-rigctl-")
    radio, device = start_radio(args.radio, workdir)
    passed, failed = 0, 0
    try:
        for name, runs, expected in ROWS:
            try:
                for commands in runs:
                    out, err = rigctl(device, commands, workdir)
                lines = [line for line in out.splitlines() if line.strip()]
                printed = "\n".join(lines)
                if isinstance(expected, tuple):
                    printed, expected = lines[-1] if lines else "", expected[1]
                if printed != expected:
                    raise Failure(f"rigctl printed {printed!r}, not {expected!r}; "
                                  f"its errors: {err.strip()[-1500:]!r}")
                print(f"PASS {name}")
                passed += 1
            except Failure as e:
                print(f"FAIL {name}: {e}")
                failed += 1
            if radio.poll() is not None:
                print(f"FAIL: the radio ended with {radio.returncode}")
                failed += 1
                break
        for name, problem in rigctld_rows(device, workdir):
            if problem:
                print(f"FAIL {name}: {problem}")
                failed += 1
            else:
                print(f"PASS {name}")
                passed += 1
    finally:
        if radio.poll() is None:
            radio.stdin.close()
            try:
                radio.wait(30)
            except subprocess.TimeoutExpired:
                radio.kill()
                radio.wait()
    if failed:
        with open(os.path.join(workdir, "radio.stderr"), "rb") as f:
            text = f.read().decode("utf-8", "replace").strip()
        if text:
            print(f"--- radio output:\n{text[-2000:]}")
        print(f"kept for inspection: {workdir}")
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
