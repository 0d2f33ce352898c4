#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The office page in a real browser: headless Chromium through chromedriver (Debian's
chromium, chromium-driver and python3-selenium), on the recorder's page while three
stations ship their logs.

The world is harness.py's: mosquitto with the shipped configuration, station folders whose
log.txt grows a line a second, an uplink per station (keepalive 5 s) and the recorder on
SQLite, here with its [web] section on a free loopback port. The checks, in this order
(the table in Browser.run):

  rows      a row per station (tr[data-station]), each "online"
  live      ~60 readings: from a row stored (its arrival stamp) to its stamp shown in the
            row's last-reading cell, noted in the page by a MutationObserver; max <= 1 s
  offline   an uplink killed -9: the station "offline" within 1.5 keepalives; an uplink
            frozen (SIGSTOP, a silent link): "offline" within 1 s of the broker giving up
            on it; each "online" again once its uplink runs
  csv       /api/csv of a station's day byte for byte the log tool's table of its log
  hostile   a station named <img src=x onerror=alert(1)>, a node id and a stamp with
            markup (rows put straight into the database), markup in a datum field of a
            valid sentence through a station's log: all shown as text, no element made of
            them, no alert, no console error
  paths     paths that climb out or are not the page's: 404, sent byte for byte
  shots     1280x800 and 390x844 screenshots (--shots DIR): no horizontal scroll, every
            station's row shown whole, no console error (a CSP violation would be one)
  restart   the recorder stopped and started under the open page: no reload, and a
            reading stored after it shows within 5 s
  login     the recorder on 0.0.0.0 with a logins file, reached from a network namespace
            the test makes (a veth pair: the page's only non-loopback peer): / goes to
            /login, the API says 401, a wrong password gets /login?failed=1, the right one
            the page and its stations, in plain HTTP and in the browser (needs root)

Prints "PASS ..."/"FAIL ..."/"SKIP ..." per check and "browser: N passed, F failed, S
skipped"; exits non-zero on a failure.
"""
import argparse
import base64
import datetime
import http.client
import json
import os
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
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing left in the tree by the imports below
sys.path.insert(0, HERE)
import harness  # noqa: E402
from logline import sentence  # noqa: E402

STATIONS = ("site-a", "site-b", "site-c")
BACKLOG = 120
KEEPALIVE = 5
HOSTILE = "<img src=x onerror=alert(1)>"
HOSTILE_NODE = "<b>x</b>"
# The page's markup the checks rely on: a row per station, its status and its last reading.
ROW = "tr[data-station]"
CELLS = {"status": ".status", "last": ".last"}
NS, NS_HOST, NS_PEER = "vtbrowse", "10.231.78.1", "10.231.78.2"
TIME = re.compile(r"\b\d{2}:\d{2}:\d{2}\b")

# Installed in the page: notes Date.now() and the text each time a watched cell of a
# station's row changes (or a row holding one is added), in window.__seen.
WATCH_JS = """
const kinds = Object.entries(arguments[0]).map(([k, sel]) => [k, 'tr[data-station] ' + sel]);
window.__seen = [];
if (window.__watch) window.__watch.disconnect();
window.__watch = new MutationObserver(muts => {
  const now = Date.now(), hit = new Map();
  for (const m of muts) {
    const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
    for (const [k, sel] of kinds) {
      const own = el && el.closest(sel);
      if (own) hit.set(own, k);
      for (const n of m.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n.matches(sel)) hit.set(n, k);
        for (const c of n.querySelectorAll(sel)) hit.set(c, k);
      }
    }
  }
  for (const [c, k] of hit)
    window.__seen.push([c.closest('tr[data-station]').dataset.station, k, now, c.textContent]);
});
window.__watch.observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def load_selenium():
    """Debian's selenium lives in /usr/lib/python3/dist-packages, which another python3
    first on PATH (a pyenv one) does not see: run again under Debian's."""
    try:
        from selenium import webdriver
    except ImportError:
        if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") \
                and os.access("/usr/bin/python3", os.X_OK):
            os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
        return None
    return webdriver


def chrome_options(webdriver, width=1280, height=800):
    o = webdriver.ChromeOptions()
    o.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", f"--window-size={width},{height}", "--disable-gpu",
              "--disable-dev-shm-usage", "--no-first-run"):
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # An alert the page opened stays open for the check to find.
    o.set_capability("unhandledPromptBehavior", "ignore")
    return o


def local_driver(webdriver, logdir):
    from selenium.webdriver.chrome.service import Service
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver", log_path=os.path.join(logdir, "chromedriver.log")),
                         options=chrome_options(webdriver))
    d.set_page_load_timeout(20)
    d.set_script_timeout(10)
    return d


class Writer(harness.LogWriter):
    """The harness's station log, with a line of the test's own now and then."""

    def __init__(self, path, seed):
        super().__init__(path, seed)
        self.lock = threading.Lock()

    def append(self, count):
        with self.lock:
            super().append(count)

    def append_body(self, body):
        """One line of a sentence body of the test's choosing, stamped as the next line
        would be; its stamp."""
        with self.lock:
            stamp = super().line()[:19]
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND)
            try:
                os.write(fd, stamp + b"," + sentence(body))
                os.fsync(fd)
            finally:
                os.close(fd)
            return stamp.decode()


def http_raw(host, port, target, method="GET", headers=(), body=b"", timeout=5):
    """(status, {header lower: value}, body) of one request sent byte for byte as given:
    no client library between the test and the server to tidy the path."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        head = f"{method} {target} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n"
        for k, v in headers:
            head += f"{k}: {v}\r\n"
        if body:
            head += f"Content-Length: {len(body)}\r\n"
        s.sendall(head.encode("latin-1") + b"\r\n" + body)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        top, _, rest = data.partition(b"\r\n\r\n")
        lines = top.decode("latin-1").split("\r\n")
        m = re.match(r"HTTP/1\.[01] (\d{3})", lines[0])
        status = int(m.group(1)) if m else None
        hdrs = {}
        for ln in lines[1:]:
            k, _, v = ln.partition(":")
            hdrs.setdefault(k.strip().lower(), []).append(v.strip())
        hdrs = {k: v if len(v) > 1 else v[0] for k, v in hdrs.items()}
        want = int(hdrs["content-length"]) if "content-length" in hdrs and status != 101 else None
        try:
            while status != 101 and (want is None or len(rest) < want):
                chunk = s.recv(65536)
                if not chunk:
                    break
                rest += chunk
        except socket.timeout:
            pass
        return status, hdrs, rest


def websocket_probe(host, port, cookie=None, wait=2.0):
    """What a WebSocket upgrade of /live gets: (status, what followed: "closed", "text" when
    a message came, or "open" when it stayed open and silent)."""
    key = base64.b64encode(os.urandom(16)).decode()
    with socket.create_connection((host, port), timeout=5) as s:
        req = (f"GET /live HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nOrigin: http://{host}:{port}\r\n")
        if cookie:
            req += f"Cookie: {cookie}\r\n"
        s.sendall(req.encode() + b"\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                return None, "closed"
            data += chunk
        m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
        status = int(m.group(1)) if m else None
        if status != 101:
            return status, "refused"
        rest = data.partition(b"\r\n\r\n")[2]
        s.settimeout(wait)
        try:
            while True:
                if rest:
                    op = rest[0] & 0x0F
                    return status, "closed" if op == 8 else "text" if op == 1 else f"opcode {op}"
                chunk = s.recv(4096)
                if not chunk:
                    return status, "closed"
                rest += chunk
        except (socket.timeout, ConnectionResetError):
            return status, "open"


def probe(base, user, password):
    """The login's answers over plain HTTP, as seen from the address this runs at (the
    test runs it in its network namespace): JSON on stdout."""
    u = urllib.parse.urlsplit(base)
    host, port = u.hostname, u.port
    out = {}

    def where(h):
        loc = h.get("location", "")
        p = urllib.parse.urlsplit(loc)
        return p.path + ("?" + p.query if p.query else "")

    s, h, _ = http_raw(host, port, "/")
    out["page"] = [s, where(h)]
    for path in ("/api/stations", "/app.js", "/api/csv?station=site-a&day=2026-12-14", "/login", "/login.js",
                 "/style.css"):
        out[path] = http_raw(host, port, path)[0]
    out["live"] = websocket_probe(host, port)
    form = "application/x-www-form-urlencoded"
    s, h, _ = http_raw(host, port, "/login", "POST", [("Content-Type", form)],
                       urllib.parse.urlencode({"user": user, "password": password + "x"}).encode())
    out["wrong"] = [s, where(h), "set-cookie" in h]
    s, h, _ = http_raw(host, port, "/login", "POST", [("Content-Type", form)],
                       urllib.parse.urlencode({"user": user, "password": password}).encode())
    cookie = h.get("set-cookie", "")
    cookie = cookie[0] if isinstance(cookie, list) else cookie
    out["right"] = [s, where(h), cookie]
    pair = cookie.split(";")[0]
    s, _, body = http_raw(host, port, "/api/stations", headers=[("Cookie", pair)])
    try:
        names = [st["name"] for st in json.loads(body)["stations"]]
    except (ValueError, KeyError, TypeError):
        names = None
    out["stations with the cookie"] = [s, names]
    out["live with the cookie"] = websocket_probe(host, port, pair)
    print(json.dumps(out))


def ms(iso):
    return datetime.datetime.fromisoformat(iso.replace("Z", "+00:00")).timestamp() * 1000


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def delays(rows, seen):
    """From each reading stored to its stamp first shown in its row's last-reading cell, in
    ms: rows [(station, stamp, arrived ms)], seen the page's notes. A message of several
    readings shows its latest only, so that one is measured. (delays, readings not shown)."""
    latest = {}
    for st, stamp, arrived in rows:
        if stamp > latest.get((st, arrived), ""):
            latest[(st, arrived)] = stamp
    first = {}
    for st, kind, t, text in seen:
        if kind == "last":
            for hhmmss in TIME.findall(text):
                first.setdefault((st, hhmmss), t)
    out, missing = [], []
    for (st, arrived), stamp in sorted(latest.items()):
        t = first.get((st, stamp[11:19]))
        if t is None:
            missing.append((st, stamp))
        else:
            out.append(t - arrived)
    return out, missing


def port_open(host, port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


def netns_up():
    harness.netns_up(NS, "vtbr", NS_HOST, NS_PEER)


def netns_down():
    harness.netns_down(NS, "vtbr")


class Browser:
    def __init__(self, args, webdriver):
        self.args, self.webdriver = args, webdriver
        self.h = harness.Harness(argparse.Namespace(build=args.build, seed=0, full=False, live_seconds=0,
                                                    only=None, blackhole_seconds=0))
        self.h.work = args.work
        self.o = self.d = None
        self.console = []  # the browser's log entries, drained as they are read
        self.seen = []

    # --- the world
    def start(self):
        harness.STATIONS = STATIONS
        o = self.o = harness.Office(self.h, "browser", keepalive=KEEPALIVE)
        self.port = harness.free_port()
        self.web_conf("127.0.0.1")
        for i, st in enumerate(STATIONS):
            d = o.add_station(st, backlog=0)
            w = o.writers[st] = Writer(os.path.join(d, "log.txt"), i)
            w.append(BACKLOG)
        self.start_recorder()
        for st in STATIONS:
            o.start_uplink(st)
            o.writers[st].live(1)
        self.base = f"http://127.0.0.1:{self.port}"
        self.d = local_driver(self.webdriver, o.logs)

    def web_conf(self, listen, logins=None):
        path = os.path.join(self.o.office_dir, "office.conf")
        text = open(path).read().split("[web]")[0].rstrip("\n")
        text += f"\n\n[web]\nlisten = {listen}\nport = {self.port}\n" + (f"logins = {logins}\n" if logins else "")
        open(path, "w").write(text)

    def start_recorder(self):
        since = time.monotonic()
        self.o.start_recorder()
        deadline = since + 10
        while not self.o.recorder.grep(r"^office: the page is at ", since):
            if not self.o.recorder.alive() or time.monotonic() > deadline:
                said = [s for _, s in self.o.recorder.lines[-4:]]
                raise RuntimeError(f"the recorder did not say where its page is in 10 s: {said}")
            time.sleep(0.05)

    def close(self):
        if self.d:
            try:
                self.d.quit()
            except Exception:
                pass
        if self.o:
            self.o.close()

    # --- the page
    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def rows(self):
        """{station: {kind: text}} of the page's rows."""
        return self.js("""
            const out = {};
            for (const tr of document.querySelectorAll(arguments[0])) {
              out[tr.dataset.station] = {};
              for (const [k, sel] of Object.entries(arguments[1])) {
                const c = tr.querySelector(sel);
                out[tr.dataset.station][k] = c ? c.textContent.trim() : null;
              }
            }
            return out;""", ROW, CELLS)

    def wait(self, cond, timeout, step=0.05):
        deadline = time.monotonic() + timeout
        while True:
            v = cond()
            if v or time.monotonic() > deadline:
                return v
            time.sleep(step)

    def watch(self):
        self.seen = []
        self.js(WATCH_JS, CELLS)

    def drain(self):
        self.seen += self.js("return window.__seen ? window.__seen.splice(0) : []")
        return self.seen

    def log_entries(self):
        try:
            self.console += self.d.get_log("browser")
        except Exception:
            pass
        return self.console

    def errors(self, since=0):
        return [e for e in self.log_entries()[since:] if e.get("level") == "SEVERE"]

    def stored(self, where="", params=()):
        c = sqlite3.connect(f"file:{os.path.join(self.o.db_dir, 'office.sqlite')}?mode=ro", uri=True, timeout=10)
        try:
            return list(c.execute("SELECT station, stamp, arrived, pos, datum FROM readings " + where, params))
        finally:
            c.close()

    def api(self, path, host="127.0.0.1"):
        c = http.client.HTTPConnection(host, self.port, timeout=10)
        try:
            c.request("GET", path)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    # --- the checks
    def c_rows(self):
        self.d.get(self.base + "/")
        want = {st: "online" for st in STATIONS}

        def states():
            return {k: v["status"] for k, v in self.rows().items()}
        self.wait(lambda: states() == want, 10)
        got = self.rows()
        self.h.check({k: v["status"] for k, v in got.items()} == want,
                     f"the page shows a row per station, each online: {got}")

    def c_live(self):
        self.watch()
        t0 = time.time() * 1000
        time.sleep(self.args.live_seconds)
        t1 = time.time() * 1000
        time.sleep(1.5)  # the last ones' time to be shown
        self.drain()
        rows = [(st, stamp, ms(a)) for st, stamp, a, _, _ in self.stored("WHERE station IN (?, ?, ?)", STATIONS)
                if t0 + 300 <= ms(a) <= t1]
        d, missing = delays(rows, self.seen)
        worst = max(d) if d else float("nan")
        self.h.check(d and not missing and worst <= 1000,
                     f"a reading stored shows on the page within 1 s: {len(d)} readings over "
                     f"{self.args.live_seconds:.0f} s, stored to shown p50 {quantile(d, .5):.0f} ms, "
                     f"p99 {quantile(d, .99):.0f} ms, max {worst:.0f} ms"
                     + (f"; {len(missing)} never shown, first {missing[:2]}" if missing else ""))

    def c_offline(self):
        """A station lost two ways, then back. Its uplink killed: the socket closes, the
        broker publishes the station's will at once, and the page must show it offline
        within 1.5 keepalives of the kill. Its uplink frozen (SIGSTOP): the link falls
        silent, as a dead radio link, and only the broker's keepalive timer tells; when
        that fires is the broker's affair (mosquitto 2.0 gives up some seconds past 1.5
        keepalives), so the page is held to 1 s from the broker's word and the broker's
        own delay is printed."""
        limit = 1.5 * KEEPALIVE
        broker = self.o.broker.proc
        for st, how, sig in (("site-c", "killed (-9)", signal.SIGKILL), ("site-b", "frozen (SIGSTOP)", signal.SIGSTOP)):
            u = self.o.uplinks[st]
            self.watch()
            t_cut, m_cut = time.time() * 1000, time.monotonic()
            try:
                if sig == signal.SIGKILL:
                    u.kill9()
                else:
                    os.kill(u.p.pid, sig)

                def offline():
                    for s, kind, t, text in self.drain():
                        if s == st and kind == "status" and text.strip().lower() == "offline":
                            return t
                t = self.wait(offline, limit + (3 if sig == signal.SIGKILL else 8), 0.1)
            finally:
                if sig == signal.SIGKILL:
                    self.o.start_uplink(st)
                else:
                    os.kill(u.p.pid, signal.SIGCONT)
            t_back = time.time() * 1000
            late = (t - t_cut) / 1000 if t else None
            shown = f"{late:.3f} s after" if late is not None else f"not at all in {(t_back - t_cut) / 1000:.1f} s"
            if sig == signal.SIGKILL:
                self.h.check(late is not None and late <= limit, f"{st}'s uplink {how}: the page shows it offline "
                             f"{shown} (keepalive {KEEPALIVE} s, limit {limit:.1f} s)")
            else:
                word = broker.grep(rf"Client \S*{st} has exceeded timeout", m_cut)
                said = (word[0][0] - m_cut) * 1000 + t_cut if word else None
                self.h.check(late is not None and said is not None and t - said <= 1000,
                             f"{st}'s uplink {how}: the page shows it offline {shown}; the broker gave up on it "
                             + (f"{(said - t_cut) / 1000:.1f} s after it fell silent (1.5 keepalives: {limit:.1f} s), "
                                f"the page {(t - said) / 1000 if t else float('nan'):.3f} s after that (limit 1 s)"
                                if said else "not at all")
                             )
            if late is None:
                continue

            def online():
                for s, kind, t, text in self.drain():
                    if s == st and kind == "status" and text.strip().lower() == "online":
                        return t
            t = self.wait(online, 15, 0.1)
            self.h.check(t is not None, f"{st}'s uplink running again: the page shows it online "
                         + (f"{(t - t_back) / 1000:.2f} s later" if t
                            else f"not at all in 15 s ({self.rows().get(st)})"))

    def c_csv(self):
        st = "site-a"
        w = self.o.writers[st]
        w.halt()
        want = harness.log_lines(w.path)

        def all_stored():
            rows = self.o.rows() or []
            return want <= {(p, ln) for s, _, p, ln in rows if s == st}
        ok = self.wait(all_stored, 15, 0.2)
        s, _, body = self.api("/api/stations")
        today = json.loads(body)["today"]
        status, headers, csv = self.api(f"/api/csv?station={st}&day={today}")
        table = os.path.join(self.o.work, f"{st}-{today}.csv")
        r = subprocess.run([os.path.join(self.args.build, "tools/logplot/ventholm-logplot"), "--csv", "--date", today,
                            w.path, table], capture_output=True, text=True, timeout=30)
        mine = open(table, "rb").read() if r.returncode == 0 and os.path.exists(table) else None
        same = mine is not None and csv == mine
        why = ""
        if not same and mine is not None:
            a, b = csv.split(b"\r\n"), mine.split(b"\r\n")
            i = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            why = f"; first difference at line {i + 1}: page {a[i:i + 1]!r}, log tool {b[i:i + 1]!r}"
        elif mine is None:
            why = f"; the log tool failed: {r.returncode} {r.stderr.strip()[:200]}"
        disp = headers.get("content-disposition", "")
        self.h.check(ok and status == 200 and same, f"/api/csv?station={st}&day={today} is the log tool's table of "
                     f"its log byte for byte: {status}, {len(csv)} bytes, the log tool's {len(mine or b'')} bytes, "
                     f"{len(want)} lines in the log{'' if ok else ' (not all stored in 15 s)'}{why}")
        self.h.check(headers.get("content-type", "").startswith("text/csv")
                     and f'filename="{st}-{today}.csv"' in disp and "attachment" in disp,
                     f"the CSV comes as text/csv, an attachment named {st}-{today}.csv "
                     f"({headers.get('content-type')}; {disp})")

    def c_hostile(self):
        """Markup where a station's or the database's text can carry it: a station name no
        broker login can have, a node id and a stamp (rows put straight into the
        database), and a datum field of a valid sentence through a station's log."""
        s, _, body = self.api("/api/stations")
        today = json.loads(body)["today"]
        now = datetime.datetime.now(datetime.timezone.utc)
        stamp = f"{today} {now:%H:%M:%S} {HOSTILE_NODE}"
        arrived = now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"
        c = sqlite3.connect(os.path.join(self.o.db_dir, "office.sqlite"), timeout=10)
        try:
            for station in (HOSTILE, "site-z"):
                c.execute("INSERT INTO readings (station, log, pos, arrived, stamp, day, second, network, node, letter,"
                          " units, pressure, elevation, datum, adjustment, inverse, line)"
                          " VALUES (?, ?, 0, ?, ?, ?, ?, '12', ?, 'R', 0, 1000.0, 1.0, NULL, NULL, NULL, ?)",
                          (station, "0" * 32, arrived, stamp, today, now.hour * 3600 + now.minute * 60 + now.second,
                           HOSTILE_NODE, f"{stamp},12,{HOSTILE_NODE},R,0,1000.00,1.0*00"))
            c.commit()
        finally:
            c.close()
        day_status = self.api("/api/day?station=" + urllib.parse.quote(HOSTILE) + f"&day={today}")[0]
        mark = self.o.writers["site-b"].append_body(f"12,3,D,0,0,0.55,0,{HOSTILE_NODE},-1.5")
        got = self.wait(lambda: self.stored("WHERE station = 'site-b' AND datum = ?", (HOSTILE_NODE,)), 10, 0.2)
        errors_from = len(self.log_entries())
        self.d.refresh()
        self.wait(lambda: self.js("return [...document.querySelectorAll(arguments[0])]"
                                  ".some(tr => tr.dataset.station === arguments[1])", ROW, HOSTILE), 10)
        # site-z's day in the detail: its node's id is text from the database too.
        self.js("""const tr = [...document.querySelectorAll(arguments[0])].find(tr => tr.dataset.station === 'site-z');
                   if (tr) tr.querySelector('button').click();""", ROW)
        node = self.wait(lambda: self.js("""return [...document.querySelectorAll('#nodes tbody .node')]
            .some(c => c.textContent.trim() === arguments[0])""", HOSTILE_NODE), 5)
        time.sleep(0.5)
        found = self.js("""
            const tr = [...document.querySelectorAll(arguments[0])].find(tr => tr.dataset.station === arguments[1]);
            if (!tr) return null;
            return [...tr.querySelectorAll('*')].some(el => el.textContent.trim() === arguments[1]);""",
                        ROW, HOSTILE)
        imgs, bolds = self.js("return [document.querySelectorAll('img').length,"
                              " document.querySelectorAll('table b').length]")
        from selenium.common.exceptions import NoAlertPresentException
        try:
            alert = self.d.switch_to.alert.text
            self.d.switch_to.alert.dismiss()
        except NoAlertPresentException:
            alert = None
        errors = self.errors(errors_from)
        names = [x["name"] for x in json.loads(self.api("/api/stations")[2])["stations"]]
        self.h.check(found is True and node and imgs == 0 and bolds == 0 and alert is None and not errors,
                     f"hostile text shows as text: a station named {HOSTILE} (listed by the API: "
                     f"{HOSTILE in names}, its day {day_status}; its row on the page with the name as its text: "
                     f"{found}), a node "
                     f"and a stamp with {HOSTILE_NODE} (the node shown as text in site-z's day: {node}), a datum "
                     f"{HOSTILE_NODE} in site-b's line of {mark} (stored: {bool(got)}): "
                     f"{imgs} img and {bolds} b elements, alert {alert!r}, console errors "
                     f"{[e['message'][:120] for e in errors]}")

    PATHS_OK = ("/", "/app.js", "/style.css", "/login.js", "/chart.js", "/login", "/login?failed=1",
                "/api/stations", "/api/day?station=site-a&day=2026-12-14")
    PATHS_404 = ("/../", "/%2e%2e/", "/%2E%2E/etc/passwd", "/..%2fetc/passwd", "//etc/passwd", "/etc/passwd",
                 "/app.js/../../x", "/\\..\\x", "/./app.js", "/%2fetc/passwd", "/app.js%00", "app.js",
                 "/index.html/..", "/%5c..%5cx")

    def c_paths(self):
        got = {p: http_raw("127.0.0.1", self.port, p)[0] for p in self.PATHS_OK + self.PATHS_404}
        bad = {p: s for p, s in got.items() if s != (200 if p in self.PATHS_OK else 404)}
        self.h.check(not bad, "paths outside the page's files answer 404, its own 200: "
                     + ", ".join(f"{p} {s}" for p, s in got.items()) + (f"; wrong: {bad}" if bad else ""))

    def c_shots(self):
        errors_from = len(self.log_entries())
        # A station's day open below the table, charts and all.
        self.d.refresh()
        self.wait(lambda: len(self.rows()) >= len(STATIONS), 10)
        self.js("""const tr = [...document.querySelectorAll(arguments[0])].find(tr => tr.dataset.station === 'site-b');
                   if (tr) tr.querySelector('button').click();""", ROW)
        self.wait(lambda: self.js("return document.querySelectorAll('#nodes tbody tr').length > 0"), 10)
        time.sleep(0.5)
        for w, h, mobile in ((1280, 800, False), (390, 844, True)):
            self.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": w, "height": h, "deviceScaleFactor": 1, "mobile": mobile})
            time.sleep(0.5)
            fit = self.js("return [document.documentElement.scrollWidth, window.innerWidth]")
            from selenium.webdriver.common.by import By
            shown = {}
            for el in self.d.find_elements(By.CSS_SELECTOR, ROW):
                rect = self.js("arguments[0].scrollIntoView({block: 'center'});"
                               "const r = arguments[0].getBoundingClientRect();"
                               "return [arguments[0].dataset.station, r.left, r.right, r.top, r.bottom];", el)
                shown[rect[0]] = el.is_displayed() and rect[1] >= 0 and rect[2] <= fit[1] + 0.5 \
                    and rect[3] >= 0 and rect[4] <= h + 0.5 and rect[4] > rect[3]
            self.js("window.scrollTo(0, 0)")
            path = os.path.join(self.args.shots, f"office-{w}x{h}.png")
            self.d.save_screenshot(path)
            errors = self.errors(errors_from)
            self.h.check(fit[0] <= fit[1] and len(shown) >= len(STATIONS) and all(shown.values()) and not errors,
                         f"{w}x{h} ({path}): no horizontal scroll (scrollWidth {fit[0]}, innerWidth {fit[1]}), "
                         f"every station's row shown whole {shown}, console errors "
                         f"{[e['message'][:160] for e in errors]}")
        self.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def c_restart(self):
        st = "site-b"
        self.js("window.__mark = 1")
        self.watch()
        rc = self.o.recorder.stop()
        self.start_recorder()
        up = time.time() * 1000
        row = self.wait(lambda: [r for r in self.stored("WHERE station = ?", (st,)) if ms(r[2]) > up + 100], 10, 0.2)
        shown = None
        if row:
            first = min(row, key=lambda r: ms(r[2]))
            want = [(st, first[1], ms(first[2]))]
            shown = self.wait(lambda: delays(want, self.drain())[0], 6, 0.1)
        mark = self.js("return window.__mark")
        d = shown[0] if shown else None
        self.h.check(rc == 0 and mark == 1 and d is not None and d <= 5000,
                     f"the recorder restarted (SIGTERM, exit {rc}) under the open page: the page kept its state "
                     f"(marker {mark}) and shows {st}'s first reading stored after the restart "
                     + (f"{d:.0f} ms after it was stored" if d is not None else
                        "not at all" if row else "(none stored in 10 s)")
                     + " (limit 5000 ms)")

    def c_login(self):
        if os.geteuid() != 0 or not shutil.which("ip"):
            self.h.skip("login", "needs root and ip(8) for a network namespace: the page's only non-loopback peer")
            return
        o = self.o
        user, password = "operator", "pw-" + os.urandom(8).hex()
        r = subprocess.run([self.h.office, "--hash-password"], input=password + "\n", capture_output=True, text=True,
                           timeout=20)
        if r.returncode != 0 or not r.stdout.strip():
            self.h.check(False, f"ventholm-office --hash-password makes a hash: exit {r.returncode}, "
                         f"{r.stderr.strip()[:200]}")
            return
        harness.Office.secret(os.path.join(o.office_dir, "web-logins"), f"{user} {r.stdout.strip()}")
        o.recorder.stop()
        self.web_conf("0.0.0.0", "web-logins")
        self.start_recorder()
        cd, rd = None, None
        try:
            netns_up()
            cd_port = 9515
            cd = subprocess.Popen(["ip", "netns", "exec", NS, "/usr/bin/chromedriver", f"--port={cd_port}",
                                   f"--allowed-ips={NS_HOST}",
                                   f"--log-path={os.path.join(o.logs, 'chromedriver-ns.log')}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            base = f"http://{NS_HOST}:{self.port}"
            self.wait(lambda: port_open(NS_PEER, cd_port), 10, 0.1)
            p = subprocess.run(["ip", "netns", "exec", NS, "/usr/bin/python3", os.path.abspath(__file__), "--probe",
                                base, user, password], capture_output=True, text=True, timeout=60)
            try:
                got = json.loads(p.stdout)
            except ValueError:
                got = {"probe failed": p.stderr.strip()[-300:]}
            right = got.get("right", [None, None, ""])
            cookie = right[2] or ""
            attrs = [a.strip().lower() for a in cookie.split(";")]
            ok = (got.get("page") == [303, "/login"] and got.get("/api/stations") == 401
                  and got.get("/app.js") != 200 and got.get("/api/csv?station=site-a&day=2026-12-14") == 401
                  and got.get("/login") == 200 and got.get("/login.js") == 200 and got.get("/style.css") == 200
                  and got.get("live", [None])[1] in ("closed", "refused")
                  and got.get("wrong") == [303, "/login?failed=1", False]
                  and right[:2] == [303, "/"] and cookie.startswith("ventholm_session=")
                  and "httponly" in attrs and "samesite=strict" in attrs
                  and got.get("stations with the cookie", [None])[0] == 200)
            self.h.check(ok, f"from {NS_PEER} (not loopback), HTTP: {got}")
            loop = self.api("/api/stations")[0]
            self.h.check(loop == 200,
                         f"with listen = 0.0.0.0 a loopback peer still needs no login: /api/stations {loop}")
            rd = self.webdriver.Remote(command_executor=f"http://{NS_PEER}:{cd_port}",
                                       options=chrome_options(self.webdriver))
            rd.set_page_load_timeout(20)
            steps = []
            rd.get(base + "/")
            steps.append(("/ without a login", urllib.parse.urlsplit(rd.current_url).path))
            from selenium.webdriver.common.by import By

            def log_in(pw):
                rd.find_element(By.NAME, "user").send_keys(user)
                rd.find_element(By.NAME, "password").send_keys(pw)
                rd.find_element(By.CSS_SELECTOR, "form button, form input[type=submit]").click()
                time.sleep(0.5)
            log_in(password + "x")
            u = urllib.parse.urlsplit(rd.current_url)
            failed = rd.find_elements(By.ID, "failed")
            steps.append(("a wrong password", u.path + "?" + u.query, bool(failed) and failed[0].is_displayed()))
            log_in(password)
            u = urllib.parse.urlsplit(rd.current_url)
            deadline = time.monotonic() + 10
            rows = {}
            while time.monotonic() < deadline:
                rows = rd.execute_script("return Object.fromEntries([...document.querySelectorAll(arguments[0])]"
                                         ".map(tr => [tr.dataset.station,"
                                         " tr.querySelector(arguments[1])?.textContent]))",
                                         ROW, CELLS["status"])
                if set(STATIONS) <= set(rows) and all(rows[s] for s in STATIONS):
                    break
                time.sleep(0.1)
            steps.append(("the right login", u.path, rows))
            ok = (steps[0][1] == "/login" and steps[1][1:] == ("/login?failed=1", True) and steps[2][1] == "/"
                  and set(STATIONS) <= set(rows))
            self.h.check(ok, f"in the browser from {NS_PEER}: " + "; ".join(
                f"{s[0]}: {', '.join(map(str, s[1:]))}" for s in steps))
        finally:
            if rd:
                try:
                    rd.quit()
                except Exception:
                    pass
            if cd:
                try:
                    os.killpg(cd.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                cd.wait()
            netns_down()

    def run(self):
        t0 = time.time()
        table = [
            ("rows", self.c_rows),
            ("live", self.c_live),
            ("offline", self.c_offline),
            ("csv", self.c_csv),
            ("hostile", self.c_hostile),
            ("paths", self.c_paths),
            ("shots", self.c_shots),
            ("restart", self.c_restart),
            ("login", self.c_login),
        ]
        missing = [p for p in (self.h.uplink, self.h.office, "/usr/bin/chromium", "/usr/bin/chromedriver")
                   if not os.access(p, os.X_OK)]
        if missing or not self.webdriver:
            self.h.check(False, f"the programs are there: missing {', '.join(missing) or 'python3-selenium'} "
                         "(Debian's chromium, chromium-driver and python3-selenium)")
            return False
        try:
            self.start()
            for name, fn in table:
                try:
                    fn()
                except Exception as e:  # a check that broke is a failure; the rest go on
                    self.h.check(False, f"{name}: {type(e).__name__}: {str(e).strip()[:300]}")
        except Exception as e:
            self.h.check(False, f"the office and the browser start: {type(e).__name__}: {e}")
        finally:
            self.close()
            if self.h.failed and self.o:
                self.h.tail(self.o)
        print(f"browser: {time.time() - t0:.0f} s")
        return self.h.failed == 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--probe":
        probe(*sys.argv[2:])
        return
    webdriver = load_selenium()
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.environ.get("VENTHOLM_BUILD_DIR", os.path.join(harness.ROOT, "build")))
    p.add_argument("--shots", help="where the screenshots go (default: the work folder)")
    p.add_argument("--live-seconds", type=float, default=20, help="how long stored-to-shown is measured")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args.work = tempfile.mkdtemp(prefix="ventholm-browser-")
    # The broker runs as its own user when started by root, and must reach its folder.
    os.chmod(args.work, 0o755)
    args.shots = os.path.abspath(args.shots or args.work)
    os.makedirs(args.shots, exist_ok=True)
    b = Browser(args, webdriver)
    ok = False
    try:
        ok = b.run()
    finally:
        h = b.h
        if ok and not args.keep:
            # The screenshots stay where they were asked for; the world goes.
            shutil.rmtree(os.path.join(args.work, "browser"), ignore_errors=True)
            if args.shots != args.work:
                shutil.rmtree(args.work, ignore_errors=True)
            print(f"(screenshots in {args.shots})")
        else:
            print(f"(kept in {args.work})")
        print(f"browser: {h.passed} passed, {h.failed} failed, {h.skipped} skipped")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
