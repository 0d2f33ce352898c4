#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Power cuts under the station's log, through a real kernel and a real ext4 file system.

The guest of the USB harness (usbtest.py) gets small raw disks formatted ext4 with
Debian's defaults, each holding a station folder; the station logs there from the
emulated adapter while this script plays the node at 10 numbered sentences a second and
notes when it sent each. Two models of a cut:

a. The machine stops, the disk keeps what it was given: QEMU's "stop" freezes the
   guest's processors at a random moment, the disk image is copied as the emulated disk
   holds it (what the guest's page cache held is not in it), and the guest goes on to
   the next cut. The copy is what a reset at that moment leaves, without a boot per cut.
b. The disk also loses what was not flushed: the disk sits under dm-log-writes in the
   guest, which logs each write in the order it reached stable storage, with a mark
   carrying the guest's clock every 50 ms. The log is replayed onto the starting image
   up to each flush, and to a random mark between two flushes with every write since the
   last flush dropped (the latest moment that flush's state can stand for).

After each cut: the journal is replayed (e2fsck -E journal_only, nothing else mended) and
e2fsck -fn must find nothing; log.txt must be a whole run of what the node sent, in order,
without duplicates, stray bytes or damaged lines but perhaps one torn last line and a
run of NUL bytes after it (a size that reached the disk before its data); every
sentence sent at least 1.2 s before the cut must be in it. A sample of the cut disks
(each with a torn line or a NUL tail among them) is mounted in the guest (the kernel
replays the journal), the station started again on its folder, and the log must go on
with whole lines of their own, the NULs gone, while the log tool counts a torn line as
unreadable, not as a reading.

While model a's cuts fall, the uplink ships the log from the disk under test to a broker
on this host (mosquitto over TLS on a loopback port, reached through QEMU's user network
restricted to that one port) and the office recorder stores the readings in SQLite. The
uplink syncs the log before it sends, so every row the office stored before a cut must be
in the cut's log, byte for byte at its offset: a line the cut took away would otherwise
leave a row that hides the line the log later writes at the same offset. On the restarted
cut disks the uplink goes on under a station name of its own, with the office holding
what it had stored before the cut under that name: at the end its rows must be exactly
the log's readings.

Prints the figures and "usb: N passed, F failed"; exits non-zero on a failure.
"""
import argparse
import bisect
import datetime
import os
import random
import secrets
import shutil
import socket
import sqlite3
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from usbtest import SERIAL, Harness, logline  # noqa: E402

RATE = 10.0
BOUND_S = 1.2
DISK_MIB = 64
LOG_MIB = 512
MARK_S = 0.05
FLUSH, FUA, MARK = 1, 2, 8
E2FS = {"PATH": "/usr/sbin:/sbin:/usr/bin:/bin", "LANG": "C"}
# The uplink's keepalive: the least libmosquitto takes (it refuses 4 on connecting).
KEEPALIVE_S = 5
# The office's address as the guest sees it: QEMU's user network, restricted, forwards
# it to the broker's loopback port and reaches nothing else (not the host's own 10.0.2.2,
# which a forwarding rule may not take).
OFFICE_IP = "10.0.2.100"


def run(*cmd, check=True):
    r = subprocess.run(cmd, capture_output=True, env=E2FS)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.decode(errors='replace')[-300:]}")
    return r


def sparse_copy(src, dst):
    run("cp", "--sparse=always", src, dst)


def log_of(image):
    """log.txt of the station folder on an ext4 image, or None when there is none."""
    r = run("debugfs", "-R", "cat /station/log.txt", image, check=False)
    if b"File not found" in r.stderr:
        return None
    return r.stdout


def fsck(image):
    """Replays the journal as a mount would and mends nothing else; then the full check,
    read only. Returns what it found wrong, or an empty text."""
    r = run("e2fsck", "-E", "journal_only", "-y", image, check=False)
    if r.returncode not in (0, 1):
        return f"journal replay: exit {r.returncode}: {r.stdout.decode(errors='replace')[-300:]}"
    r = run("e2fsck", "-fn", image, check=False)
    return "" if r.returncode == 0 else f"e2fsck -fn: exit {r.returncode}: {r.stdout.decode(errors='replace')[-400:]}"


def iso_ms(t):
    """A host time as the office writes its arrival times: ISO 8601 UTC with ms."""
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Office:
    """The office on this host: a broker on a loopback port (TLS, a login per station and
    the office, the topics each may use, persistence on) and the recorder on SQLite."""

    def __init__(self, work, recorder, logins):
        self.dir = os.path.join(work, "office")
        os.makedirs(self.dir)
        self.db = os.path.join(self.dir, "office.sqlite")
        self.procs = []
        try:
            self.setup(recorder, logins)
        except BaseException:
            self.stop()
            raise

    def setup(self, recorder, logins):
        d = self.dir
        # An authority and the broker's certificate for both addresses the broker is reached at.
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-days", "2", "-subj", "/CN=Ventholm test authority", "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.crt")
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-subj", "/CN=Ventholm test broker", "-keyout", f"{d}/broker.key", "-out", f"{d}/broker.csr")
        with open(f"{d}/broker.ext", "w") as f:
            f.write(f"subjectAltName=IP:{OFFICE_IP},IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", f"{d}/broker.csr", "-CA", f"{d}/ca.crt", "-CAkey", f"{d}/ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{d}/broker.ext", "-out", f"{d}/broker.crt")
        self.passwords = {name: secrets.token_hex(12) for name in ["office", *logins]}
        with open(f"{d}/passwd", "w") as f:
            f.writelines(f"{name}:{word}\n" for name, word in self.passwords.items())
        run("mosquitto_passwd", "-U", f"{d}/passwd")
        with open(f"{d}/acl", "w") as f:
            f.write("user office\ntopic read ventholm/#\ntopic write ventholm/+/stored\n"
                    "topic readwrite ventholm-office/status\n\n"
                    "pattern write ventholm/%u/log\npattern write ventholm/%u/status\n"
                    "pattern write ventholm/%u/backlog\npattern read ventholm/%u/stored\n"
                    "pattern read ventholm-office/status\n")
        self.port = self.free_port()
        with open(f"{d}/mosquitto.conf", "w") as f:
            f.write(f"user root\nper_listener_settings false\nlistener {self.port} 127.0.0.1\n"
                    f"certfile {d}/broker.crt\nkeyfile {d}/broker.key\nallow_anonymous false\n"
                    f"password_file {d}/passwd\nacl_file {d}/acl\n"
                    f"persistence true\npersistence_location {d}/\nautosave_on_changes true\nautosave_interval 1\n"
                    f"max_queued_messages 100000\nmax_inflight_messages 1000\n"
                    f"log_dest file {d}/mosquitto.log\nlog_type error\nlog_type warning\nlog_type notice\n"
                    f"log_type information\nconnection_messages true\n")
        self.broker = self.start(["mosquitto", "-c", f"{d}/mosquitto.conf"], "mosquitto.out")
        deadline = time.time() + 10
        while not self.listening():
            if time.time() > deadline or self.broker.poll() is not None:
                raise RuntimeError(f"the broker never listened on 127.0.0.1:{self.port}: {self.tail('mosquitto.log')}")
            time.sleep(0.05)
        self.write_secret(f"{d}/office.password", self.passwords["office"])
        with open(f"{d}/office.conf", "w") as f:
            f.write(f"[broker]\nhost = 127.0.0.1\nport = {self.port}\nca = ca.crt\nuser = office\n"
                    f"password_file = office.password\nkeepalive = {KEEPALIVE_S}\n"
                    f"[database]\ndriver = sqlite\npath = office.sqlite\n")
        self.recorder = self.start([recorder, f"{d}/office.conf"], "office.err")
        deadline = time.time() + 15
        while not self.has_table():
            if time.time() > deadline or self.recorder.poll() is not None:
                raise RuntimeError(f"the office recorder never made its table: {self.tail('office.err')}")
            time.sleep(0.1)

    @staticmethod
    def free_port():
        for port in random.sample(range(38000, 39000), 1000):
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                    return port
                except OSError:
                    continue
        raise RuntimeError("no free port in 38000-38999")

    @staticmethod
    def write_secret(path, text):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text + "\n")

    def start(self, cmd, out):
        with open(os.path.join(self.dir, out), "wb") as f:
            # The broker is in /usr/sbin, which a user's PATH may lack.
            env = {**os.environ, "PATH": os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"}
            p = subprocess.Popen(cmd, cwd=self.dir, env=env, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def listening(self):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def tail(self, name, lines=5):
        try:
            return " | ".join(open(os.path.join(self.dir, name), errors="replace").read().splitlines()[-lines:])
        except OSError:
            return ""

    def connect(self):
        db = sqlite3.connect(self.db, timeout=30)
        db.execute("PRAGMA busy_timeout=30000")
        return db

    def has_table(self):
        if not os.path.exists(self.db):
            return False
        with self.connect() as db:
            return db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'readings'").fetchone()[0] == 1

    def rows(self, station, before=None):
        """(pos, line, arrived) of a station's rows, those stored before a host time if given."""
        db = self.connect()
        try:
            rows = db.execute("SELECT pos, line, arrived FROM readings WHERE station = ? ORDER BY pos", (station,)).fetchall()
        finally:
            db.close()
        if before is None:
            return rows
        return [r for r in rows if datetime.datetime.strptime(r[2], "%Y-%m-%dT%H:%M:%S.%f%z").timestamp() < before]

    def seed(self, station, source, before):
        """The rows the office held of source before a host time, again under station, written
        beside the running recorder as a second writer."""
        db = self.connect()
        try:
            cols = [r[1] for r in db.execute("PRAGMA table_info(readings)")]
            picked = ", ".join("?" if c == "station" else c for c in cols)
            with db:
                n = db.execute(f"INSERT INTO readings ({', '.join(cols)}) SELECT {picked} FROM readings "
                               f"WHERE station = ? AND arrived < ?", (station, source, iso_ms(before))).rowcount
        finally:
            db.close()
        return n

    def stop(self):
        """Ends the recorder, then the broker; the recorder's last words (its counts)."""
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        return self.tail("office.err", 1)


class Cut:
    """One cut's disk and what it left: the time, and the sentences sent before it."""

    def __init__(self, model, n, image, when, sent, listening):
        self.model, self.n, self.image, self.when, self.sent = model, n, image, when, sent
        # Since when the station held the adapter, with a second to settle.
        self.listening = listening + 1.0
        self.problems = []
        self.torn = self.stray = self.disorder = self.nul_tail = 0
        self.lost_s = 0.0
        self.log = b""
        # What the office had stored before the cut: rows, and those not in the cut's log.
        self.rows = self.violations = 0
        self.behind = 0
        self.first_violation = None


def judge(cut):
    """The checks on one cut's disk (on a copy: the disk itself stays as the cut left it,
    for a restart); fills in what it found."""
    copy = cut.image + ".fsck"
    sparse_copy(cut.image, copy)
    found = fsck(copy)
    if found:
        cut.problems.append(found)
    data = log_of(copy) or b""
    os.remove(copy)
    return judge_log(cut, data)


def judge_log(cut, data):
    """The checks on the log a cut left."""
    # A NUL tail: the file's new size reached the disk before its last lines did (ext4
    # commits a size with any journal commit, and the uplink's syncs commit more often).
    # Those lines were not on the disk yet, as the bound below allows; the station cuts
    # the NULs off when it starts again, which the restarts check.
    body = data.rstrip(b"\0")
    cut.nul_tail = len(data) - len(body)
    data = body
    cut.log = data
    good, bad = logline.read(data)
    # Stray bytes: controls other than the line ends. Any is a fault: the log may lose
    # its last line, not gain bytes nobody wrote.
    plain = data.replace(b"\r\n", b"")
    cut.stray = sum(1 for b in plain if b < 32)
    if cut.stray:
        cut.problems.append(f"{cut.stray} stray control bytes, the first "
                            f"{plain[next(i for i, b in enumerate(plain) if b < 32):][:8]!r}")
    # A torn last line is a whole line's beginning: text, no NUL or other control byte.
    tail = data.rsplit(b"\r\n", 1)[-1]
    torn_tail = bad and not data.endswith(b"\r\n") and bad[-1] == tail and not any(b < 32 for b in tail)
    cut.torn = 1 if torn_tail else 0
    if len(bad) > cut.torn:
        cut.problems.append(f"{len(bad) - cut.torn} damaged lines, first {bad[0][:80]!r}")
    index = {s: i for i, (_, _, _, s, _) in enumerate(cut.sent)}
    seen = [index.get(s, -1) for _, s in good]
    if -1 in seen:
        cut.problems.append(f"a line the node never sent: {good[seen.index(-1)][1][:80]!r}")
    cut.disorder = sum(1 for x, y in zip(seen, seen[1:]) if y != x + 1)
    if cut.disorder:
        cut.problems.append(f"{cut.disorder} lines out of order, doubled or after a gap")
    logged = set(seen)
    missing = [r for i, r in enumerate(cut.sent) if i not in logged and cut.listening <= r[0] < cut.when]
    cut.lost_s = len(missing) / RATE
    old = [r for r in missing if r[0] <= cut.when - BOUND_S]
    if old:
        cut.problems.append(f"{len(old)} sentences sent {cut.when - old[0][0]:.2f} s and more before the cut are "
                            f"not in the log (first {old[0][3][:40]!r})")
    return cut


def write_log(path):
    """The entries of a dm-log-writes log device: (flags, sector, data or mark text)."""
    with open(path, "rb") as f:
        magic, version, count, size = struct.unpack("<QQQI", f.read(28))
        if magic != 0x6A736677736872 or version != 1:
            raise RuntimeError(f"not a dm-log-writes log: magic {magic:#x} version {version}")
        entries, at = [], size
        for _ in range(count):
            f.seek(at)
            sector, sectors, flags, length = struct.unpack("<QQQQ", f.read(32))
            at += size
            if flags & MARK:
                data = f.read(length).decode("ascii", "replace")
            else:
                f.seek(at)
                data = f.read(sectors * size) if sectors else b""
                if not flags & 4:  # a discard carries no data
                    at += sectors * size
            entries.append((flags, sector * size, data))
        return entries


class PowerCut(Harness):
    def __init__(self, args):
        super().__init__(args)
        self.cuts = {"a": [], "b": []}
        self.restarts = {"a": [], "b": []}
        self.uplink_restarts = []
        self.office = None

    # --- disks ---------------------------------------------------------------------

    def make_disk(self, name, mib, station_tree=True):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.truncate(mib << 20)
        if station_tree:
            run("mkfs.ext4", "-q", "-F", "-d", self.tree, path)
        return path

    def make_tree(self):
        """The station's folder as the disks start with it: the program (without its debug
        information, to keep the disk small) and settings.txt; com3 is linked in the guest."""
        self.tree = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(self.tree, "station"))
        run("objcopy", "--strip-debug", self.args.station, os.path.join(self.tree, "station/ventholm"))
        with open(os.path.join(self.tree, "station/settings.txt"), "wb") as f:
            f.write(b"3\r\n")
        if self.office:
            shutil.copyfile(os.path.join(self.office.dir, "ca.crt"), os.path.join(self.tree, "station/ca.crt"))
            self.uplink_files(os.path.join(self.tree, "station"), "site-a")

    # --- the uplink --------------------------------------------------------------------

    def uplink_files(self, folder, station):
        """uplink.conf and the login's password file for a station name, in folder."""
        with open(os.path.join(folder, "uplink.conf"), "w") as f:
            f.write(f"[uplink]\nstation = {station}\nhost = {OFFICE_IP}\nport = {self.office.port}\nca = ca.crt\n"
                    f"password_file = uplink.password\nkeepalive = {KEEPALIVE_S}\n")
        Office.write_secret(os.path.join(folder, "uplink.password"), self.office.passwords[station])

    def start_uplink(self, folder, name, follow):
        """The uplink on a station folder of the guest, in the background; its standard
        error goes to the share, its exit status to /run/NAME.rc."""
        self.sh(f"rm -f /run/{name}.rc; sh -c 'LANG=C.UTF-8 {self.args.uplink} {'--follow ' if follow else ''}{folder}"
                f" </dev/null >/dev/null 2>>/run/station/{name}.err & echo $! >/run/{name}.pid; wait $!;"
                f" echo $? >/run/{name}.rc' </dev/null >/dev/null 2>&1 &")

    def uplink_ended(self, name, timeout, stop=False):
        """The uplink's exit status once it ended (on SIGTERM if stop), or None when it
        did not end in time."""
        if stop:
            self.sh(f"kill $(cat /run/{name}.pid)")
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.sh(f"cat /run/{name}.rc 2>/dev/null || true")
            if out:
                return int(out[0])
            time.sleep(0.5)
        self.sh(f"kill -9 $(cat /run/{name}.pid) 2>/dev/null || true")
        return None

    def uplink_said(self, name, lines=3):
        try:
            with open(os.path.join(self.share, f"{name}.err"), errors="replace") as f:
                return " | ".join(f.read().splitlines()[-lines:])
        except OSError:
            return ""

    def restarting(self, cut):
        """Whether a cut's disk is started again: every restart_every-th cut and each that
        left a torn line or a NUL tail; model a's with the uplink at least five times
        whatever the count."""
        every = self.args.restart_every
        if cut.model == "a" and self.office:
            every = max(1, min(every, self.args.cuts // 5))
        return cut.torn or cut.nul_tail or cut.n % every == 0

    def check_rows(self, cut):
        """The rows the office stored before the cut, each against the cut's log at its offset."""
        rows = self.office.rows("site-a", before=cut.when)
        cut.rows = len(rows)
        cut.behind = len(logline.read(cut.log)[0]) - len(rows)
        for pos, line, _ in rows:
            want = line.encode() + b"\r\n"
            if cut.log[pos:pos + len(want)] != want or (pos > 0 and cut.log[pos - 1:pos] != b"\n"):
                cut.violations += 1
                if cut.first_violation is None:
                    cut.first_violation = (pos, line, cut.log[pos:pos + len(want)])

    def sh(self, command, timeout=120):
        since = self.guest.mark()
        self.guest.send("sh " + command)
        rc = self.guest.wait(lambda e: e.kind == "rc", timeout, since)
        out = [e.rest for e in self.guest.events[since:] if e.kind == "out"]
        if not rc or rc.rest != "0":
            raise RuntimeError(f"guest: {command}: {rc.rest if rc else 'no answer'}: {' | '.join(out[-5:])}")
        return out

    def start_at(self, folder):
        """Starts the station in a folder of the guest; the host's time once it holds the
        adapter, or None."""
        since = self.guest.mark()
        self.guest.send(f"run {folder} offscreen")
        held = self.held(since, "/dev/ttyUSB0", 60)
        return held.h if held else None

    def stop_station(self):
        since = self.guest.mark()
        self.guest.send("stop")
        ended = self.guest.wait(lambda e: e.kind == "exit", 60, since)
        return ended is not None and ended.rest == "0"

    def sending(self):
        """The node at RATE sentences a second until the returned event is set."""
        done = threading.Event()
        thread = threading.Thread(target=self.node.run, args=(1e9, RATE), kwargs={"until": done.is_set}, daemon=True)
        thread.start()
        return done, thread

    def judged(self, cut):
        """Checks a cut; keeps its disk only for a restart or for a look at what failed."""
        judge(cut)
        if cut.model == "a" and self.office:
            self.check_rows(cut)
        if not (cut.problems or self.restarting(cut)):
            os.remove(cut.image)
            cut.image = None
        self.cuts[cut.model].append(cut)

    # --- model a -------------------------------------------------------------------

    def model_a(self, count):
        self.sh(f"mkdir -p /run/a && mount -t ext4 /dev/vda /run/a && ln -sfn {self.link} /run/a/station/com3")
        begin = len(self.node.sent)
        listening = self.start_at("/run/a/station")
        if listening is None:
            raise RuntimeError("the station on the first disk never held the adapter")
        if self.office:
            self.start_uplink("/run/a/station", "uplink-a", follow=True)
        done, thread = self.sending()
        time.sleep(3)
        # The checks of one cut run while the guest goes on to the next.
        checking = []
        for n in range(count):
            time.sleep(random.uniform(0.2, 1.8))
            with self.node.lock:  # never half a sentence in QEMU's socket
                when = time.time()
                self.guest.hmp("stop")
                sent = self.node.sent[begin:]
            image = os.path.join(self.work, "cuts", f"a{n}.img")
            sparse_copy(self.disks[0], image)
            self.guest.hmp("cont")
            checking = [t for t in checking if t.is_alive()]
            while len(checking) >= 2:
                checking.pop(0).join()
            t = threading.Thread(target=self.judged, args=(Cut("a", n, image, when, sent, listening),))
            t.start()
            checking.append(t)
        done.set()
        thread.join()
        for t in checking:
            t.join()
        self.cuts["a"].sort(key=lambda c: c.n)
        self.check(self.stop_station(), "the station on the first disk ended cleanly on SIGTERM")
        if self.office:
            rc = self.uplink_ended("uplink-a", 20, stop=True)
            self.check(rc == 0, f"the uplink on the first disk ended cleanly on SIGTERM (exit {rc}; it said: "
                                f"{self.uplink_said('uplink-a')})")
        self.sh("umount /run/a")

    # --- model b -------------------------------------------------------------------

    def model_b(self, seconds):
        self.sync_clock()
        self.sh(f'dmsetup create --noudevsync pclw --table "0 $(blockdev --getsz /dev/vdb) log-writes /dev/vdb /dev/vdc"'
                f" && dmsetup mknodes pclw && mkdir -p /run/b && mount -t ext4 /dev/mapper/pclw /run/b"
                f" && ln -sfn {self.link} /run/b/station/com3")
        # The guest's clock on the log, so each flush can be placed in time.
        self.sh(f"(setsid sh -c 'while [ ! -e /run/nomarks ]; do dmsetup message pclw 0 mark t$(date +%s.%N);"
                f" sleep {MARK_S}; done' </dev/null >/dev/null 2>&1 &)")
        begin = len(self.node.sent)
        listening = self.start_at("/run/b/station")
        if listening is None:
            raise RuntimeError("the station on the logged disk never held the adapter")
        done, thread = self.sending()
        time.sleep(seconds)
        self.run_b_s = seconds
        done.set()
        thread.join()
        self.check(self.stop_station(), "the station on the logged disk ended cleanly on SIGTERM")
        self.sh("touch /run/nomarks; sleep 0.5; umount /run/b && dmsetup remove --noudevsync pclw && sync")
        return self.node.sent[begin:], listening

    def replay_b(self, sent, listening):
        """The disk states of the write log: one at each flush, and one at a random mark
        between that flush and the next with the writes since it dropped, which is the
        same state at a later moment."""
        entries = write_log(self.disks[2])
        flushes = sum(1 for e in entries if e[0] & (FLUSH | FUA))
        self.say(f"model b: {len(entries)} entries in the write log, {flushes} flushes")
        # The station's syncs, not only the file system's own commits every 5 s.
        self.check(flushes >= self.run_b_s, f"model b: the disk was flushed at least once a second "
                                            f"({flushes} flushes in {self.run_b_s:.0f} s)")
        disk = os.path.join(self.work, "replay.img")
        shutil.copyfile(self.start_b, disk)
        marks = [(i, float(data[1:])) for i, (flags, _, data) in enumerate(entries)
                 if flags & MARK and data.startswith("t")]
        flushes = [i for i, (flags, _, _) in enumerate(entries) if flags & (FLUSH | FUA)] + [len(entries)]
        last_mark, m = None, 0
        with open(disk, "r+b") as f:
            for i, (flags, offset, data) in enumerate(entries):
                while m < len(marks) and marks[m][0] < i:
                    last_mark = marks[m][1]
                    m += 1
                if flags & (MARK | 4) or not data and not flags & (FLUSH | FUA):
                    continue
                if data:
                    f.seek(offset)
                    f.write(data)
                if not flags & (FLUSH | FUA) or last_mark is None:
                    continue
                f.flush()
                following = flushes[bisect.bisect_right(flushes, i)]
                later = [t for j, t in marks[m:] if j < following]
                moments = [last_mark] + ([random.choice(later)] if later else [])
                for when in moments:
                    n = len(self.cuts["b"])
                    image = os.path.join(self.work, "cuts", f"b{n}.img")
                    sparse_copy(disk, image)
                    self.judged(Cut("b", n, image, when, sent, listening))

    # --- after the cuts --------------------------------------------------------------

    def restart(self, cut):
        """The station again on a cut disk as the kernel mounts it: the log goes on with
        whole lines of their own, and the log tool reads them."""
        name = f"{cut.model}{cut.n}.img"
        sparse_copy(cut.image, os.path.join(self.share, name))
        # The operator's link to the adapter may not have reached the disk before the cut.
        self.sh(f"mkdir -p /run/r && mount -t ext4 -o loop /run/station/{name} /run/r"
                f" && ln -sfn {self.link} /run/r/station/com3")
        station = f"cut{cut.n}" if cut.model == "a" and self.office else None
        if station:
            # The cut disk's uplink under a name of its own, the office holding under that
            # name what it had stored of the first disk before the cut.
            self.uplink_files(self.share, station)
            self.sh("cp /run/station/uplink.conf /run/station/uplink.password /run/r/station/"
                    " && chmod 600 /run/r/station/uplink.password")
            seeded = self.office.seed(station, "site-a", cut.when)
        began = len(self.node.sent)
        held = self.start_at("/run/r/station")
        if station:
            self.start_uplink("/run/r/station", f"uplink-{station}", follow=False)
        done, thread = self.sending()
        deadline = time.time() + 20
        while held and len(self.node.sent) < began + 15 and time.time() < deadline:
            time.sleep(0.1)
        done.set()
        thread.join()
        ended = self.stop_station()
        if station:
            # Without --follow the uplink ends once the office confirmed every line.
            uplink_rc = self.uplink_ended(f"uplink-{station}", 45)
        self.sh("umount /run/r")
        image = os.path.join(self.share, name)
        wrong = fsck(image)
        after = log_of(image) or b""
        os.remove(image)
        good, bad = logline.read(after)
        folder = os.path.join(self.work, "restart")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "log.txt"), "wb") as f:
            f.write(after)
        r = subprocess.run([self.args.logplot, "--stats", os.path.join(folder, "log.txt"),
                            os.path.join(folder, "table.csv")], capture_output=True, text=True)
        counts = dict(line.split() for line in r.stdout.splitlines() if len(line.split()) == 2)
        new = len(good) - len(logline.read(cut.log)[0])
        clean = bool(held and ended and not wrong and after.startswith(cut.log) and after.endswith(b"\r\n")
                 and new >= 5 and len(bad) == cut.torn
                 and counts.get("rows") == str(len(good)) and counts.get("unreadable") == str(cut.torn))
        if not clean:
            self.say(f"  restart on cut {cut.model}{cut.n}: held {held}, ended {ended}, fsck {wrong or 'clean'}, "
                     f"kept the old log {after.startswith(cut.log)}, {new} new whole lines, {len(bad)} not whole "
                     f"(torn before: {cut.torn}), the log tool says {counts} of {len(good)} whole lines")
        self.restarts[cut.model].append(clean)
        if station:
            self.uplink_restarts.append(self.judge_uplink(cut, station, after, seeded, uplink_rc))
        return clean

    def judge_uplink(self, cut, station, log, seeded, rc):
        """The restarted disk's rows against its log: each reading of the log once at its
        offset, each row the log's line at its offset, no other rows."""
        lines, at = {}, 0
        for raw in log.split(b"\r\n")[:-1]:
            lines[at] = raw
            at += len(raw) + 2
        readings = {pos for pos, raw in lines.items() if logline.split(raw)}
        rows = self.office.rows(station)
        held = {pos for pos, _, _ in rows}
        wrong = [(pos, line) for pos, line, _ in rows if lines.get(pos) != line.encode()]
        extra = [(pos, line) for pos, line, _ in rows if pos in lines and lines[pos] == line.encode()
                 and pos not in readings]
        missing = sorted(readings - held)
        clean = rc == 0 and not wrong and not extra and not missing and len(rows) == len(readings)
        self.say(f"  uplink on cut {cut.model}{cut.n} as {station}: {seeded} rows from before the cut, "
                 f"{len(rows)} rows for {len(readings)} readings in the log; {len(wrong)} rows unlike the log at "
                 f"their offset, {len(missing)} readings without a row, {len(extra)} rows of lines that are no "
                 f"reading; uplink exit {rc}" + ("" if clean else f" (it said: {self.uplink_said('uplink-' + station)})"))
        for pos, line in wrong[:2]:
            self.say(f"    row at {pos}: {line[:60]!r}, the log there: {lines.get(pos, b'(no line starts there)')[:60]!r}")
        return clean

    def report(self, model, name):
        cuts = self.cuts[model]
        lost = [c.lost_s for c in cuts]
        damaged = [c for c in cuts if any(p.startswith(("journal", "e2fsck")) for p in c.problems)]
        self.say(f"model {model} ({name}): {len(cuts)} cuts; e2fsck found damage after {len(damaged)}; "
                 f"torn last lines {sum(c.torn for c in cuts)}, NUL tails {sum(1 for c in cuts if c.nul_tail)} "
                 f"(largest {max((c.nul_tail for c in cuts), default=0)} bytes, cut off at each restart), "
                 f"stray bytes {sum(c.stray for c in cuts)}, "
                 f"lines doubled or out of order {sum(c.disorder for c in cuts)}; readings lost per cut "
                 f"max {max(lost, default=0):.1f} s, median {statistics.median(lost) if lost else 0:.1f} s; "
                 f"restarts appended cleanly {sum(self.restarts[model])} of {len(self.restarts[model])}")
        bad = [c for c in cuts if c.problems]
        for c in bad[:5]:
            self.say(f"  cut {model}{c.n} at {c.when:.2f}: " + "; ".join(c.problems))
        self.check(not bad, f"model {model}: every cut left a clean file system and a whole log within "
                            f"{BOUND_S} s of the cut ({len(bad)} did not)")
        restarts = self.restarts[model]
        self.check(restarts and all(restarts), f"model {model}: the station, started again on {len(restarts)} cut "
                                               f"disks, went on with whole lines the log tool reads")

    def report_uplink(self):
        cuts = self.cuts["a"]
        behind = [c.behind for c in cuts]
        bad = [c for c in cuts if c.violations]
        self.say(f"model a with the uplink: {len(cuts)} cuts; rows the office stored before the cut "
                 f"{sum(c.rows for c in cuts)} (per cut {min((c.rows for c in cuts), default=0)} to "
                 f"{max((c.rows for c in cuts), default=0)}), the office behind the cut's log by median "
                 f"{statistics.median(behind) if behind else 0:.0f}, max {max(behind, default=0)} lines; rows not in "
                 f"the cut's log at their offset {sum(c.violations for c in cuts)}, in {len(bad)} cuts")
        self.say("  per cut (rows/violations): " + " ".join(f"a{c.n} {c.rows}/{c.violations}" for c in cuts))
        for c in bad[:3]:
            pos, line, there = c.first_violation
            self.say(f"  cut a{c.n}: the row at {pos} {line[:60]!r}, the cut's log there {there[:60]!r}")
        self.check(cuts and not bad, f"model a: every row the office stored before a cut is in the cut's log at its "
                                     f"offset ({sum(c.violations for c in cuts)} are not, in {len(bad)} of {len(cuts)} cuts)")
        grew = len(cuts) > 1 and cuts[-1].rows > cuts[0].rows and cuts[-1].behind < cuts[-1].rows
        self.check(grew, f"model a: lines reached the office during the cuts ({cuts[0].rows if cuts else 0} rows by the "
                         f"first cut, {cuts[-1].rows if cuts else 0} by the last, then {cuts[-1].behind if cuts else 0} "
                         f"lines behind)")
        done = self.uplink_restarts
        self.check(len(done) >= 5 and all(done), f"model a: the uplink on {len(done)} restarted cut disks left the "
                                                 f"office exactly the log's readings, with the rows stored before "
                                                 f"the cut ({done.count(False)} did not)")

    def run(self):
        t0 = time.time()
        try:
            self.office = Office(self.work, self.args.office, ["site-a"] + [f"cut{n}" for n in range(self.args.cuts)])
            # The guest's network reaches the broker's port and nothing else.
            self.net = (f"restrict=on,guestfwd=tcp:{OFFICE_IP}:{self.office.port}"
                        f"-cmd:/bin/busybox nc 127.0.0.1 {self.office.port}")
            self.say(f"office: broker on 127.0.0.1:{self.office.port}, the guest reaches it as {OFFICE_IP}")
            self.make_tree()
            self.disks = [self.make_disk("a.img", DISK_MIB), self.make_disk("b.img", DISK_MIB),
                          self.make_disk("b-writes.img", LOG_MIB, station_tree=False)]
            self.start_b = os.path.join(self.work, "b-start.img")
            shutil.copyfile(self.disks[1], self.start_b)
            self.boot()
            self.guest.send("errors /run")
            self.plug()
            link = self.by_id(0, SERIAL, 60)
            if not link:
                raise RuntimeError("udev made no by-id name for the adapter")
            self.link = f"/dev/serial/by-id/{link.rest.split()[0]}"
            os.makedirs(os.path.join(self.work, "cuts"))
            t = time.time()
            self.model_a(self.args.cuts)
            self.say(f"model a: {len(self.cuts['a'])} cuts in {time.time() - t:.0f} s")
            t = time.time()
            # About three flushes a second: the stage replays every one of a 20-s run.
            sent, listening = self.model_b(max(20.0, self.args.cuts / 2.5))
            self.replay_b(sent, listening)
            self.say(f"model b: run and replay in {time.time() - t:.0f} s")
            t = time.time()
            for model in "ab":
                for c in self.cuts[model]:
                    if c.image and self.restarting(c):
                        self.restart(c)
            count = sum(len(r) for r in self.restarts.values())
            self.say(f"restarts: {count} in {time.time() - t:.0f} s")
            self.report("a", "the machine stops, the disk keeps what it was given")
            self.report_uplink()
            self.report("b", "the disk loses what was not flushed")
        except Exception as e:
            self.failed += 1
            print(f"  FAILED: {type(e).__name__}: {e}", flush=True)
            print(self.console_tail())
        finally:
            if hasattr(self, "guest"):
                self.guest.stop()
            if self.office:
                self.say(self.office.stop())
            if self.failed == 0 and not self.args.keep:
                shutil.rmtree(self.work, ignore_errors=True)
            else:
                print(f"(kept in {self.work})")
        print(f"usb: {time.time() - t0:.0f} s")
        print(f"usb: {self.passed} passed, {self.failed} failed")
        return self.failed == 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kernel", required=True)
    p.add_argument("--initrd", required=True)
    p.add_argument("--station", required=True)
    p.add_argument("--logplot", required=True)
    p.add_argument("--uplink", required=True)
    p.add_argument("--office", required=True)
    p.add_argument("--cuts", type=int, default=50, help="cuts of model a, and at least as many states of model b")
    p.add_argument("--restart-every", type=int, help="start the station again on every N-th cut of each model, and "
                   "on each that left a torn line (default: 10, or an even spread of 20 in a long run)")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    p.add_argument("--seed", type=int, default=None)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args = p.parse_args()
    args.root, args.root_tree, args.only = "/", "", None
    args.restart_every = args.restart_every or max(10, args.cuts // 20)
    seed = args.seed if args.seed is not None else int(time.time())
    random.seed(seed)
    print(f"powercut: seed {seed}")
    sys.exit(0 if PowerCut(args).run() else 1)


if __name__ == "__main__":
    main()
