#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office uplink's figures, with the office harness's broker, recorder and station logs
(tests/office/harness.py): real mosquitto, real uplinks and recorder, on loopback.

  live      one station appending 1 and then 10 lines a second: from a line's append to
            log.txt (the station appends at the sentence's carriage return) to its row
            committed, as the row's arrival stamp says; p50 and p99
  backlog   72 hours of log at a line a second (259,200 lines) drained through a link of
            1 Mbit/s each way with 200 ms round trip, while a line a second goes on live:
            the drain time against the time the log's bytes need at that rate, and the
            live lines' p99. This kernel has no netem, so the link is a shaping proxy on
            loopback (one queue per direction, paced at the rate, each chunk held 100 ms)
  scale     100 stations at a line a second each into one broker and one recorder, on
            SQLite and on PostgreSQL: p99, and the recorder's and the broker's CPU
  long      10 stations with 72 hours of backlog each, each over such a link, while the
            links are cut every few minutes: rows stored, lost and doubled, and the time

Not a test: each takes real minutes. Usage: bench/office.py [--build DIR] WHAT...
"""
import argparse
import collections
import datetime
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests/office"))
import harness  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


class TimedWriter(harness.LogWriter):
    """The harness's station log, noting when each line reached the file."""

    def __init__(self, path, seed):
        super().__init__(path, seed)
        self.appended = {}  # pos -> time.time() after the line's fsync

    def append(self, count):
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            if count > 1:  # a backlog: old lines, written at once
                os.write(fd, b"".join(self.line() for _ in range(count)))
                os.fsync(fd)
                return
            for _ in range(count):
                pos = os.fstat(fd).st_size
                os.write(fd, self.line())
                os.fsync(fd)
                self.appended[pos] = time.time()
        finally:
            os.close(fd)


class Shaper:
    """A TCP proxy standing for a slow link: each direction one queue, paced at rate bits/s,
    every chunk held delay seconds. cut() closes every connection, as a link that drops."""

    def __init__(self, target_port, rate, delay):
        self.target, self.rate, self.delay = target_port, rate, delay
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.conns = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            a, _ = self.server.accept()
            b = socket.create_connection(("127.0.0.1", self.target))
            with self.lock:
                self.conns += [a, b]
            for src, dst in ((a, b), (b, a)):
                q = collections.deque()
                ev = threading.Event()
                threading.Thread(target=self._read, args=(src, q, ev), daemon=True).start()
                threading.Thread(target=self._send, args=(dst, q, ev), daemon=True).start()

    def _read(self, src, q, ev):
        try:
            while True:
                data = src.recv(16384)
                if not data:
                    break
                q.append((time.monotonic() + self.delay, data))
                ev.set()
        except OSError:
            pass
        q.append((0, None))
        ev.set()

    def _send(self, dst, q, ev):
        free_at = time.monotonic()
        try:
            while True:
                while not q:
                    ev.wait(1)
                    ev.clear()
                due, data = q.popleft()
                if data is None:
                    break
                now = time.monotonic()
                start = max(due, free_at)
                if start > now:
                    time.sleep(start - now)
                dst.sendall(data)
                free_at = max(now, start) + len(data) * 8 / self.rate
        except OSError:
            pass
        for s in (dst,):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            conns, self.conns = self.conns, []
        for s in conns:
            try:
                s.shutdown(socket.SHUT_RDWR)
                s.close()
            except OSError:
                pass


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="ventholm-office-bench-")
        os.chmod(self.work, 0o755)  # mosquitto, run as root, drops to its own user
        self.h = harness.Harness(argparse.Namespace(build=args.build, seed=1, full=False, live_seconds=0,
                                                    only=None, blackhole_seconds=None))
        self.h.work = self.work
        self.n = 0

    def office(self, db="sqlite", stations=(), keepalive=30):
        """A broker with a login for each station named (mosquitto reads its logins when
        it starts), and the recorder's settings."""
        self.n += 1
        harness.STATIONS = tuple(stations)
        o = harness.Office(self.h, f"run{self.n}", db=db, keepalive=keepalive)
        return o

    def station(self, o, name, backlog, via_port=None):
        d = o.add_station(name, backlog=0)
        w = TimedWriter(os.path.join(d, "log.txt"), len(o.writers))
        o.writers[name] = w
        if backlog:
            w.append(backlog)
        if via_port:
            conf = os.path.join(d, "uplink.conf")
            text = open(conf).read().replace(f"port = {o.broker.port}", f"port = {via_port}")
            open(conf, "w").write(text)
        return w

    def arrivals(self, o, station):
        path = os.path.join(o.db_dir, "office.sqlite")
        q = f"SELECT pos, arrived FROM readings WHERE station = '{station}'"
        if o.db == "sqlite":
            import sqlite3
            c = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
            rows = list(c.execute(q))
            c.close()
        else:
            rows = [r.split("\t") for r in o.pg.sql(q, db="ventholm").splitlines()]
        return {int(p): datetime.datetime.fromisoformat(a.replace("Z", "+00:00")).timestamp() for p, a in rows}

    def delays(self, o, station, w, since=0.0):
        got = self.arrivals(o, station)
        return [got[p] - t for p, t in w.appended.items() if t >= since and p in got]

    def live(self):
        for rate in (1, 10):
            o = self.office(stations=("site-a",))
            try:
                w = self.station(o, "site-a", 0)
                o.start_recorder()
                o.start_uplink("site-a")
                time.sleep(3)
                w.live(rate)
                time.sleep(self.args.seconds)
                w.halt()
                time.sleep(3)
                d = self.delays(o, "site-a", w)
                print(f"live {rate}/s: {len(d)} of {len(w.appended)} lines, p50 {quantile(d, .5) * 1000:.0f} ms, "
                      f"p99 {quantile(d, .99) * 1000:.0f} ms, max {max(d) * 1000:.0f} ms", flush=True)
            finally:
                o.close()

    def backlog(self):
        o = self.office(stations=("site-a",))
        try:
            shaper = Shaper(o.broker.port, 1_000_000, 0.1)
            w = self.station(o, "site-a", self.args.lines, via_port=shaper.port)
            size = os.path.getsize(w.path)
            o.start_recorder()
            t0 = time.time()
            o.start_uplink("site-a")
            # Live lines are those that arrive once the uplink is sending: what the log held
            # before is the backlog.
            while not o.uplinks["site-a"].grep(r"^uplink: connected"):
                time.sleep(0.05)
            live_from = time.time()
            w.live(1)
            while True:
                time.sleep(2)
                got = self.arrivals(o, "site-a")
                if len(got) >= self.args.lines:
                    break
            drained = time.time() - t0
            time.sleep(5)
            w.halt()
            d = self.delays(o, "site-a", w, since=live_from)
            need = size * 8 / 1_000_000
            print(f"backlog: {self.args.lines} lines ({size} bytes) drained in {drained:.0f} s; the bytes alone "
                  f"need {need:.0f} s at 1 Mbit/s ({drained / need:.2f}x); {len(d)} live lines meanwhile: "
                  f"p50 {quantile(d, .5):.2f} s, p99 {quantile(d, .99):.2f} s, max {max(d):.2f} s", flush=True)
        finally:
            o.close()

    def scale(self):
        for db in ("sqlite", "postgresql"):
            names = [f"s{i:03d}" for i in range(self.args.stations)]
            o = self.office(db=db, stations=names)
            try:
                writers = {st: self.station(o, st, 10) for st in names}
                o.start_recorder()
                for st in writers:
                    o.start_uplink(st)
                time.sleep(10)
                for w in writers.values():
                    w.live(1)
                time.sleep(5)
                pids = {"recorder": o.recorder.p.pid, "broker": o.broker.proc.p.pid}
                before = {k: cpu_seconds(p) for k, p in pids.items()}
                t = time.monotonic()
                time.sleep(self.args.seconds)
                cpu = {k: (cpu_seconds(p) - before[k]) / (time.monotonic() - t) for k, p in pids.items()}
                for w in writers.values():
                    w.halt()
                time.sleep(5)
                d = [x for st, w in writers.items() for x in self.delays(o, st, w, since=1)]
                print(f"scale {db}: {len(writers)} stations at 1 line/s, {len(d)} live lines: p50 "
                      f"{quantile(d, .5) * 1000:.0f} ms, p99 {quantile(d, .99) * 1000:.0f} ms; CPU: recorder "
                      f"{cpu['recorder'] * 100:.1f}% of a core, broker {cpu['broker'] * 100:.1f}%", flush=True)
            finally:
                o.close()

    def long(self):
        names = [f"l{i:02d}" for i in range(self.args.long_stations)]
        o = self.office(stations=names)
        try:
            shaper = Shaper(o.broker.port, 1_000_000, 0.1)
            for st in names:
                self.station(o, st, self.args.lines, via_port=shaper.port)
            want = o.expected()
            o.start_recorder()
            t0 = time.time()
            for st in o.writers:
                o.start_uplink(st)
            cuts = 0
            while True:
                time.sleep(self.args.cut_every)
                rows = o.rows() or []
                if {(s, p, ln) for s, _, p, ln in rows} >= want:
                    break
                shaper.cut()
                cuts += 1
            took = time.time() - t0
            rows = o.rows() or []
            seen = collections.Counter((s, p, ln) for s, _, p, ln in rows)
            print(f"long: {len(o.writers)} stations x {self.args.lines} lines: {len(want)} lines, stored "
                  f"{len(set(seen) & want)}, lost {len(want - set(seen))}, doubled "
                  f"{sum(n - 1 for n in seen.values())}, in {took:.0f} s with the link cut {cuts} times", flush=True)
        finally:
            o.close()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", nargs="+", choices=("live", "backlog", "scale", "long"))
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--seconds", type=float, default=60, help="live and scale: how long each runs")
    p.add_argument("--lines", type=int, default=259200, help="backlog and long: a station's backlog")
    p.add_argument("--stations", type=int, default=100)
    p.add_argument("--long-stations", type=int, default=10)
    p.add_argument("--cut-every", type=float, default=180)
    args = p.parse_args()
    b = Bench(args)
    for what in args.what:
        getattr(b, what)()


if __name__ == "__main__":
    main()
