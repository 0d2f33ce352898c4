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
without duplicates, stray bytes or damaged lines but perhaps one torn last line; every
sentence sent at least 1.2 s before the cut must be in it. A sample of the cut disks is
mounted in the guest (the kernel replays the journal), the station started again on its
folder, and the log must go on with whole lines of their own while the log tool counts
a torn line as unreadable, not as a reading.

Prints the figures and "usb: N passed, F failed"; exits non-zero on a failure.
"""
import argparse
import bisect
import os
import random
import shutil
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


class Cut:
    """One cut's disk and what it left: the time, and the sentences sent before it."""

    def __init__(self, model, n, image, when, sent, listening):
        self.model, self.n, self.image, self.when, self.sent = model, n, image, when, sent
        # Since when the station held the adapter, with a second to settle.
        self.listening = listening + 1.0
        self.problems = []
        self.torn = self.stray = self.disorder = 0
        self.lost_s = 0.0
        self.log = b""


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
    cut.log = data
    good, bad = logline.read(data)
    # Stray bytes: controls other than the line ends (a NUL tail of a file whose size
    # went out before its data, say). Any is a fault: the log may lose its last line, not
    # gain bytes nobody wrote.
    plain = data.replace(b"\r\n", b"")
    cut.stray = sum(1 for b in plain if b < 32)
    if cut.stray:
        cut.problems.append(f"{cut.stray} stray control bytes (a NUL tail counts), the first "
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
        if not (cut.problems or cut.torn or cut.n % self.args.restart_every == 0):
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
        began = len(self.node.sent)
        held = self.start_at("/run/r/station")
        done, thread = self.sending()
        deadline = time.time() + 20
        while held and len(self.node.sent) < began + 15 and time.time() < deadline:
            time.sleep(0.1)
        done.set()
        thread.join()
        ended = self.stop_station()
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
        return clean

    def report(self, model, name):
        cuts = self.cuts[model]
        lost = [c.lost_s for c in cuts]
        damaged = [c for c in cuts if any(p.startswith(("journal", "e2fsck")) for p in c.problems)]
        self.say(f"model {model} ({name}): {len(cuts)} cuts; e2fsck found damage after {len(damaged)}; "
                 f"torn last lines {sum(c.torn for c in cuts)}, stray bytes {sum(c.stray for c in cuts)}, "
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

    def run(self):
        t0 = time.time()
        try:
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
                    if c.image and (c.torn or c.n % self.args.restart_every == 0):
                        self.restart(c)
            count = sum(len(r) for r in self.restarts.values())
            self.say(f"restarts: {count} in {time.time() - t:.0f} s")
            self.report("a", "the machine stops, the disk keeps what it was given")
            self.report("b", "the disk loses what was not flushed")
        except Exception as e:
            self.failed += 1
            print(f"  FAILED: {type(e).__name__}: {e}", flush=True)
            print(self.console_tail())
        finally:
            if hasattr(self, "guest"):
                self.guest.stop()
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
