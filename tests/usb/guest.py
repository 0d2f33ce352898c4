# SPDX-License-Identifier: GPL-3.0-or-later
"""The guest's agent: starts udev, runs the station, and tells the host what it sees.

Runs inside the guest, in the host's root (read-only over 9p), and talks to the host on
a serial port, one line each way: the host sends commands, the agent answers and reports
events, each line starting with the guest's clock. What it reports unasked: the adapter
names udev makes under /dev/serial/by-id and removes, the ttyUSB devices the station
holds, each line of the station's standard error, and the station's end.
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

BY_ID = "/dev/serial/by-id"
POLL_S = 0.02

port = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(port)
attrs = termios.tcgetattr(port)
attrs[4] = attrs[5] = termios.B115200
termios.tcsetattr(port, termios.TCSANOW, attrs)
said = threading.Lock()
station = None
station_dir = None
# Where the station's standard error is kept: its folder, unless that folder is on the
# disk under test.
err_dir = None


def say(*words):
    line = f"{time.time():.4f} " + " ".join(str(w) for w in words) + "\n"
    with said:
        os.write(port, line.encode("utf-8", "replace"))


def by_id():
    """The by-id names and where they lead. udev makes each link under a hidden temporary
    name (".#" and the name and random letters) and renames it into place; caught between
    the two, that name is no adapter's and soon leads nowhere, so hidden names are not
    reported."""
    try:
        names = sorted(n for n in os.listdir(BY_ID) if not n.startswith("."))
    except OSError:
        return {}
    return {n: os.path.realpath(os.path.join(BY_ID, n)) for n in names}


def held():
    """The ttyUSB devices the station has open, however many descriptors."""
    if station is None or station.poll() is not None:
        return "-"
    devices = set()
    try:
        for fd in os.listdir(f"/proc/{station.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{station.pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("/dev/ttyUSB"):
                devices.add(target)
    except OSError:
        return "-"
    return ",".join(sorted(devices)) or "-"


def watch():
    links, holding = {}, "-"
    while True:
        now = by_id()
        for name in sorted(set(links) | set(now)):
            if links.get(name) != now.get(name):
                say("byid", name, now.get(name, "-"))
        links = now
        h = held()
        if h != holding:
            say("hold", h)
            holding = h
        time.sleep(POLL_S)


def follow(proc, log_path):
    with open(log_path, "ab") as log:
        for raw in proc.stderr:
            log.write(raw)
            log.flush()
            say("err", raw.decode("utf-8", "replace").rstrip("\n"))
    say("exit", proc.wait())


def usage():
    """Resident memory (KiB) and CPU seconds of the station so far."""
    if station is None or station.poll() is not None:
        return "- -"
    with open(f"/proc/{station.pid}/status") as f:
        rss = next(line.split()[1] for line in f if line.startswith("VmRSS:"))
    with open(f"/proc/{station.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return f"{rss} {(int(fields[11]) + int(fields[12])) / ticks:.2f}"


class Vnc:
    """The operator's hand on a station run with Qt's VNC platform: a minimal RFB 3.3
    client that clicks, presses keys and reads the screen."""

    def __init__(self, port=5900):
        deadline = time.time() + 30
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        self.recv(12)
        self.s.sendall(b"RFB 003.003\n")
        if struct.unpack(">I", self.recv(4))[0] != 1:
            raise RuntimeError("the VNC server wants a password")
        self.s.sendall(b"\x01")
        self.w, self.h = struct.unpack(">HH", self.recv(4))
        self.recv(16)
        self.recv(struct.unpack(">I", self.recv(4))[0])
        # 32-bit pixels, raw encoding only.
        self.s.sendall(struct.pack(">BxxxBBBBHHHBBBxxx", 0, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0))
        self.s.sendall(struct.pack(">BxHi", 2, 1, 0))

    def recv(self, n):
        data = b""
        while len(data) < n:
            part = self.s.recv(n - len(data))
            if not part:
                raise RuntimeError("the VNC server closed")
            data += part
        return data

    def click(self, x, y):
        for mask in (0, 1, 0):
            self.s.sendall(struct.pack(">BBHH", 5, mask, x, y))
            time.sleep(0.05)

    def key(self, keysym):
        for down in (1, 0):
            self.s.sendall(struct.pack(">BBxxI", 4, down, keysym))
            time.sleep(0.05)

    def screen(self):
        """The whole screen's pixels, fresh."""
        self.s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, self.w, self.h))
        while True:
            kind = self.recv(1)[0]
            if kind == 0:
                break
            if kind == 2:  # bell
                continue
            if kind == 1:  # colour map entries
                _, count = struct.unpack(">xHH", self.recv(5))[0:2]
                self.recv(6 * count)
            elif kind == 3:
                self.recv(struct.unpack(">xxxI", self.recv(7))[0])
        pixels = bytearray(self.w * self.h * 4)
        for _ in range(struct.unpack(">xH", self.recv(3))[0]):
            x, y, w, h, enc = struct.unpack(">HHHHi", self.recv(12))
            rows = self.recv(w * h * 4)
            for r in range(h):
                at = ((y + r) * self.w + x) * 4
                pixels[at:at + w * 4] = rows[r * w * 4:(r + 1) * w * 4]
        return bytes(pixels)


vnc = None
screens = {}


def start(folder, platform="offscreen", program="ventholm", *args):
    """Starts the station, or another of the folder's programs (the adapter chooser), in
    the folder; what it says on standard error is reported, and kept in stderr.txt."""
    global station, station_dir
    station_dir = folder
    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/tmp/home", "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": platform, "XDG_RUNTIME_DIR": "/tmp/xdg",
    }
    os.makedirs("/tmp/xdg", mode=0o700, exist_ok=True)
    station = subprocess.Popen([os.path.join(folder, program), *args], cwd=folder, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    threading.Thread(target=follow, args=(station, os.path.join(err_dir or folder, "stderr.txt")), daemon=True).start()
    say("started", station.pid)


def echo(device, seconds):
    """Sends back whatever comes in on device, raw at 9600 baud, for a while."""
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    a = termios.tcgetattr(fd)
    a[4] = a[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, a)
    say("echoing", device)
    end = time.time() + seconds
    n = 0
    import select
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            data = os.read(fd, 256)
            os.write(fd, data)
            n += len(data)
    os.close(fd)
    say("echoed", n)


def command(words):
    global station, vnc, err_dir
    if words[0] == "time":
        say("time")
    elif words[0] == "shift":
        time.clock_settime(time.CLOCK_REALTIME, time.time() + float(words[1]))
        say("shifted")
    elif words[0] == "echo":
        echo(words[1], float(words[2]))
    elif words[0] == "start":
        start(*words[1:3])
    elif words[0] == "errors":
        err_dir = words[1]
        say("errors", err_dir)
    elif words[0] == "run":
        start(*words[1:])
    elif words[0] == "save":
        # The screen as a PPM: pixels come as B, G, R and a pad byte.
        vnc = vnc or Vnc()
        px = vnc.screen()
        rgb = bytearray(vnc.w * vnc.h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = px[2::4], px[1::4], px[0::4]
        with open(words[1], "wb") as f:
            f.write(b"P6 %d %d 255\n" % (vnc.w, vnc.h) + bytes(rgb))
        say("saved", words[1])
    elif words[0] == "click":
        vnc = vnc or Vnc()
        vnc.click(int(words[1]), int(words[2]))
        say("clicked")
    elif words[0] == "key":
        vnc = vnc or Vnc()
        vnc.key(int(words[1], 16))
        say("pressed")
    elif words[0] == "screen":
        vnc = vnc or Vnc()
        screens[words[1]] = vnc.screen()
        say("screen", words[1])
    elif words[0] == "differ":
        a, b = screens[words[1]], screens[words[2]]
        say("differ", sum(a[i:i + 4] != b[i:i + 4] for i in range(0, len(a), 4)))
    elif words[0] == "usage":
        say("usage", usage())
    elif words[0] == "stop":
        if station and station.poll() is None:
            station.send_signal(signal.SIGTERM)
            try:
                station.wait(30)
            except subprocess.TimeoutExpired:
                station.kill()
        # The exit is reported by the thread that reads its standard error.
    elif words[0] == "sh":
        r = subprocess.run(" ".join(words[1:]), shell=True, capture_output=True, text=True)
        for line in (r.stdout + r.stderr).splitlines():
            say("out", line)
        say("rc", r.returncode)
    elif words[0] == "quit":
        os.sync()
        say("bye")
        sys.exit(0)


def main():
    t0 = time.monotonic()
    subprocess.run(["/lib/systemd/systemd-udevd", "--daemon"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["udevadm", "trigger", "--action=add"], check=True)
    subprocess.run(["udevadm", "settle", "--timeout=60"], check=False)
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    threading.Thread(target=watch, daemon=True).start()
    say("ready", f"{uptime:.2f}", f"{time.monotonic() - t0:.2f}")
    pending = b""
    while True:
        data = os.read(port, 256)
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            words = line.decode("utf-8", "replace").split()
            if words:
                try:
                    command(words)
                except SystemExit:
                    raise
                except Exception as e:  # the host must hear of it rather than wait
                    say("error", type(e).__name__, e)


main()
