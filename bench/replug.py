#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Pulls the station's line out and plugs it back, and prints what the operator would see.

The simulated node network (two sentences a second) drops its pseudo-terminal for a few
seconds and comes back under the same com3 link, as a replugged adapter does. Printed:
the time from the pull until the station lets go of the dead line (the moment it shows
"Serial line lost"), its CPU share while the line is gone, the time from the plug until
it holds the new line again, and how many of the sentences sent after the plug reached
log.txt.

Usage: bench/replug.py [build-dir] [seconds-gone]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
gone_s = float(sys.argv[2]) if len(sys.argv) > 2 else 6.0
after_s = 10.0  # sentences sent after the plug that are then counted

work = tempfile.mkdtemp()
shutil.copy(os.path.join(build, "ventholm"), work)
with open(os.path.join(work, "settings.txt"), "w") as f:
    f.write("3\n")
trace = os.path.join(work, "trace.txt")

events = {}  # what the simulator said, with when it said it
readies = []


def follow(stream, name):
    for raw in stream:
        line = raw.decode(errors="replace").strip()
        now = time.time()
        if name == "out" and line.startswith("ready "):
            readies.append((now, os.path.realpath(line[6:])))
        if name == "err" and "line dropped" in line:
            events.setdefault("pull", now)


sim = subprocess.Popen([os.path.join(build, "tools/nodesim/ventholm-nodesim"), "--folder", work, "--port", "3",
                        "--rate", "0.5", "--seed", "1", "--drop-link", str(gone_s), "--trace", trace],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
threading.Thread(target=follow, args=(sim.stdout, "out"), daemon=True).start()
threading.Thread(target=follow, args=(sim.stderr, "err"), daemon=True).start()
station = None


def stop():
    for p in (station, sim):
        if p and p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def holds(path):
    try:
        for fd in os.listdir(f"/proc/{station.pid}/fd"):
            try:
                if os.readlink(f"/proc/{station.pid}/fd/{fd}") == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def on_cpu_s():
    with open(f"/proc/{station.pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


try:
    deadline = time.time() + 10
    while not readies and time.time() < deadline:
        time.sleep(0.01)
    if not readies:
        sys.exit("replug: the simulator never made its line")
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    station = subprocess.Popen([os.path.join(work, "ventholm")], cwd=work, env=env,
                               stderr=subprocess.DEVNULL)
    first = readies[0][1]
    released = back = reopened = pulled = None
    cpu_from = cpu_to = None
    deadline = time.time() + gone_s + 40
    while time.time() < deadline and station.poll() is None:
        now = time.time()
        if "pull" in events and pulled is None:
            pulled, cpu_from = now, on_cpu_s()
        if pulled is not None and released is None and not holds(first):
            released = now
        if len(readies) > 1 and back is None:
            back, cpu_to = readies[1][0], on_cpu_s()
        if back is not None and reopened is None and holds(readies[1][1]):
            reopened = now
        if reopened is not None and now > back + after_s:
            break
        time.sleep(0.005)
    station.send_signal(signal.SIGTERM)
    station.wait(10)
    stop()

    sent_after = []
    with open(trace) as f:
        for line in f:
            when, _, sentence = line.rstrip("\n").partition(" ")
            if back is not None and not sentence.startswith("#") and float(when) > back:
                sent_after.append((float(when), sentence.rstrip("\r")))
    logged = []
    log = os.path.join(work, "log.txt")
    if os.path.exists(log):
        with open(log, "rb") as f:
            # The stamp's forms used here hold no comma; the sentence follows the first.
            logged = [line.rstrip(b"\r\n").partition(b",")[2].decode("latin-1") for line in f]
    pool = list(logged)
    found = 0
    missing = []
    for when, s in sent_after:
        if s in pool:
            found += 1
            pool.remove(s)
        else:
            missing.append(when)

    def ms(a, b):
        return f"{(a - b) * 1000:.0f} ms" if a is not None and b is not None else "never"

    print(f"pull to letting go of the dead line (the \"Serial line lost\" notice): "
          f"{ms(released, events.get('pull'))}")
    if cpu_from is not None and cpu_to is not None:
        print(f"CPU while the line was gone: {100 * (cpu_to - cpu_from) / (back - pulled):.2f}% of one core")
    print(f"plug to reopen: {ms(reopened, back)}")
    print(f"sentences sent after the plug that were logged: {found} of {len(sent_after)}")
    for when in missing:
        print(f"  not logged: sent {ms(when, back)} after the plug")
finally:
    stop()
    shutil.rmtree(work, ignore_errors=True)
