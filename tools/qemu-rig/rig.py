#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Real serial drivers for the program: boots Debian's kernel under QEMU with the machine's
root read only over 9p and runs one command inside, with these devices:

  ttyS0   the guest's console, on console.log in the work folder
  ttyS1   a 16550 on a host socket in telnet mode (a telnet BREAK is a break on the line)
  ttyS2   a 16550 on a virtual radio's pseudo-terminal ("uart" radio)
  ttyUSB0 a USB FTDI adapter (qemu-xhci, usb-serial serial=QUENNET27) on a second virtual
          radio's pseudo-terminal ("ftdi" radio), unplugged and plugged back over QMP

The command talks to this script on a virtio port (RIG_CONTROL in its environment), one
request a line: "send HEX" and "break" and "flood N" on ttyS1's socket, "speed uart|ftdi"
(the line speed QEMU set on that radio's terminal), "unplug" and "replug" of the adapter.
RIG_FTDI names the adapter's device (its /dev/serial/by-id link when udev made one).
"""

import argparse
import json
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FTDI_SERIAL = "QUENNET27"
IAC, BREAK = 255, 243


def kernel():
    """The newest installed kernel image that has its modules."""
    found = []
    for name in os.listdir("/boot"):
        if name.startswith("vmlinuz-"):
            version = name[len("vmlinuz-"):]
            if os.path.isdir(f"/lib/modules/{version}"):
                found.append(version)
    if not found:
        sys.exit("rig: no /boot/vmlinuz-* with its /lib/modules (install linux-image-amd64)")
    found.sort(key=lambda v: [int(p) if p.isdigit() else p for p in v.replace("-", ".").split(".")])
    return found[-1]


def wait_for_path(path, process, seconds=60):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if process.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def rate_of(fd):
    speed = termios.tcgetattr(fd)[5]
    for name in dir(termios):
        if name.startswith("B") and name[1:].isdigit() and getattr(termios, name) == speed:
            return int(name[1:])
    return -1


class Rig:
    def __init__(self, build, work, accel):
        self.build = build
        self.work = work
        self.accel = accel
        self.version = kernel()
        self.initrd = os.path.join(work, "initrd.gz")
        subprocess.run(["bash", os.path.join(HERE, "make-initramfs.sh"), self.version, self.initrd],
                       check=True)
        self.radios = {}
        self.telnet = None
        self.qmp = None
        self.qmp_lines = []

    def base_command(self, script, console):
        return ["qemu-system-x86_64", "-machine", f"pc,accel={self.accel}", "-m", "1024",
                "-smp", "2", "-nodefaults", "-nographic", "-no-reboot", "-monitor", "none",
                "-kernel", f"/boot/vmlinuz-{self.version}", "-initrd", self.initrd,
                "-append", f"console=ttyS0 quiet panic=-1 rig.script={script} rig.share={self.work} "
                f"rig.build={self.build}",
                "-chardev", f"file,id=console,path={console}", "-serial", "chardev:console",
                "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,"
                "multidevs=remap",
                "-virtfs", f"local,path={self.work},mount_tag=share,security_model=none,multidevs=remap",
                # The build folder on its own too: under /tmp the guest's tmpfs would hide it.
                "-virtfs", f"local,path={self.build},mount_tag=build,security_model=none,readonly=on,"
                "multidevs=remap"]

    def probe(self):
        """KVM only when a stock kernel really boots on it here."""
        if self.accel != "auto":
            return
        self.accel = "tcg"
        if not os.access("/dev/kvm", os.R_OK | os.W_OK):
            return
        script = os.path.join(self.work, "probe.sh")
        mark = os.path.join(self.work, "probe.ok")
        with open(script, "w") as f:
            f.write(f"echo booted > {mark}\n")
        self.accel = "kvm"
        try:
            subprocess.run(self.base_command(script, os.path.join(self.work, "probe.log")),
                           timeout=15, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
        if not os.path.exists(mark):
            self.accel = "tcg"

    def start_radio(self, name):
        radio = subprocess.Popen([os.path.join(self.build, "tools", "virtual-radio"), "--exit-with-stdin"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        device = radio.stdout.readline().strip()
        if not device:
            sys.exit(f"rig: the {name} radio did not start")
        self.radios[name] = (radio, device)
        return device

    def qmp_command(self, command, **arguments):
        self.qmp.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = json.loads(self.qmp_file.readline())
            if "return" in reply or "error" in reply:
                return reply
            self.qmp_lines.append(reply)

    def qmp_event(self, name):
        while True:
            for event in self.qmp_lines:
                if event.get("event") == name:
                    self.qmp_lines.remove(event)
                    return event
            self.qmp_lines.append(json.loads(self.qmp_file.readline()))

    def answer(self, request):
        words = request.split()
        if not words:
            return "err empty"
        if words[0] == "hello":
            return "ok"
        if words[0] == "send":
            data = bytes.fromhex(words[1]).replace(b"\xff", b"\xff\xff")
            self.telnet.sendall(data)
            return "ok"
        if words[0] == "break":
            self.telnet.sendall(bytes([IAC, BREAK]))
            return "ok"
        if words[0] == "flood":
            self.telnet.sendall(b"\x11" * int(words[1]))
            return "ok"
        if words[0] == "speed":
            fd = os.open(self.radios[words[1]][1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                return f"ok {rate_of(fd)}"
            finally:
                os.close(fd)
        if words[0] == "unplug":
            reply = self.qmp_command("device_del", id="ftdi")
            if "error" in reply:
                return "err " + json.dumps(reply)
            self.qmp_event("DEVICE_DELETED")
            return "ok"
        if words[0] == "replug":
            reply = self.qmp_command("device_add", driver="usb-serial", id="ftdi", bus="xhci.0",
                                     chardev="ftdiradio", serial=FTDI_SERIAL)
            return "err " + json.dumps(reply) if "error" in reply else "ok"
        return "err unknown request"

    def serve(self, control):
        stream = control.makefile("rwb", buffering=0)
        line = b""
        while True:
            byte = stream.read(1)
            if not byte:
                return
            if byte != b"\n":
                line += byte
                continue
            try:
                answer = self.answer(line.decode())
            except Exception as error:  # the guest hears of it and fails there
                answer = f"err {error}"
            stream.write(answer.encode() + b"\n")
            line = b""

    def drain(self, sock):
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass

    def run(self, command, timeout):
        self.probe()
        uart = self.start_radio("uart")
        ftdi = self.start_radio("ftdi")
        sockets = {name: os.path.join(self.work, name + ".sock") for name in ("telnet", "qmp", "control")}
        script = os.path.join(self.work, "guest.sh")
        status = os.path.join(self.work, "status")
        with open(script, "w") as f:
            f.write(GUEST_SCRIPT.format(command=command, status=status, serial=FTDI_SERIAL))
        console = os.path.join(self.work, "console.log")
        qemu_command = self.base_command(script, console) + [
            "-chardev", f"socket,id=telnet,path={sockets['telnet']},server=on,wait=off,telnet=on",
            "-serial", "chardev:telnet",
            "-chardev", f"serial,id=uartradio,path={uart}", "-serial", "chardev:uartradio",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"serial,id=ftdiradio,path={ftdi}",
            "-device", f"usb-serial,id=ftdi,bus=xhci.0,chardev=ftdiradio,serial={FTDI_SERIAL}",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=control,path={sockets['control']},server=on,wait=off",
            "-device", "virtserialport,chardev=control,name=rig.control",
            "-qmp", f"unix:{sockets['qmp']},server=on,wait=off"]
        print(f"rig: kernel {self.version}, {self.accel}; work folder {self.work}", flush=True)
        started = time.monotonic()
        qemu = subprocess.Popen(qemu_command)
        try:
            for path in sockets.values():
                if not wait_for_path(path, qemu):
                    sys.exit("rig: QEMU did not start: " + " ".join(qemu_command))
            self.telnet = socket.socket(socket.AF_UNIX)
            self.telnet.connect(sockets["telnet"])
            threading.Thread(target=self.drain, args=(self.telnet,), daemon=True).start()
            self.qmp = socket.socket(socket.AF_UNIX)
            self.qmp.connect(sockets["qmp"])
            self.qmp_file = self.qmp.makefile("r")
            self.qmp_file.readline()  # greeting
            self.qmp_command("qmp_capabilities")
            control = socket.socket(socket.AF_UNIX)
            control.connect(sockets["control"])
            threading.Thread(target=self.serve, args=(control,), daemon=True).start()
            try:
                qemu.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                qemu.kill()
                qemu.wait()
                print(f"rig: timed out after {timeout} s", flush=True)
        finally:
            if qemu.poll() is None:
                qemu.kill()
                qemu.wait()
            for radio, _ in self.radios.values():
                radio.stdin.close()
                radio.wait()
        print(f"rig: {time.monotonic() - started:.1f} s in the guest", flush=True)
        with open(console, errors="replace") as f:
            sys.stdout.write(f.read())
        try:
            with open(status) as f:
                return int(f.read().strip() or 1)
        except (OSError, ValueError):
            return 1


GUEST_SCRIPT = """\
# Runs in the guest as root, in the work folder (shared read-write).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
mkdir -p /tmp/runtime && chmod 700 /tmp/runtime
export XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen
# udev for the adapter's /dev/serial/by-id link.
# udevd refuses to run in a chroot unless told.
if SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1; then
    SYSTEMD_IGNORE_CHROOT=1 udevadm trigger --action=add >/dev/null 2>&1
    SYSTEMD_IGNORE_CHROOT=1 udevadm settle --timeout=60
fi
for port in /sys/class/virtio-ports/*; do
    [ "$(cat "$port/name")" = rig.control ] && export RIG_CONTROL=/dev/${{port##*/}}
done
export RIG_FTDI=$(ls /dev/serial/by-id/*{serial}* 2>/dev/null | head -n1)
if [ -z "$RIG_FTDI" ]; then
    echo "rig: no /dev/serial/by-id link, the adapter is /dev/ttyUSB0"
    RIG_FTDI=/dev/ttyUSB0
fi
echo "rig: adapter $RIG_FTDI"
{command}
echo $? > {status}
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder (for the virtual radio)")
    parser.add_argument("--accel", default="auto", choices=["auto", "kvm", "tcg"])
    parser.add_argument("--timeout", type=int, default=900, help="seconds for the whole guest run")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="what to run in the guest (after --)")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("give the guest's command after --")
    if shutil.which("qemu-system-x86_64") is None:
        sys.exit("rig: qemu-system-x86_64 is missing (tools/deps.sh installs qemu-system-x86)")
    work = tempfile.mkdtemp(prefix="quennet-rig-")
    try:
        rig = Rig(os.path.abspath(args.build), work, args.accel)
        sys.exit(rig.run(" ".join(shlex.quote(c) for c in command), args.timeout))
    finally:
        if args.keep:
            print(f"rig: work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
