#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The receive path's CPU with accessibility off, on with nothing listening, and on with a
listener, side by side in one run.

Each reader gets a stream of 11-byte frequency broadcasts from a pseudo-terminal under an
Xvfb of its own, at full speed (as fast as the line takes them) and at 11,520 bytes a
second. "off": no D-Bus session, so no accessibility bus and no bridge. "on, nobody": a
private D-Bus session with accessibility switched on (the desktop's setting) and no client
on its bus.
"on, listener": the same with a client that asks for the log's text and state events and
counts them, as a screen reader does. Printed: CPU of one core at 11,520 B/s, CPU seconds
per megabyte at full speed, and each as a ratio to "off" in the same round.

    /usr/bin/python3 bench/a11y_cost.py build/quennet [--rounds 3] [--seconds 10]
"""

import argparse
import os
import select
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sidebyside as sbs  # noqa: E402

MODES = ("off", "on, nobody", "on, listener")
SPEEDS = ("full", 11520)

LISTENER = r"""
import sys, pyatspi
count = [0]
def heard(event):
    count[0] += 1
for kind in ("object:text-changed", "object:state-changed", "object:text-caret-moved"):
    pyatspi.Registry.registerEventListener(heard, kind)
print("listening", flush=True)
pyatspi.Registry.start()
"""


def full_speed_writer(line, stop, written):
    """Frames as fast as the line takes them; counts the bytes taken."""
    pool = b"".join(sbs.frames(4096))
    os.set_blocking(line.master, False)
    offset = 0
    while not stop.is_set():
        select.select([], [line.master], [], 0.1)
        try:
            n = os.write(line.master, pool[offset:offset + 4096])
        except BlockingIOError:
            continue
        written[0] += n
        offset = (offset + n) % (len(pool) - 4096)


class Desktop:
    """A private D-Bus session with its accessibility bus running, and maybe a listener."""

    def __init__(self, session, listener):
        self.procs = []
        env = session.env
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                                  preexec_fn=sbs.die_with_parent)
        self.procs.append(daemon)
        env["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().decode().strip()
        # Switched on as the desktop's setting does, before any program: the bus starts.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                        "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"],
                       env=env, check=True, stdout=subprocess.DEVNULL, timeout=30)
        if listener:
            proc = subprocess.Popen(["/usr/bin/python3", "-c", LISTENER], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    preexec_fn=sbs.die_with_parent)
            self.procs.append(proc)
            if proc.stdout.readline().strip() != b"listening":
                raise RuntimeError("the listener did not start")

    def stop(self):
        for proc in reversed(self.procs):
            sbs.end(proc)


def measure(program, mode, speed, seconds, display):
    """(CPU percent of one core, bytes taken) while the stream runs."""
    line = sbs.Line()
    session = sbs.Session(display)
    desktop = None
    stop = threading.Event()
    written = [0]
    try:
        if mode == "off":
            session.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        else:
            desktop = Desktop(session, mode == "on, listener")
        session.start("quennet", program, line, 11520)
        time.sleep(3)  # started, port open, window shown
        if speed == "full":
            writer = threading.Thread(target=full_speed_writer, args=(line, stop, written),
                                      daemon=True)
        else:
            writer = threading.Thread(target=sbs.paced_writer, args=(line, speed, stop),
                                      daemon=True)
        writer.start()
        time.sleep(2)  # the log reaches its cap and its steady state
        c0, w0, t0 = sbs.cpu_seconds(session.reader.pid), written[0], time.monotonic()
        time.sleep(seconds)
        c1, w1, t1 = sbs.cpu_seconds(session.reader.pid), written[0], time.monotonic()
        stop.set()
        writer.join()
        if session.reader.poll() is not None:
            raise RuntimeError(f"the program ended during the run ({mode})")
        return 100 * (c1 - c0) / (t1 - t0), c1 - c0, w1 - w0
    finally:
        stop.set()
        session.stop()
        if desktop:
            desktop.stop()
        line.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    figure = {(m, s): [] for m in MODES for s in SPEEDS}
    ratio = {(m, s): [] for m in MODES for s in SPEEDS}
    for round_ in range(args.rounds):
        for speed in SPEEDS:
            got = {}
            for mode in MODES:
                percent, cpu, taken = measure(program, mode, speed, args.seconds,
                                              sbs.free_display())
                if speed == "full":
                    value = cpu / max(taken / 1e6, 1e-9)
                    text = f"{value:6.3f} CPU s/MB ({taken / 1e6 / args.seconds:5.2f} MB/s)"
                else:
                    value = percent
                    text = f"{value:6.2f} % of a core"
                got[mode] = value
                figure[(mode, speed)].append(value)
                print(f"round {round_ + 1} {speed!s:>6} {mode:>13}: {text}", flush=True)
            for mode in MODES:
                ratio[(mode, speed)].append(got[mode] / max(got["off"], 1e-9))

    print("\nmedians over the rounds (ratio to off in the same round):")
    for speed in SPEEDS:
        unit = "CPU s/MB" if speed == "full" else "% of a core"
        for mode in MODES:
            print(f"{speed!s:>6} {mode:>13}: {statistics.median(figure[(mode, speed)]):7.3f} "
                  f"{unit}, x{statistics.median(ratio[(mode, speed)]):.3f} "
                  f"(each round: {', '.join(f'{r:.3f}' for r in ratio[(mode, speed)])})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
