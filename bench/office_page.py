#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office page's figures, in headless Chromium against the recorder's page, with the
office harness's broker and recorder (tests/office/harness.py) on loopback.

  100 stations at a reading a second each, each its own MQTT client (paho, in this
  process: its own login, TLS, Last Will and retained "online", and a message a second
  on its log topic as an uplink sends it), into one broker and one recorder on SQLite:

  latency   from a reading's row stored (its arrival stamp) to its stamp shown in its
            station's row on the page, noted in the page by a MutationObserver, p50 and
            p99 over --latency-seconds (target p99 <= 1 s)
  memory    on another page, left alone (no script of the bench's runs in it), one
            station's day open: its JavaScript heap after a garbage collection, its DOM
            nodes and listeners, Chromium's own figures (DevTools Performance.getMetrics),
            each minute of --minutes; flat or not once the first minutes have warmed it up
  cpu       the recorder's CPU (from /proc/PID/stat) with no page, one page and ten
            pages open

Not a test: it takes real minutes (--minutes 60 for the hour). Usage:
bench/office_page.py [--build DIR] [--minutes N] [--latency-seconds S] [--stations N]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sqlite3
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing left in the tree by the imports below
sys.path.insert(0, os.path.join(ROOT, "tests/office"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import browser  # noqa: E402
import harness  # noqa: E402
from office import cpu_seconds, quantile  # noqa: E402


class Stations:
    """Stations as MQTT clients: each publishes one log line a second, as its uplink
    would, spread over the second so they do not all come at once."""

    def __init__(self, o, names):
        try:
            import paho.mqtt.client as mqtt
        except ImportError:
            sys.exit("bench/office_page.py needs Debian's python3-paho-mqtt: apt-get install python3-paho-mqtt")
        self.o, self.names = o, names
        self.stop_ev = threading.Event()
        self.clients = {}
        self.lines = {st: harness.LogWriter(os.devnull, i) for i, st in enumerate(names)}
        self.pos = dict.fromkeys(names, 0)
        self.ident = {st: os.urandom(16).hex() for st in names}
        self.failed = 0
        for st in names:
            c = mqtt.Client(client_id=f"bench-{st}", clean_session=True)
            c.username_pw_set(st, o.broker.passwords[st])
            c.tls_set(ca_certs=os.path.join(o.broker.dir, "ca.crt"))
            c.will_set(f"ventholm/{st}/status", "offline", qos=1, retain=True)
            c.connect("localhost", o.broker.port, keepalive=30)
            c.loop_start()
            c.publish(f"ventholm/{st}/status", "online", qos=1, retain=True)
            c.publish(f"ventholm/{st}/backlog", "0", qos=1, retain=True)
            self.clients[st] = c
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        t = time.monotonic()
        n = len(self.names)
        while not self.stop_ev.is_set():
            for i, st in enumerate(self.names):
                due = t + i / n
                if self.stop_ev.wait(max(0.0, due - time.monotonic())):
                    return
                line = self.lines[st].line()
                pos = self.pos[st]
                self.pos[st] += len(line)
                head = f"ventholm-log 1 {st} {self.ident[st]} ISO {pos} {pos + len(line)}\n".encode()
                if self.clients[st].publish(f"ventholm/{st}/log", head + b"%d " % pos + line, qos=1).rc != 0:
                    self.failed += 1
            t += 1

    def close(self):
        self.stop_ev.set()
        self.thread.join()
        for c in self.clients.values():
            c.disconnect()
            c.loop_stop()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--minutes", type=int, default=5, help="how long the page's memory is followed (60 for the hour)")
    p.add_argument("--latency-seconds", type=float, default=120, help="how long stored-to-shown is measured")
    p.add_argument("--stations", type=int, default=100)
    p.add_argument("--cpu-seconds", type=float, default=60, help="each CPU measurement's length")
    p.add_argument("--keep", action="store_true", help="keep the work folder (the database, the programs' logs)")
    args = p.parse_args()
    webdriver = browser.load_selenium()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="ventholm-office-page-")
    os.chmod(work, 0o755)  # mosquitto, run as root, drops to its own user
    h = harness.Harness(argparse.Namespace(build=os.path.abspath(args.build), seed=1, full=False, live_seconds=0,
                                           only=None, blackhole_seconds=None))
    h.work = work
    names = [f"s{i:03d}" for i in range(args.stations)]
    harness.STATIONS = tuple(names)
    o = harness.Office(h, "page", keepalive=30)
    port = harness.free_port()
    with open(os.path.join(o.office_dir, "office.conf"), "a") as f:
        f.write(f"\n[web]\nlisten = 127.0.0.1\nport = {port}\n")
    base = f"http://127.0.0.1:{port}"
    stations = driver = None
    try:
        o.start_recorder()
        deadline = time.monotonic() + 10
        while not o.recorder.grep(r"^office: the page is at "):
            if time.monotonic() > deadline or not o.recorder.alive():
                sys.exit(f"the recorder did not open its page: {[s for _, s in o.recorder.lines[-4:]]}")
            time.sleep(0.1)
        pid = o.recorder.p.pid
        stations = Stations(o, names)
        time.sleep(5)

        def cpu(seconds):
            c0, t0 = cpu_seconds(pid), time.monotonic()
            time.sleep(seconds)
            return (cpu_seconds(pid) - c0) / (time.monotonic() - t0) * 100

        print(f"office page: {len(names)} stations at a reading a second, one MQTT client each (paho); "
              f"the recorder on SQLite; {args.minutes:g} minutes", flush=True)
        cpu_none = cpu(args.cpu_seconds)
        print(f"  recorder CPU, no page: {cpu_none:.1f}% of a core", flush=True)

        def open_page(path):
            d = browser.local_driver(webdriver, o.logs)
            d.get(base + path)
            deadline = time.monotonic() + 20
            while d.execute_script("return document.querySelectorAll(arguments[0]).length",
                                   browser.ROW) < len(names) and time.monotonic() < deadline:
                time.sleep(0.2)
            return d

        # Latency on a page of its own: the notes taken from a page through WebDriver
        # swell its heap by themselves (about 0.3 MB a minute at 100 readings a second),
        # so the page whose memory is measured is left alone.
        driver = open_page("/")
        driver.execute_script(browser.WATCH_JS, browser.CELLS)
        seen = []
        t_start = time.time() * 1000
        c0, m0 = cpu_seconds(pid), time.monotonic()
        end = time.monotonic() + args.latency_seconds
        while time.monotonic() < end:
            time.sleep(min(10, max(0.1, end - time.monotonic())))
            seen += driver.execute_script("return window.__seen.splice(0)")
        t_end = time.time() * 1000
        cpu_one = (cpu_seconds(pid) - c0) / (time.monotonic() - m0) * 100
        time.sleep(2)
        seen += driver.execute_script("return window.__seen.splice(0)")
        driver.quit()
        driver = None
        c = sqlite3.connect(f"file:{os.path.join(o.db_dir, 'office.sqlite')}?mode=ro", uri=True, timeout=10)
        rows = [(st, stamp, browser.ms(a))
                for st, stamp, a in c.execute("SELECT station, stamp, arrived FROM readings")]
        c.close()
        rows = [r for r in rows if t_start + 500 <= r[2] <= t_end - 2000]
        d, missing = browser.delays(rows, seen)
        print(f"  stored -> shown over {args.latency_seconds:g} s: p50 {quantile(d, .5):.0f} ms, "
              f"p99 {quantile(d, .99):.0f} ms; recorder CPU, one page: {cpu_one:.1f}% of a core", flush=True)

        # Memory: one station's day open (its charts drawn as readings come), as someone
        # would leave the page on a wall screen.
        driver = open_page(f"/#station={names[0]}")
        driver.execute_cdp_cmd("Performance.enable", {})
        memory = []
        for minute in range(1, int(args.minutes) + 1):
            time.sleep(60)
            driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
            m = {x["name"]: x["value"] for x in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
            memory.append((minute, m["JSHeapUsedSize"], int(m["Nodes"]), int(m["JSEventListeners"])))
            print(f"  minute {minute}: heap {m['JSHeapUsedSize'] / 1e6:.2f} MB, {int(m['Nodes'])} DOM nodes",
                  flush=True)

        for _ in range(9):
            driver.switch_to.new_window("tab")
            driver.get(base + "/")
        time.sleep(5)
        cpu_ten = cpu(args.cpu_seconds)
        # Each page holds its own WebSocket: the ten are counted on the recorder's side.
        sockets = len(subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"],
                                     capture_output=True, text=True).stdout.splitlines())

        print()
        print(f"{'stored -> shown':<28}{'readings':>10}{'p50 ms':>9}{'p99 ms':>9}{'max ms':>9}  target p99 <= 1000 ms")
        print(f"{'':<28}{len(d):>10}{quantile(d, .5):>9.0f}{quantile(d, .99):>9.0f}{max(d, default=float('nan')):>9.0f}"
              f"  {'met' if d and quantile(d, .99) <= 1000 else 'NOT met'}"
              + (f"; {len(missing)} readings never shown" if missing else ""))
        print(f"\n{'page memory':<28}{'minute':>10}{'heap MB':>9}{'nodes':>9}{'listeners':>10}")
        for minute, heap, nodes, listeners in memory:
            print(f"{'':<28}{minute:>10}{heap / 1e6:>9.2f}{nodes:>9}{listeners:>10}")
        # The first minutes warm up (compiled code, the charts' first points): the rest is
        # judged, and the heap's slope over the run's second half says where it heads.
        start = max(2, round(args.minutes / 6))
        after = [x for x in memory if x[0] >= start]
        if len(after) >= 2:
            grew = (after[-1][1] - after[0][1]) / after[0][1] * 100
            nodes = after[-1][2] - after[0][2]
            half = memory[len(memory) // 2:]
            slope = statistics.linear_regression([x[0] for x in half], [x[1] for x in half]).slope \
                if len(half) >= 2 else float("nan")
            flat = abs(grew) <= 10 and abs(nodes) <= 0.05 * after[0][2] + 50
            print(f"{'':<28}from minute {start} to {after[-1][0]}: heap {grew:+.1f}%, DOM nodes {nodes:+d}: "
                  f"{'flat' if flat else 'NOT flat'}; over the second half the heap grows "
                  f"{slope * 60 / 1e6:.2f} MB an hour")
        print(f"\n{'recorder CPU (% of a core)':<28}{'no page':>10}{'1 page':>9}{'10 pages':>10}")
        print(f"{'':<28}{cpu_none:>10.1f}{cpu_one:>9.1f}{cpu_ten:>10.1f}  ({sockets} connections open to the "
              "page's port with ten pages)")
        if stations.failed:
            print(f"({stations.failed} publishes failed)")
    finally:
        if driver:
            driver.quit()
        if stations:
            stations.close()
        o.close()
        if args.keep:
            print(f"(work folder {work})")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
