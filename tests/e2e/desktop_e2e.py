#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the program as a desktop citizen: a radio on another machine reached
through ser2net and socat, a session under a headless Wayland compositor, and the installed
package keeping its settings in the user's configuration folder.

    desktop_e2e.py --quennet PATH --radio PATH ser2net|dead-link|wayland|wayland-maximize
    desktop_e2e.py --quennet /usr/bin/quennet --radio /usr/bin/quennet-virtual-radio installed

`installed` needs the package installed and is run by CI's install check, not by CTest.
`dead-link` runs itself in a network namespace of its own (as root), where an nftables rule
can cut the link without touching the machine's network.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

import quennet_e2e as e2e
from quennet_e2e import Failure, check, poll

DESKTOP_FILE_NAME = "org.quennet.Quennet"
REPLY_03 = bytes([0xFE, 0xFE, 0xE0, 0x52, 0x03]) + e2e.bcd_frequency(14_074_000) + b"\xFD"


def listening(port):
    """Whether something listens on 127.0.0.1:port, read from the kernel's table."""
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as f:
        return any(line.split()[1] == wanted and line.split()[3] == "0A"
                   for line in f.readlines()[1:])


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_ser2net(s, device, baud):
    """A real ser2net serving the device raw on a loopback port; returns (process, port)."""
    for _ in range(5):
        port = free_port()
        config = os.path.join(s.dir, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &radio\n"
                    f"    accepter: tcp,127.0.0.1,{port}\n"
                    f"    connector: serialdev,{device},{baud}n81,local\n"
                    "    options:\n"
                    "        kickolduser: true\n")
        proc = s.spawn("ser2net", ["ser2net", "-n", "-c", config,
                                   "-P", os.path.join(s.dir, "ser2net.pid")])
        # Another process may take the port between the probe and ser2net: try another.
        try:
            poll("ser2net to listen", lambda: listening(port) or proc.poll() is not None)
        except Failure:
            pass
        if proc.poll() is None and listening(port):
            return proc, port
        s.stop(proc)
    raise Failure("ser2net did not listen on any of five ports")


# The socat options of docs/remote-radio.md: keepalive probes on an idle link, and a TCP user timeout
# (IPPROTO_TCP 6, TCP_USER_TIMEOUT 18, in ms; Debian 12's socat has no name for it) for data
# left unacknowledged, so that socat ends within about 30 s of a dead link.
SOCAT_TCP_OPTIONS = "keepalive,keepidle=10,keepintvl=5,keepcnt=3,setsockopt-int=6:18:25000"
DEAD_LINK_CEILING = 45
NETNS_MARK = "QUENNET_E2E_OWN_NETWORK"


def start_socat_client(s, link, port):
    """The operator's end: a pseudo-terminal at `link`, joined to the remote port."""
    log = os.path.join(s.dir, "socat.stderr")
    proc = s.spawn("socat", ["socat", "-d", "-d", f"pty,link={link},rawer",
                             f"tcp:127.0.0.1:{port},{SOCAT_TCP_OPTIONS}"])

    def joined():
        check(proc.poll() is None, f"socat ended with {proc.returncode}")
        with open(log) as f:
            return "starting data transfer loop" in f.read()
    poll("socat to join the remote port", joined)
    return proc


def remote_exchange(s, baud):
    """A radio on "another machine" (no pin of its own) behind ser2net at `baud`, a socat
    pseudo-terminal pinned as COM1, and the program's first Send 03 answered; returns the
    radio, ser2net (its port as .port), socat, the link, the program and the log's text."""
    radio = e2e.Radio(s, "radio", [], pin=False)
    ser2net, port = start_ser2net(s, radio.device, baud)
    ser2net.port = port
    link = os.path.join(s.dir, "remote-radio")
    socat = start_socat_client(s, link, port)
    e2e.write_pins(s.ini, {"COM1": link})
    program = e2e.Program(s)
    program.send("03")
    expected = e2e.normalise(e2e.bytes_to_hex(REPLY_03))
    program.wait_log(f"the reply {expected!r}", lambda log: log == expected)
    return radio, ser2net, socat, link, program, expected


def test_ser2net(s):
    """Send 03 to a radio served by ser2net, through a socat pseudo-terminal pinned as COM1;
    then ser2net stops: Device Removed, and the program stays idle."""
    # The radio's line runs at ser2net's speed, whatever the program sets on its own end.
    radio, ser2net, socat, link, program, expected = remote_exchange(s, 19200)
    device = radio.device
    # Nothing after needs the radio to send: held, its record is all it put on the line.
    check(radio.hold() == REPLY_03, "the radio's record is not the one reply")
    check(e2e.line_speed(os.path.realpath(link)) == 9600,
          "the program did not set 9600 bit/s on its pseudo-terminal")
    check(e2e.line_speed(device) == 19200,
          f"the radio's line runs at {e2e.line_speed(device)} bit/s, not ser2net's 19200")

    s.stop(ser2net)
    # With the link gone socat ends and takes the pseudo-terminal with it.
    poll("socat to end", lambda: socat.poll() is not None)
    removed = expected + "Device Removed\n"
    program.wait_log("Device Removed", lambda log: log == removed)
    time.sleep(1.5)
    check(program.alive(), "quennet ended after the link went")
    check(not program.boxes(), "a message box appeared after the link went")
    program.wait_log("the log to stay as it was after Device Removed",
                     lambda log: log == removed)
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
    radio.stop()


def nft(*rule):
    result = subprocess.run(["nft", *rule], capture_output=True, text=True, timeout=20)
    check(result.returncode == 0, f"nft {' '.join(rule)}: {result.stderr.strip()}")


def test_dead_link(s):
    """The link to ser2net dies silently (an nftables rule drops the port's packets, so no
    reset reaches socat): within the ceiling socat ends, the program logs Device Removed, and
    a Send meanwhile gives its no-cable report only."""
    check(os.environ.get(NETNS_MARK) == "1", "not in a network namespace of the test's own")
    radio, ser2net, socat, _, program, expected = remote_exchange(s, 9600)
    port = ser2net.port

    nft("add", "table", "inet", "quennet_cut")
    nft("add", "chain", "inet", "quennet_cut", "input",
        "{ type filter hook input priority 0; policy accept; }")
    for direction in ("dport", "sport"):
        nft("add", "rule", "inet", "quennet_cut", "input", "tcp", direction, str(port), "drop")
    cut_at = time.monotonic()
    # Data left unacknowledged: the user timeout's case, where keepalive does not probe.
    program.send("03")
    check(program.answer_box(program.wait_box()) == e2e.TITLE, "expected the no-cable box")
    poll("socat to end on the dead link", lambda: socat.poll() is not None,
         DEAD_LINK_CEILING - (time.monotonic() - cut_at), 0.2)
    with open(os.path.join(s.dir, "socat.stderr")) as f:
        check("Connection timed out" in f.read(), "socat did not end by a timeout")
    removed = expected + e2e.NO_CABLE_LINE + "Device Removed\n"
    program.wait_log("Device Removed", lambda log: log == removed)
    check(ser2net.poll() is None, "ser2net ended")
    check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
    radio.stop()


def in_own_network():
    """Runs this script again in a network namespace of its own with its loopback up; exits
    with 77 (skipped) where that is not allowed."""
    if os.environ.get(NETNS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # getaddrinfo() with AI_ADDRCONFIG, as ser2net asks, finds no IPv4 address when
        # 127.0.0.1 is the only one; a second one on the loopback counts (TEST-NET-1).
        subprocess.run(["ip", "address", "add", "192.0.2.1/32", "dev", "lo"], check=True)
        return
    env = dict(os.environ, **{NETNS_MARK: "1"})
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace of our own here (unshare -n needs root)")
        sys.exit(77)
    os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, *sys.argv], env)


def start_weston(s):
    """Weston with its headless backend, on a socket of its own; returns its environment."""
    runtime = os.path.join(s.dir, "runtime")
    os.mkdir(runtime, 0o700)
    name = f"wayland-quennet-{os.getpid()}"
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    s.spawn("weston", ["weston", "--backend=headless-backend.so", f"--socket={name}",
                       "--no-config", "--idle-time=0", "--debug"], env=env)
    poll("weston's socket", lambda: os.path.exists(os.path.join(runtime, name)))
    return dict(env, WAYLAND_DISPLAY=name)


def start_weston_on_x(s):
    """Weston on the session's X server (its X11 backend), so that xdotool's pointer reaches
    its clients; returns the clients' environment."""
    runtime = os.path.join(s.dir, "runtime")
    os.mkdir(runtime, 0o700)
    name = f"wayland-quennet-{os.getpid()}"
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, DISPLAY=s.display)
    s.spawn("weston", ["weston", "--backend=x11-backend.so", "--use-pixman", "--width=1200",
                       "--height=1000", f"--socket={name}", "--no-config", "--idle-time=0",
                       "--debug"], env=env)
    # Its output window, made before the socket, opens at the X screen's origin: there is no
    # window manager to move it.
    poll("weston's socket", lambda: os.path.exists(os.path.join(runtime, name)))
    env.pop("DISPLAY")
    return dict(env, WAYLAND_DISPLAY=name)


def view(env, pid):
    """The compositor's view of the process's top-level window: (x, y, width, height)."""
    result = subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True,
                            text=True, timeout=20)
    found = re.search(rf"role xdg_toplevel, PID {pid}, .*?\n\s*position: \((-?\d+), (-?\d+)\) "
                      r"-> \((-?\d+), (-?\d+)\)", result.stdout)
    if not found:
        return None
    x1, y1, x2, y2 = map(int, found.groups())
    return x1, y1, x2 - x1, y2 - y1


def test_wayland_maximize(s):
    """Under weston, the maximize button of the title bar that Qt draws: the program answers
    the compositor's maximized state with a frame of that size, as the protocol requires,
    goes back to its fixed size, keeps running and keeps its port open."""
    radio = e2e.Radio(s, "radio", [])
    env = start_weston_on_x(s)
    # The client's side of the protocol, as it went over the wire.
    program = s.spawn("quennet", [s.program], cwd=s.dir,
                      env=wayland_client_env(env, WAYLAND_DEBUG="client"))
    before = poll("the window on the compositor", lambda: view(env, program.pid), 30, 0.3)
    poll("the port open", lambda: e2e.holds(program.pid, radio.device))
    # Weston's X11 backend moves its pointer by the X pointer's steps: from the corner, where
    # both are, one step lands on the button. Qt's title bar is 30 pixels high, its maximize
    # button 18 pixels wide with its centre 40 pixels from the right.
    x, y, width, _ = before
    s.xdotool("mousemove", 0, 0)
    time.sleep(0.3)
    s.xdotool("mousemove", x + width - 40, y + 15)
    s.xdotool("mousedown", 1)
    s.xdotool("mouseup", 1)
    log = os.path.join(s.dir, "quennet.stderr")

    def conversation():
        check(program.poll() is None, f"quennet ended with {program.returncode}")
        with open(log, errors="replace") as f:
            return f.read()
    asked = poll("the request to maximize", lambda: "set_maximized()" in conversation(), 30)
    check(asked, "no maximize request")
    size = poll("the compositor's maximized state",
                lambda: re.search(r"xdg_toplevel@\d+\.configure\(([1-9]\d*), ([1-9]\d*), ",
                                  conversation().split("set_maximized()", 1)[1]), 30)
    w, h = size.groups()
    poll(f"a {w}x{h} frame for the maximized state",
         lambda: f", {w}, {h}, " in conversation().split("set_maximized()", 1)[1], 30)
    poll("the window back at its size", lambda: view(env, program.pid) == before, 30, 0.3)
    check(e2e.holds(program.pid, radio.device), "the port is no longer open")
    program.send_signal(signal.SIGTERM)
    code = e2e.wait_exit(s, program, "SIGTERM")
    check(code == 0, f"quennet ended with {code} on SIGTERM")


def wayland_client_env(env, **more):
    """The program's environment under the compositor of `env`."""
    program_env = dict(env, QT_QPA_PLATFORM="wayland", **more)
    if "ASAN_OPTIONS" in program_env:
        # Under the sanitizers: Mesa's software driver, which the Wayland plugin loads, is
        # unloaded before the leak check, so its own leaks show with no module to suppress
        # them by. Memory errors are still checked.
        program_env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return program_env


def surfaces(env):
    """The compositor's top-level windows: (pid, title, app id)."""
    result = subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True,
                            text=True, timeout=20)
    return re.findall(r"role xdg_toplevel, PID (\d+), surface ID \d+, "
                      r"top-level window '([^']*)' of ([^,]*),", result.stdout)


def test_wayland(s):
    """Under Wayland: the window is mapped with its title and desktop file name, the port is
    open, and SIGTERM ends the program cleanly, closing the port."""
    radio = e2e.Radio(s, "radio", [])
    env = start_weston(s)
    program = s.spawn("quennet", [s.program], cwd=s.dir, env=wayland_client_env(env))

    def mapped():
        check(program.poll() is None, f"quennet ended with {program.returncode}")
        return (str(program.pid), e2e.TITLE, DESKTOP_FILE_NAME) in surfaces(env)
    poll("the window on the compositor", mapped, 30, 0.3)
    poll("the port open", lambda: e2e.holds(program.pid, radio.device))

    program.send_signal(signal.SIGTERM)
    code = e2e.wait_exit(s, program, "SIGTERM")
    check(code == 0, f"quennet ended with {code} on SIGTERM")
    check(not [w for w in surfaces(env) if w[0] == str(program.pid)], "its window is still there")
    check(radio.proc.poll() is None, "the radio ended with the program")


def test_installed(s):
    """The installed program, from a fresh home: it reads its pins from the home's
    configuration folder, writes an address there, and nothing lands under /usr."""
    home = tempfile.mkdtemp(prefix="quennet-home-")
    os.environ["HOME"] = home
    os.environ.pop("XDG_CONFIG_HOME", None)
    s.program = s.program_given
    s.ini = os.path.join(home, ".config", "Quennet", "Ostrel.ini")
    # The radio pins into an existing folder only.
    os.makedirs(os.path.dirname(s.ini))
    e2e.write_pins(s.ini, {})
    marker = os.path.join(s.dir, "started")
    open(marker, "w").close()
    try:
        e2e.Radio(s, "radio", ["--address", "6B"])
        program = e2e.Program(s)
        # The radio at 6B answers once the address box says so: that write goes to the home.
        program.click("txtRadioAddress")
        program.keys("End", "BackSpace", "BackSpace")
        program.type("6B")
        program.keys("Tab")
        program.send("03")
        reply = bytes([0xFE, 0xFE, 0xE0, 0x6B, 0x03]) + e2e.bcd_frequency(14_074_000) + b"\xFD"
        expected = e2e.normalise(e2e.bytes_to_hex(reply))
        program.wait_log(f"the reply {expected!r}", lambda log: log == expected)
        check(program.exit_by_button() == 0, "quennet did not end cleanly on Exit")
        with open(s.ini, "rb") as f:
            _, command = e2e.command_section(f.read())
        check("Radio=6B" in command, f"[Command] in {s.ini} holds {command}")
        found = subprocess.run(["find", "/usr", "-name", "Ostrel.ini", "-newer", marker],
                               capture_output=True, text=True).stdout.split()
        check(not found, f"settings landed under /usr: {found}")
        check(not os.path.exists(os.path.join(os.path.dirname(s.program_given), "Ostrel.ini")),
              "an Ostrel.ini stands beside the installed program")
    finally:
        e2e.shutil.rmtree(home, ignore_errors=True)


# _MOTIF_WM_HINTS: flags, functions and decorations.
MWM_HINTS_FUNCTIONS, MWM_HINTS_DECORATIONS = 0x1, 0x2
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x8, 0x10, 0x20
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40


def window_property(s, window, name):
    return subprocess.run(["xprop", "-id", str(window), name],
                          env=dict(os.environ, DISPLAY=s.display), capture_output=True,
                          text=True, timeout=20).stdout


def test_openbox_frame(s):
    """Under openbox, at the normal font and at 200 %: the window asks for the close button
    alone (its Motif hints offer neither minimise nor maximise), the window manager allows
    no maximise and no resize, and the frame is centred on the screen by its frame, title
    bar included, without the window having to move."""
    e2e.start_openbox(s)
    radio = e2e.Radio(s, "radio", [])
    for font in (None, "192"):
        program = e2e.Program(s, env={"QT_FONT_DPI": font} if font else None,
                              one_scale=font is None)
        e2e.wait_frame_centred(s, program.window)
        found = re.search(r"=\s*(\w+),\s*(\w+),\s*(\w+)",
                          window_property(s, program.window, "_MOTIF_WM_HINTS"))
        check(found, "the window has no _MOTIF_WM_HINTS")
        flags, functions, decorations = (int(v, 0) for v in found.groups())
        check(flags & MWM_HINTS_FUNCTIONS and flags & MWM_HINTS_DECORATIONS,
              f"the Motif hints set neither functions nor decorations: {flags:#x}")
        check(functions & MWM_FUNC_CLOSE and
              not functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE),
              f"the Motif hints ask for the functions {functions:#x}")
        check(not decorations & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE),
              f"the Motif hints ask for the buttons {decorations:#x}")
        actions = window_property(s, program.window, "_NET_WM_ALLOWED_ACTIONS")
        check("_NET_WM_ACTION_CLOSE" in actions, f"no close: {actions}")
        for refused in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
            check(f"_NET_WM_ACTION_{refused}" not in actions, f"{refused} allowed: {actions}")
        check(program.exit_by_close_box() == 0, "quennet did not end cleanly on its close box")
    radio.stop()


TESTS = {"ser2net": test_ser2net, "dead-link": test_dead_link, "wayland": test_wayland,
         "wayland-maximize": test_wayland_maximize, "openbox-frame": test_openbox_frame,
         "installed": test_installed}


if __name__ == "__main__":
    if "dead-link" in sys.argv[1:]:
        in_own_network()
    sys.exit(e2e.main(TESTS, __doc__, without_x={"wayland"}))
