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
import subprocess
import sys
import tempfile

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
    # Hamlib 4.5 reads no VFO from an IC-7300: rigctl opens the radio and says so, on its
    # last line after the trail of what led there.
    ("v", [["v"]], ("...", "Feature not available")),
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--radio", required=True)
    args = parser.parse_args()
    if not shutil.which("rigctl"):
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
