#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office uplink under faults: stations' logs through the broker into the database.

Starts its own mosquitto with data/office's configuration (its port, paths and log made
local, nothing else changed, so the shipped configuration is what is tested), an
authority and broker certificate from scripts/office-certs and logins made with
mosquitto_passwd; then, per scenario, station folders whose log.txt this script appends
to as the station does (whole lines, O_APPEND, fsync), an uplink per station and the
office recorder. Each scenario ends with the one check that matters: every reading line
in each station's log.txt is in the database exactly once, as (station, pos, line), and
nothing else is: 0 lost, 0 doubled.

The link is cut between the stations and a network namespace holding the broker and the
recorder: a queue that holds no packet on both ends of the veth pair drops everything
silently, as iptables, nft or netem would (this kernel has no netem, and Debian's
iproute2 alone brings tc), while the sockets stay open and hear nothing.

The table in Harness.run names the scenarios and what each breaks. Those that need root
(a network namespace, a tmpfs) say so and are skipped without it.

Prints "PASS ..."/"FAIL ..." per check and "office: N passed, F failed, S skipped";
exits non-zero on a failure.
"""
import argparse
import math
import os
import pwd
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
from logline import sentence  # noqa: E402

CONF = os.path.join(ROOT, "data/office")
CERTS = os.path.join(ROOT, "scripts/office-certs")
STATIONS = ("site-a", "site-b", "site-c")
# A station's backlog before its uplink first runs, and the live rate the harness appends.
BACKLOG = 300
LIVE_PER_S = 10
# Where the kills are to land while the backlog flows, not after it has gone.
BIG_BACKLOG = 20000
MAX_PAYLOAD = 1 << 20
# How long the database may take to hold everything once the faults are over: an uplink
# that heard no receipt sends again after 60 s at the latest.
SETTLE_S = 90
NS = "vtoffice"
NS_HOST, NS_BROKER = "10.231.77.1", "10.231.77.2"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Proc:
    """A program whose standard error is kept line by line with the moment it came."""

    def __init__(self, name, argv, logdir, **kw):
        self.name, self.argv, self.kw = name, argv, kw
        self.lines = []  # (monotonic seconds, text)
        self.log = open(os.path.join(logdir, name + ".stderr"), "a")
        self.p = None
        self.start()

    def start(self):
        self.p = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                  stderr=subprocess.PIPE, **self.kw)
        threading.Thread(target=self._read, args=(self.p,), daemon=True).start()

    def _read(self, p):
        for raw in p.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append((time.monotonic(), text))
            self.log.write(f"{time.time():.3f} {text}\n")
            self.log.flush()

    def alive(self):
        return self.p is not None and self.p.poll() is None

    def kill9(self):
        if self.alive():
            self.p.kill()
        self.p.wait()

    def stop(self, timeout=15):
        """SIGTERM; the exit code, or None when it had to be killed."""
        if self.p is None:
            return None
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
                return None
        time.sleep(0.2)  # the reader's last lines
        return self.p.returncode

    def grep(self, pattern, since=0.0):
        return [(t, s) for t, s in list(self.lines) if t >= since and re.search(pattern, s)]


class LogWriter:
    """A station's log.txt, appended to as the station appends: whole lines, each with
    O_APPEND and an fsync. Lines are ISO-form node records, every one different (each
    stamp is later), step seconds apart from start (default 07:00 of today, this
    machine's time, as a station writes it), with readings that drift as a day's weather
    does. The step may change between lines."""

    def __init__(self, path, seed, step=1, start=None):
        self.path, self.n, self.seed, self.step, self.s = path, 0, seed, step, 0.0
        self.start = start if start is not None else time.mktime(time.localtime()[:3] + (7, 0, 0, 0, 0, -1))
        self.stop_ev = threading.Event()
        self.thread = None

    def line(self):
        self.n += 1
        i = self.n
        self.s += self.step
        s = self.s
        t = time.localtime(int(self.start + s))
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", t).encode()
        node = 1 + (i + self.seed) % 7
        wave = math.sin(2 * math.pi * s / 21600 + self.seed)
        if i % 23 == 0:
            body = f"12,{node},D,{i % 2},0,{0.4 + 0.3 * wave:.2f},0,120.0,{-20 + 6 * wave:.1f}"
        elif i % 29 == 0:
            body = f"12,{node},A,0,0,0.10,0,x,0.8,{i % 40}.5"
        else:
            letter = "B" if node == 1 else "R"
            p = 1013.25 - 2.5 * self.seed - 0.4 * node + 1.8 * wave + (i % 7) * 0.01
            body = f"12,{node},{letter},0,{p:.2f},{8.3 * node - 15 * wave + (i % 5) * 0.1:.1f}"
        return stamp + b"," + sentence(body)

    def append(self, count):
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            for _ in range(count):
                os.write(fd, self.line())
                os.fsync(fd)
        finally:
            os.close(fd)

    def live(self, per_s):
        def run():
            t = time.monotonic()
            while not self.stop_ev.is_set():
                self.append(1)
                t += 1 / per_s
                self.stop_ev.wait(max(0.0, t - time.monotonic()))
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def halt(self):
        self.stop_ev.set()
        if self.thread:
            self.thread.join()


def log_lines(path):
    """{(pos, line without CR LF)} of a log's whole lines."""
    out, pos = set(), 0
    data = open(path, "rb").read()
    for raw in data.split(b"\r\n")[:-1]:
        out.add((pos, raw.decode("utf-8")))
        pos += len(raw) + 2
    return out


class Broker:
    """mosquitto with the shipped configuration, its listener and paths made local."""

    def __init__(self, work, port, bind="127.0.0.1", netns=None):
        self.dir = os.path.join(work, "broker")
        self.port, self.netns = port, netns
        os.makedirs(os.path.join(self.dir, "persist"), exist_ok=True)
        subprocess.run([CERTS, self.dir] + ([NS_BROKER] if netns else []), check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(CONF, "acl"), os.path.join(self.dir, "acl"))
        text = open(os.path.join(CONF, "mosquitto.conf")).read()
        subs = [(r"(?m)^listener 8883$", f"listener {port} {bind}" if bind else f"listener {port}"),
                (r"/etc/mosquitto/ventholm/", self.dir + "/"),
                (r"/var/lib/mosquitto/", os.path.join(self.dir, "persist") + "/"),
                (r"/run/mosquitto/mosquitto.pid", os.path.join(self.dir, "mosquitto.pid")),
                (r"(?m)^log_dest syslog$", "log_dest stderr")]
        for pattern, repl in subs:
            text, n = re.subn(pattern, repl, text)
            if n == 0:
                raise RuntimeError(f"data/office/mosquitto.conf has no {pattern}: the harness must follow it")
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        open(self.conf, "w").write(text)
        self.passwords = {}
        self.proc = None
        self.starts = 0

    def login(self, user, password):
        path = os.path.join(self.dir, "passwd")
        subprocess.run(["mosquitto_passwd", "-b"] + ([] if os.path.exists(path) else ["-c"])
                       + [path, user, password], check=True)
        self.passwords[user] = password

    def own(self):
        # As root mosquitto drops to its own user, which must read and write here.
        if os.geteuid() == 0:
            try:
                pw = pwd.getpwnam("mosquitto")
            except KeyError:
                return
            for d, _, files in os.walk(self.dir):
                os.chown(d, pw.pw_uid, pw.pw_gid)
                for f in files:
                    os.chown(os.path.join(d, f), pw.pw_uid, pw.pw_gid)

    def start(self, logdir):
        self.own()
        argv = ["mosquitto", "-c", self.conf]
        if self.netns:
            argv = ["ip", "netns", "exec", self.netns] + argv
        if self.proc is None:
            self.proc = Proc("mosquitto", argv, logdir)
        else:
            self.proc.start()
        self.starts += 1
        deadline = time.monotonic() + 10
        while len(self.proc.grep(r"mosquitto version .* running")) < self.starts:
            if not self.proc.alive():
                raise RuntimeError("mosquitto ended: " + "; ".join(s for _, s in self.proc.lines[-5:]))
            if time.monotonic() > deadline:
                raise RuntimeError("mosquitto did not start in 10 s")
            time.sleep(0.05)

    def host(self):
        return NS_BROKER if self.netns else "127.0.0.1"

    def client(self, tool, user, password, *args, host=None, tls=True):
        argv = [tool, "-h", host or ("localhost" if not self.netns else NS_BROKER), "-p", str(self.port)]
        if tls:
            argv += ["--cafile", os.path.join(self.dir, "ca.crt")]
        if user is not None:
            argv += ["-u", user, "-P", password]
        return argv + list(args)


class Postgres:
    """A PostgreSQL 15 of its own on a loopback port, run by an unprivileged user."""

    def __init__(self, work):
        bins = sorted(d for d in os.listdir("/usr/lib/postgresql") if d.isdigit()) \
            if os.path.isdir("/usr/lib/postgresql") else []
        if not bins:
            raise Skip("no PostgreSQL server installed (/usr/lib/postgresql)")
        self.bin = f"/usr/lib/postgresql/{bins[-1]}/bin"
        self.user = None
        if os.geteuid() == 0:
            self.user = "nobody"
        self.dir = os.path.join(work, "pg")
        os.makedirs(self.dir)
        self.port = free_port()
        self.password = "pg-" + os.urandom(6).hex()
        pwfile = os.path.join(self.dir, "pw")
        open(pwfile, "w").write(self.password + "\n")
        if self.user:
            pw = pwd.getpwnam(self.user)
            os.chown(self.dir, pw.pw_uid, pw.pw_gid)
            os.chown(pwfile, pw.pw_uid, pw.pw_gid)
        self.run(["initdb", "-D", os.path.join(self.dir, "data"), "-U", "ventholm", "--auth=scram-sha-256",
                  f"--pwfile={pwfile}", "-E", "UTF8", "--no-locale"])
        self.run(["pg_ctl", "-D", os.path.join(self.dir, "data"), "-l", os.path.join(self.dir, "log"), "-w",
                  "-o", f"-h 127.0.0.1 -p {self.port} -k {self.dir}", "start"])
        self.sql("CREATE DATABASE ventholm")

    def run(self, argv, **kw):
        argv = [os.path.join(self.bin, argv[0])] + argv[1:]
        if self.user:
            argv = ["runuser", "-u", self.user, "--"] + argv
        return subprocess.run(argv, check=True, capture_output=True, text=True,
                              env=dict(os.environ, PGPASSWORD=self.password), cwd=self.dir, **kw)

    def sql(self, query, db="postgres"):
        r = self.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "ventholm", "-d", db,
                      "-At", "-F", "\t", "-c", query])
        return r.stdout

    def stop(self):
        try:
            self.run(["pg_ctl", "-D", os.path.join(self.dir, "data"), "-m", "fast", "stop"])
        except subprocess.CalledProcessError:
            pass


class Skip(Exception):
    pass


class Office:
    """One scenario's world: the broker, station folders with their uplinks and writers,
    the recorder and its database."""

    def __init__(self, h, name, netns=False, db="sqlite", keepalive=5, db_dir=None):
        self.h, self.name = h, name
        self.work = os.path.join(h.work, name)
        os.makedirs(self.work)
        self.logs = os.path.join(self.work, "logs")
        os.makedirs(self.logs)
        self.broker = Broker(self.work, free_port(), bind=None if netns else "127.0.0.1",
                             netns=NS if netns else None)
        self.broker.login("office", "office-" + os.urandom(6).hex())
        for st in STATIONS + ("site-x", "site-y"):
            self.broker.login(st, st + "-" + os.urandom(6).hex())
        self.broker.start(self.logs)
        self.keepalive = keepalive
        self.uplinks, self.writers = {}, {}
        self.db, self.pg = db, None
        self.office_dir = os.path.join(self.work, "office")
        os.makedirs(self.office_dir)
        self.db_dir = db_dir or self.office_dir
        self.recorder = None
        self.write_office_conf()

    # --- the office
    def write_office_conf(self):
        d = self.office_dir
        shutil.copy(os.path.join(self.broker.dir, "ca.crt"), d)
        self.secret(os.path.join(d, "office.password"), self.broker.passwords["office"])
        host = "127.0.0.1"
        lines = ["[broker]", f"host = {host}", f"port = {self.broker.port}", "ca = ca.crt", "user = office",
                 "password_file = office.password", f"client_id = ventholm-office-{self.name}",
                 f"keepalive = {self.keepalive}", "", "[database]"]
        if self.db == "sqlite":
            lines += ["driver = sqlite", f"path = {os.path.join(self.db_dir, 'office.sqlite')}"]
        else:
            self.pg = Postgres(self.work)
            self.secret(os.path.join(d, "database.password"), self.pg.password)
            lines += ["driver = postgresql", "host = 127.0.0.1", f"port = {self.pg.port}", "name = ventholm",
                      "user = ventholm", "password_file = database.password"]
        open(os.path.join(d, "office.conf"), "w").write("\n".join(lines) + "\n")

    @staticmethod
    def secret(path, text):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, (text + "\n").encode())
        os.close(fd)

    def start_recorder(self):
        argv = [self.h.office, os.path.join(self.office_dir, "office.conf")]
        if self.broker.netns:
            argv = ["ip", "netns", "exec", self.broker.netns] + argv
        if self.recorder is None:
            self.recorder = Proc("office", argv, self.logs)
            return
        self.recorder.start()

    def rows(self):
        """[(station, log, pos, line)] the database holds now."""
        q = "SELECT station, log, pos, line FROM readings"
        if self.db == "sqlite":
            path = os.path.join(self.db_dir, "office.sqlite")
            if not os.path.exists(path):
                return []
            try:
                c = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
                try:
                    return [(s, lg, int(p), ln) for s, lg, p, ln in c.execute(q)]
                finally:
                    c.close()
            except sqlite3.OperationalError:
                return None
        try:
            out = self.pg.sql(q, db="ventholm")
        except subprocess.CalledProcessError:
            return None
        rows = []
        for r in out.splitlines():
            s, lg, p, ln = r.split("\t", 3)
            rows.append((s, lg, int(p), ln))
        return rows

    # --- the stations
    def add_station(self, st, backlog=BACKLOG):
        d = os.path.join(self.work, st)
        os.makedirs(d)
        shutil.copy(os.path.join(self.broker.dir, "ca.crt"), d)
        self.secret(os.path.join(d, "uplink.password"), self.broker.passwords[st])
        open(os.path.join(d, "uplink.conf"), "w").write(
            f"[uplink]\nstation = {st}\nhost = {self.broker.host()}\nport = {self.broker.port}\nca = ca.crt\n"
            f"user = {st}\npassword_file = uplink.password\nkeepalive = {self.keepalive}\n")
        w = LogWriter(os.path.join(d, "log.txt"), len(self.writers))
        w.append(backlog)
        self.writers[st] = w
        return d

    def start_all(self, backlog=BACKLOG):
        """Every station with its backlog, the recorder, then each station's uplink and its
        live lines."""
        for st in STATIONS:
            self.add_station(st, backlog)
        self.start_recorder()
        for st in STATIONS:
            self.start_uplink(st)
            self.writers[st].live(LIVE_PER_S)

    def start_uplink(self, st):
        if st in self.uplinks:
            self.uplinks[st].start()
        else:
            self.uplinks[st] = Proc("uplink-" + st, [self.h.uplink, "--follow", os.path.join(self.work, st)],
                                    self.logs)

    def expected(self):
        return {(st, pos, line) for st, w in self.writers.items() for pos, line in log_lines(w.path)}

    def wait_stored(self, extra=set(), timeout=SETTLE_S):
        """Waits until the database holds every expected line; the expected set."""
        want = self.expected() | extra
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            rows = self.rows()
            if rows is not None and want <= {(s, p, ln) for s, _, p, ln in rows}:
                break
            time.sleep(0.5)
        return want

    def judge(self, what, t0, want=None, extra=set()):
        """Stops the writers, waits for the database, stops the programs and checks the
        rows: every expected line once, nothing else. The recorder's closing counts."""
        for w in self.writers.values():
            w.halt()
        want = want or self.wait_stored(extra)
        codes = {st: u.stop() for st, u in self.uplinks.items()}
        rc = self.recorder.stop() if self.recorder else None
        rows = self.rows() or []
        seen = {}
        for s, _, p, ln in rows:
            seen[(s, p, ln)] = seen.get((s, p, ln), 0) + 1
        keys = {}
        for s, lg, p, _ in rows:
            keys.setdefault((s, p), set()).add(lg)
        lost = want - set(seen)
        doubled = sum(n - 1 for n in seen.values() if n > 1) + sum(len(v) - 1 for v in keys.values() if len(v) > 1)
        stranger = set(seen) - want
        ok = not lost and not doubled and not stranger
        self.h.check(ok, f"{what}: lines {len(want)}, stored {len(seen)}, lost {len(lost)}, doubled {doubled}, "
                         f"not in any log {len(stranger)}, {time.monotonic() - t0:.1f} s"
                     + (f"; first lost {sorted(lost)[:2]}" if lost else "")
                     + (f"; first stranger {sorted(stranger)[:2]}" if stranger else ""))
        bad = {st: c for st, c in codes.items() if c != 0}
        self.h.check(not bad and rc == 0, f"{what}: the uplinks and the recorder end with 0 on SIGTERM "
                     f"(uplinks {codes}, recorder {rc})")
        return self.summary()

    def summary(self):
        """The recorder's closing counts: stored, already held, refused, no reading."""
        if not self.recorder:
            return None
        m = self.recorder.grep(r"^office: stored \d+ readings")
        if not m:
            return None
        nums = re.findall(r"\d+", m[-1][1])
        return tuple(int(n) for n in nums[:4])

    def close(self):
        for w in self.writers.values():
            w.halt()
        for p in list(self.uplinks.values()) + [self.recorder, self.broker.proc]:
            if p:
                p.stop(5)
        if self.pg:
            self.pg.stop()


class Harness:
    def __init__(self, args):
        self.args = args
        self.passed = self.failed = self.skipped = 0
        self.uplink = os.path.join(args.build, "tools/uplink/ventholm-uplink")
        self.office = os.path.join(args.build, "tools/office/ventholm-office")
        self.rng = random.Random(args.seed)

    def check(self, ok, what):
        print(f"{'PASS' if ok else 'FAIL'} {what}", flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1

    def skip(self, name, why):
        print(f"SKIP {name}: {why}", flush=True)
        self.skipped += 1

    # --- the scenarios
    def plain(self, o):
        t0 = time.monotonic()
        o.start_all()
        time.sleep(self.args.live_seconds)
        counts = o.judge(f"{o.name}: 3 stations, {BACKLOG} lines of backlog each and {LIVE_PER_S} lines/s live",
                         t0)
        total = sum(len(log_lines(w.path)) for w in o.writers.values())
        self.check(counts is not None and counts[0] == total and counts[2] == 0,
                   f"{o.name}: the recorder's closing count says {total} stored, none refused ({counts})")

    def retained(self, o):
        """Each station's retained status and backlog, as the office login reads them."""
        got = {}
        for _ in range(3):
            out = subprocess.run(o.broker.client("mosquitto_sub", "office", o.broker.passwords["office"],
                                                 "-t", "ventholm/+/status", "-t", "ventholm/+/backlog", "-v",
                                                 "-W", "3", "-C", str(2 * len(o.writers))),
                                 capture_output=True, text=True).stdout
            got.update(line.split(" ", 1) for line in out.splitlines() if " " in line)
            if len(got) >= 2 * len(o.writers):
                break
        return got

    def s_plain_status(self, o):
        """The plain run, then what the broker retains for each station while they run."""
        t0 = time.monotonic()
        o.start_all()
        time.sleep(self.args.live_seconds)
        for w in o.writers.values():
            w.halt()
        want = o.wait_stored()
        time.sleep(2)
        got = self.retained(o)
        ok = all(got.get(f"ventholm/{st}/status") == "online" and got.get(f"ventholm/{st}/backlog") == "0"
                 for st in STATIONS)
        self.check(ok, f"{o.name}: every station's retained status is online and its backlog 0 once all is "
                       f"stored ({got})")
        o.judge(f"{o.name}: 3 stations, {BACKLOG} lines of backlog each and {LIVE_PER_S} lines/s live", t0, want)
        counts = o.summary()
        self.check(counts is not None and counts[0] == len(want) and counts[2] == 0,
                   f"{o.name}: the recorder's closing count says {len(want)} stored, none refused ({counts})")

    def s_office_late(self, o):
        """Stations that send before the office has ever connected: the broker has no one
        to give their lines to, acknowledges them all the same, and only the office's
        receipts tell the uplinks to send them again."""
        t0 = time.monotonic()
        for st in STATIONS:
            o.add_station(st)
            o.start_uplink(st)
            o.writers[st].live(LIVE_PER_S)
        time.sleep(3)
        o.start_recorder()
        time.sleep(self.args.live_seconds)
        o.judge(f"{o.name}: 3 stations sending for 3 s before the office first connects", t0)

    def s_broker_kill(self, o):
        t0 = time.monotonic()
        o.start_all(backlog=BIG_BACKLOG)
        kills = 10 if self.args.full else 4
        for _ in range(kills):
            time.sleep(self.rng.uniform(0.3, 3.0))
            o.broker.proc.kill9()
            time.sleep(self.rng.uniform(0.2, 2.0))
            o.broker.start(o.logs)
        time.sleep(2)
        o.judge(f"{o.name}: {BIG_BACKLOG} lines of backlog each, the broker killed -9 and restarted {kills} times",
                t0)

    def s_uplink_kill(self, o):
        t0 = time.monotonic()
        o.start_all()
        kills = 50 if self.args.full else 15
        for _ in range(kills):
            time.sleep(self.rng.uniform(0.05, 1.0))
            st = self.rng.choice(STATIONS)
            o.uplinks[st].kill9()
            o.start_uplink(st)
        time.sleep(2)
        o.judge(f"{o.name}: an uplink killed -9 at {kills} random moments, restarted each time", t0)

    def s_recorder_kill(self, o):
        t0 = time.monotonic()
        o.start_all(backlog=BIG_BACKLOG)
        kills = 20 if self.args.full else 6
        for _ in range(kills):
            time.sleep(self.rng.uniform(0.1, 1.5))
            o.recorder.kill9()
            o.start_recorder()
        time.sleep(2)
        o.judge(f"{o.name}: {BIG_BACKLOG} lines of backlog each, the recorder killed -9 at {kills} random moments, "
                "restarted each time", t0)

    def s_blackhole(self, o):
        t0 = time.monotonic()
        o.start_all()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not all(u.grep(r"^uplink: connected") for u in o.uplinks.values()):
            time.sleep(0.2)
        time.sleep(2)
        hole = self.args.blackhole_seconds or 3 * o.keepalive
        cut = time.monotonic()
        blackhole(True)
        time.sleep(hole)
        blackhole(False)
        back = time.monotonic()
        limit = 1.5 * o.keepalive
        for st, u in o.uplinks.items():
            down = u.grep(r"^uplink: the link is down", since=cut)
            late = down[0][0] - cut if down else None
            self.check(late is not None and late <= limit,
                       f"{o.name}: {st}'s uplink says the link is down "
                       + (f"{late:.1f} s after the cut" if late is not None else f"not at all in {hole} s")
                       + f" (keepalive {o.keepalive} s, limit {limit:.1f} s)")
        time.sleep(1)
        o.judge(f"{o.name}: the link dropped every packet for {hole} s, then came back", t0)
        print(f"  (everything was stored {time.monotonic() - back:.1f} s after the link came back, "
              "the judging included)")

    def s_disk_full(self, o):
        t0 = time.monotonic()
        o.start_all()
        time.sleep(3)
        filler = os.path.join(o.db_dir, "filler")
        fill_up(filler)
        full = time.monotonic()
        time.sleep(self.args.live_seconds)
        said = o.recorder.grep(r"could not", since=full)
        self.check(bool(said), f"{o.name}: the recorder says it could not store while the disk is full"
                   + (f" ({said[0][1]})" if said else f" (its last lines: {[s for _, s in o.recorder.lines[-3:]]})"))
        os.unlink(filler)
        o.judge(f"{o.name}: the database's disk full for {self.args.live_seconds} s, then freed", t0)

    def s_bad_input(self, o):
        t0 = time.monotonic()
        o.add_station("site-a", backlog=50)
        o.start_recorder()
        o.start_uplink("site-a")
        b = o.broker
        pw = b.passwords
        ident = os.urandom(16).hex()
        gen = LogWriter(os.devnull, 99)

        def payload(station, lines, start=0, step=None):
            """A message as an uplink sends it: the header names the stretch of the log
            its lines come from."""
            body, pos, ends = [], start, []
            for ln in lines:
                body.append(b"%d " % pos + ln)
                ends.append((pos, pos + len(ln)))
                pos += step if step is not None else len(ln)
            head = f"ventholm-log 1 {station} {ident} ISO {min(a for a, _ in ends)} {max(b for _, b in ends)}\n"
            return head.encode() + b"".join(body)

        def pub(user, password, topic, data, **kw):
            path = os.path.join(o.work, "payload")
            open(path, "wb").write(data)
            return subprocess.run(b.client("mosquitto_pub", user, password, "-q", "1", "-t", topic, "-f", path,
                                           **kw), capture_output=True, text=True, timeout=20)

        # A password others can read: the uplink refuses to start, and says how to fix it.
        loose = o.add_station("site-y", backlog=3)
        os.chmod(os.path.join(loose, "uplink.password"), 0o644)
        r = subprocess.run([self.uplink, loose], capture_output=True, text=True, timeout=20)
        self.check(r.returncode == 3 and "chmod 600" in r.stderr,
                   f"{o.name}: the uplink refuses a password file others can read (exit {r.returncode}: "
                   f"{r.stderr.strip()[:160]})")
        del o.writers["site-y"]
        # Logins the broker must refuse: none of them reaches the recorder.
        sample = payload("site-x", [gen.line() for _ in range(3)])
        for what, user, password, kw in (("anonymous", None, None, {}),
                                         ("a wrong password", "site-x", "not-" + pw["site-x"], {}),
                                         ("plain TCP to the TLS port", "site-x", pw["site-x"],
                                          {"tls": False, "host": "127.0.0.1"})):
            r = pub(user, password, "ventholm/site-x/log", sample, **kw)
            self.check(r.returncode != 0, f"{o.name}: the broker refuses {what} (mosquitto_pub exit {r.returncode}: "
                       f"{(r.stderr.strip().splitlines() or [''])[-1]})")
        # A station writing another's topic: the ACL drops it unseen.
        foreign = [gen.line() for _ in range(3)]
        r = pub("site-x", pw["site-x"], "ventholm/site-a/log", payload("site-a", foreign, start=10 ** 9))
        # Payloads the recorder must refuse, each counted once.
        good = [gen.line() for _ in range(5)]
        big = gen.line()
        bad = {"malformed": b"hello, office\n",
               "truncated": payload("site-x", good)[:40],
               "oversized": payload("site-x", [big] * (MAX_PAYLOAD // len(big) + 10)),
               "wrongly keyed": payload("site-a", good),
               "falling offsets": payload("site-x", good, start=500, step=-10)}
        for what, data in bad.items():
            r = pub("site-x", pw["site-x"], "ventholm/site-x/log", data)
            if r.returncode != 0:
                self.check(False, f"{o.name}: publishing the {what} payload failed: {r.stderr.strip()}")
        # The same good payload twice: its lines stored once.
        replay = payload("site-x", good, start=1000)
        for _ in range(2):
            pub("site-x", pw["site-x"], "ventholm/site-x/log", replay)
        extra, pos = set(), 1000
        for ln in good:
            extra.add(("site-x", pos, ln.rstrip(b"\r\n").decode()))
            pos += len(ln)
        time.sleep(2)
        counts = o.judge(f"{o.name}: bad input beside a station's own lines", t0, extra=extra)
        stolen = [r for r in (o.rows() or []) if r[2] >= 10 ** 9]
        self.check(not stolen, f"{o.name}: the ACL kept site-x's lines off site-a's topic ({len(stolen)} stored)")
        refused = o.recorder.grep(r"^office: refused a message on ")
        self.check(counts is not None and counts[2] == len(bad),
                   f"{o.name}: the recorder refused {len(bad)} payloads ({', '.join(bad)}): its count says "
                   f"{counts[2] if counts else None}, {len(refused)} lines say why")
        self.check(counts is not None and counts[1] >= len(good),
                   f"{o.name}: the replayed payload's {len(good)} lines are counted as already held "
                   f"({counts[1] if counts else None})")

    def s_postgresql(self, o):
        self.plain(o)

    def run(self):
        t0 = time.time()
        root = os.geteuid() == 0
        table = [
            # name, needs root for, how the office is set up, the run
            ("plain", None, {}, self.s_plain_status),
            ("office-late", None, {}, self.s_office_late),
            ("broker-kill", None, {}, self.s_broker_kill),
            ("uplink-kill", None, {}, self.s_uplink_kill),
            ("recorder-kill", None, {}, self.s_recorder_kill),
            ("blackhole", "a network namespace and its link", {"netns": True}, self.s_blackhole),
            ("disk-full", "a small tmpfs for the database", {"tmpfs": True}, self.s_disk_full),
            ("bad-input", None, {}, self.s_bad_input),
            ("postgresql", None, {"db": "postgresql"}, self.s_postgresql),
        ]
        only = set(self.args.only.split(",")) if self.args.only else None
        missing = [p for p in (self.uplink, self.office) if not os.access(p, os.X_OK)]
        if missing:
            self.check(False, f"the programs are built: missing {', '.join(missing)}")
        for name, root_for, setup, fn in table:
            if missing or (only and name not in only):
                continue
            if root_for and not root:
                self.skip(name, f"needs root for {root_for}")
                continue
            print(f"== {name}", flush=True)
            o, mount = None, None
            try:
                kw = {}
                if setup.get("netns"):
                    netns_up()
                    kw["netns"] = True
                if setup.get("tmpfs"):
                    mount = os.path.join(self.work, name + "-db")
                    os.makedirs(mount)
                    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount], check=True)
                    kw["db_dir"] = mount
                if "db" in setup:
                    kw["db"] = setup["db"]
                o = Office(self, name, **kw)
                fn(o)
            except Skip as e:
                self.skip(name, str(e))
            except Exception as e:  # a scenario that broke counts as a failure, the rest go on
                self.check(False, f"{name}: {type(e).__name__}: {e}")
            finally:
                if o:
                    o.close()
                    self.tail(o)
                if setup.get("netns"):
                    netns_down()
                if mount:
                    subprocess.run(["umount", mount])
        print(f"office: {time.time() - t0:.0f} s")
        print(f"office: {self.passed} passed, {self.failed} failed, {self.skipped} skipped")
        return self.failed == 0

    def tail(self, o):
        """The programs' last words, where a check of this scenario failed."""
        if not self.failed_since(o):
            return
        for f in sorted(os.listdir(o.logs)):
            lines = open(os.path.join(o.logs, f), errors="replace").read().splitlines()
            print(f"--- {o.name}: {f} (last {min(12, len(lines))} of {len(lines)} lines)")
            for ln in lines[-12:]:
                print("    " + ln)

    def failed_since(self, o):
        n = getattr(self, "_failed_seen", 0)
        self._failed_seen = self.failed
        return self.failed > n


def sh(*argv, check=True):
    return subprocess.run(argv, check=check, capture_output=True, text=True)


def netns_up(ns=NS, dev="vtoff", host=NS_HOST, peer=NS_BROKER):
    """A network namespace joined to this one by a veth pair: host's address here, peer's
    there."""
    netns_down(ns, dev)
    sh("ip", "netns", "add", ns)
    sh("ip", "link", "add", dev + "0", "type", "veth", "peer", "name", dev + "1")
    sh("ip", "link", "set", dev + "1", "netns", ns)
    sh("ip", "addr", "add", host + "/24", "dev", dev + "0")
    sh("ip", "link", "set", dev + "0", "up")
    sh("ip", "netns", "exec", ns, "ip", "addr", "add", peer + "/24", "dev", dev + "1")
    sh("ip", "netns", "exec", ns, "ip", "link", "set", dev + "1", "up")
    sh("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")


def netns_down(ns=NS, dev="vtoff"):
    sh("ip", "link", "del", dev + "0", check=False)
    sh("ip", "netns", "del", ns, check=False)


def blackhole(on):
    """Every packet either way dropped silently (a queue that holds none), or let through:
    the sockets stay open and hear nothing, as over a dead radio link."""
    for prefix in ([], ["ip", "netns", "exec", NS]):
        dev = "vtoff1" if prefix else "vtoff0"
        if on:
            sh(*prefix, "tc", "qdisc", "add", "dev", dev, "root", "pfifo", "limit", "0")
        else:
            sh(*prefix, "tc", "qdisc", "del", "dev", dev, "root")


def fill_up(path):
    """Fills the file system under path to its last byte."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    block = b"\0" * 65536
    try:
        while True:
            try:
                os.write(fd, block)
            except OSError:
                if len(block) == 1:
                    break
                block = block[: len(block) // 2]
    finally:
        os.close(fd)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.environ.get("VENTHOLM_BUILD_DIR", os.path.join(ROOT, "build")))
    p.add_argument("--only", help="scenarios to run, e.g. plain,bad-input (all by default)")
    p.add_argument("--full", action="store_true", help="the full fault counts (50 uplink kills) instead of CI's")
    p.add_argument("--blackhole-seconds", type=float, default=0,
                   help="how long the link drops everything (default 3 x keepalive; 600 for the real 10 minutes)")
    p.add_argument("--live-seconds", type=float, default=8, help="how long live lines are appended")
    p.add_argument("--seed", type=int, default=int(time.time()))
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = p.parse_args()
    print(f"office: seed {args.seed}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    h = Harness(args)
    h.work = tempfile.mkdtemp(prefix="ventholm-office-")
    # The broker runs as its own user when started by root, and must reach its folder.
    os.chmod(h.work, 0o755)
    ok = False
    try:
        ok = h.run()
    finally:
        if ok and not args.keep:
            shutil.rmtree(h.work, ignore_errors=True)
        else:
            print(f"(kept in {h.work})")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
