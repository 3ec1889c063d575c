#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""CPU at a radio's own line rates, side by side in one run.

Each reader takes the same stream of 11-byte frequency broadcasts from a pseudo-terminal,
one frame per write at 1,440 and 11,520 bytes a second, under its own Xvfb: the program
(and, with --before, an earlier build of it) and `cat` to /dev/null (the floor: one read
per frame and nothing else), one after the other in each round. The CPU time of the reader
and of its X server over the wall time is printed for each, in nanoseconds the scheduler
counted, and the program's as ratios to the floor measured in the same round, with their
median and spread over the rounds. Then a
lone reply is written to the idle line, many times, and the time from the write until the
X server reports the program's window damaged is the reply's end-to-end latency. And with
the port open and nothing arriving, each reader's wake-ups (its threads' voluntary context
switches) over --idle-seconds.

    python3 bench/sidebyside.py build/quennet [--before OLD/quennet] [--rounds 5] [--seconds 20]

With --perf-record FILE it only records a profile (`perf record --call-graph dwarf`) of
the program at --perf-rate bytes a second for --seconds, under the same conditions.
"""

import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

RATES = (1440, 11520)


def die_with_parent():
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def frames(count, hz=14_074_000):
    """Frequency broadcasts (command 00 to address 00), the dial moving 10 Hz a frame."""
    out = []
    for i in range(count):
        f = hz + 10 * i
        digits = bytes(((f // 10 ** (2 * p)) % 10) | (((f // 10 ** (2 * p + 1)) % 10) << 4)
                       for p in range(5))
        out.append(b"\xFE\xFE\x00\x52\x00" + digits + b"\xFD")
    return out


def cpu_seconds(pid):
    """Time a process's threads have run, as the scheduler counts it (nanoseconds; the
    user and system times of /proc/PID/stat come in 10 ms ticks, as many as the whole
    floor takes at 1,440 B/s)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9


class Line:
    """A pseudo-terminal in raw mode; the benchmark writes its master end."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave, termios.TCSANOW)
        self.path = os.ttyname(self.slave)

    def close(self):
        os.close(self.slave)
        os.close(self.master)


def paced_writer(line, rate, stop):
    """One frame per write, each at its due time, until stop is set."""
    pool = frames(4096)
    interval = 11 / rate
    due = time.monotonic()
    i = 0
    os.set_blocking(line.master, False)
    while not stop.is_set():
        try:
            os.write(line.master, pool[i % len(pool)])
        except BlockingIOError:
            pass  # a reader that stopped reading: the frame is lost, as on a real line
        i += 1
        due += interval
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        elif wait < -0.5:
            due = time.monotonic()  # a stalled writer does not burst to catch up


class Session:
    def __init__(self, display):
        self.display = display
        self.dir = tempfile.mkdtemp(prefix="quennet-sidebyside-")
        self.env = dict(os.environ, DISPLAY=display, HOME=self.dir,
                        XDG_CONFIG_HOME=os.path.join(self.dir, ".config"),
                        XDG_RUNTIME_DIR=self.dir)
        self.env.pop("QT_QPA_PLATFORM", None)
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        self.xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"],
                                     stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 20
        while not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise RuntimeError(f"Xvfb on {display} did not start")
            time.sleep(0.05)
        time.sleep(0.3)
        self.reader = None

    def start(self, kind, program, line, rate):
        if kind == "quennet":
            copy = os.path.join(self.dir, "quennet")
            shutil.copy2(program, copy)
            # Every number pinned: none but COM1 may lead to a device of the machine (a port
            # that fails falls back to the first free one, /dev/ttyS0 being the console). An
            # empty pin gives the number back to the machine: a path where no device is.
            pins = "".join(f"COM{n}={self.dir}/no-device-{n}\r\n" for n in range(2, 17))
            with open(os.path.join(self.dir, "Ostrel.ini"), "w") as f:
                f.write(f"[Command]\r\nComPort=1\r\nPortSpeed=14400\r\n"
                        f"[Ports]\r\nCOM1={line.path}\r\n{pins}")
            command = [copy]
        elif kind == "cat":
            command = ["cat", line.path]
        else:
            raise ValueError(kind)
        self.reader = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)

    def stop(self):
        for proc in (self.reader, self.xvfb):
            end(proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def end(proc):
    """Terminates a process of the benchmark's own, killing it if it will not go."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure(kind, program, rate, seconds, display, record=None):
    """CPU percent of the reader and of its X server while the stream runs; with record, a
    file to write the reader's profile to over the same time instead."""
    line = Line()
    session = Session(display)
    stop = threading.Event()
    try:
        session.start(kind, program, line, rate)
        time.sleep(3)  # started, port open, window shown
        writer = threading.Thread(target=paced_writer, args=(line, rate, stop), daemon=True)
        writer.start()
        # The log fills and reaches its steady state, and start-up is over: without a window
        # manager the window looks for its frame for ten seconds, 20 times a second.
        time.sleep(9)
        r0, x0, t0 = cpu_seconds(session.reader.pid), cpu_seconds(session.xvfb.pid), \
            time.monotonic()
        if record:
            subprocess.run(["perf", "record", "--call-graph", "dwarf", "-o", record,
                            "-p", str(session.reader.pid), "--", "sleep", str(seconds)],
                           check=True)
        else:
            time.sleep(seconds)
        r1, x1, t1 = cpu_seconds(session.reader.pid), cpu_seconds(session.xvfb.pid), \
            time.monotonic()
        stop.set()
        writer.join()
        if session.reader.poll() is not None:
            raise RuntimeError(f"{kind} ended during the run")
        wall = t1 - t0
        return 100 * (r1 - r0) / wall, 100 * (x1 - x0) / wall
    finally:
        stop.set()
        session.stop()
        line.close()


def voluntary_switches(pid):
    """How often the process's threads went to sleep of their own accord: its wake-ups."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for row in f:
                    if row.startswith("voluntary_ctxt_switches:"):
                        total += int(row.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def idle_wakeups(kind, program, seconds, display):
    """Wake-ups per second of a reader with its port open and nothing arriving."""
    line = Line()
    session = Session(display)
    try:
        session.start(kind, program, line, 0)
        # Started, port open, window shown, and its start-up over: without a window manager
        # the window looks for its frame for ten seconds.
        time.sleep(12)
        before, t0 = voluntary_switches(session.reader.pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = voluntary_switches(session.reader.pid), time.monotonic()
        if session.reader.poll() is not None:
            raise RuntimeError(f"{kind} ended during the run")
        return (after - before) / (t1 - t0)
    finally:
        session.stop()
        line.close()


class XDamage:
    """Just enough Xlib and XDamage to hear when a window's pixels change."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.d = ctypes.CDLL("libXdamage.so.1")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        self.d.XDamageCreate.restype = ctypes.c_ulong
        self.d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.d.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                           ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("no X connection")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.d.XDamageQueryExtension(self.dpy, event_base, error_base):
            raise RuntimeError("no DAMAGE extension")
        self.notify = event_base.value  # XDamageNotify is 0
        # The root window without compositing: every window's drawing damages it.
        self.damage = self.d.XDamageCreate(self.dpy, self.x.XDefaultRootWindow(self.dpy), 3)
        self.x.XFlush(self.dpy)
        self.fd = self.x.XConnectionNumber(self.dpy)
        self.event = ctypes.create_string_buffer(192)

    def drain(self):
        """Takes every event that waits; returns whether one was a damage report."""
        damaged = False
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)
            if ctypes.c_int.from_buffer(self.event).value == self.notify:
                damaged = True
        if damaged:
            self.d.XDamageSubtract(self.dpy, self.damage, 0, 0)
            self.x.XFlush(self.dpy)
        return damaged


def reply_latency(program, display, count):
    """Milliseconds from writing a reply to the idle line to the window's damage."""
    import select

    line = Line()
    session = Session(display)
    try:
        session.start("quennet", program, line, 1440)
        time.sleep(3)
        damage = XDamage(display)
        pool = frames(count, 7_000_000)
        times = []
        for reply in pool:
            # Quiet first: nothing left to paint, the line idle.
            quiet_until = time.monotonic() + 0.1
            while time.monotonic() < quiet_until:
                select.select([damage.fd], [], [], 0.02)
                damage.drain()
            start = time.monotonic()
            os.write(line.master, reply)
            deadline = start + 2
            while time.monotonic() < deadline:
                select.select([damage.fd], [], [], 0.5)
                if damage.drain():
                    times.append(1000 * (time.monotonic() - start))
                    break
        return times
    finally:
        session.stop()
        line.close()


def free_display():
    for number in range(190, 260):
        if not os.path.exists(f"/tmp/.X{number}-lock") and \
                not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return f":{number}"
    raise RuntimeError("no free display number")


def spread(values):
    """Median, and the lowest and highest, as text."""
    return (f"{statistics.median(values):.2f} ({min(values):.2f} to {max(values):.2f}; "
            f"each round: {', '.join(f'{v:.2f}' for v in values)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--before", help="an earlier build, measured in turn in each round")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--replies", type=int, default=100)
    parser.add_argument("--idle-seconds", type=float, default=10)
    parser.add_argument("--perf-record", metavar="FILE")
    parser.add_argument("--perf-rate", type=int, default=1440)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    if args.perf_record:
        cpu, xcpu = measure("quennet", program, args.perf_rate, args.seconds, free_display(),
                            os.path.abspath(args.perf_record))
        print(f"{args.perf_rate} B/s, recorded: {cpu:5.2f} % + X {xcpu:5.2f} %")
        return 0

    # (label, kind, program): what runs, one after the other in each round.
    readers = [("program", "quennet", program)]
    if args.before:
        readers.append(("before", "quennet", os.path.abspath(args.before)))
    readers.append(("cat", "cat", None))
    labels = [label for label, _, _ in readers]
    results = {(k, r): [] for k in labels for r in RATES}
    ratios = {(k, r): [] for k in labels if k != "cat" for r in RATES}
    for round_ in range(args.rounds):
        for rate in RATES:
            got = {}
            for label, kind, path in readers:
                got[label] = measure(kind, path, rate, args.seconds, free_display())
                results[(label, rate)].append(got[label])
                print(f"round {round_ + 1} {rate:>6} B/s {label:>8}: "
                      f"{got[label][0]:6.3f} % + X {got[label][1]:6.3f} %", flush=True)
            floor = max(got["cat"][0], 0.001)
            for label in labels:
                if label != "cat":
                    ratios[(label, rate)].append(got[label][0] / floor)

    print("\nmedians over the rounds (CPU of one core; X = its X server):")
    for rate in RATES if args.rounds > 0 else ():
        for label in labels:
            cpu = statistics.median(c for c, _ in results[(label, rate)])
            xcpu = statistics.median(x for _, x in results[(label, rate)])
            print(f"{rate:>6} B/s {label:>8}: {cpu:6.3f} % + X {xcpu:6.3f} %")
        for label in labels:
            if label != "cat":
                print(f"{rate:>6} B/s {label:>8} / cat: {spread(ratios[(label, rate)])}")
        if args.before:
            after_before = [a[0] / b[0] for a, b in zip(results[("program", rate)],
                                                        results[("before", rate)])]
            print(f"{rate:>6} B/s program / before: {spread(after_before)}")

    if args.idle_seconds > 0:
        print("\nidle, port open, nothing arriving (wake-ups a second, all threads):")
        for label, kind, path in readers:
            rate = idle_wakeups(kind, path, args.idle_seconds, free_display())
            print(f"{label:>8}: {rate:6.1f}", flush=True)

    for label, kind, path in readers:
        if kind != "quennet":
            continue
        times = reply_latency(path, free_display(), args.replies)
        if not times:
            print(f"\n{label}: no reply was painted")
            return 1
        times.sort()
        print(f"\n{label}: reply to the idle line, write to damage: median "
              f"{statistics.median(times):.2f} ms, 90th percentile "
              f"{times[int(0.9 * (len(times) - 1))]:.2f} ms, longest {times[-1]:.2f} ms "
              f"({len(times)} of {args.replies} painted)", flush=True)
    return 0

if __name__ == "__main__":
    sys.exit(main())
