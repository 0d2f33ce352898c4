#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times ventholm-logplot and takes its peak memory on a day's log at one sentence a
# second (86,400 lines), and on ten such days, for the picture and for the table (CSV),
# to show that memory follows the picture and not the length of the log. Then, on logs
# of 1 and 100 days (and 365 with --season: 31.5 M lines, 1.5 GB, made in TMPDIR), the
# last day's picture, a middle day's picture (--date), the whole table, and beside them
# grep -c of each of those days' date text and wc -l, best of three in one run; with
# --old BUILD, the same commands of another build too, for a side-by-side comparison.
# Usage: bench/logplot.sh [--season] [--old OLD-BUILD-DIR] [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
season=0
old=""
while [[ $# -gt 0 && $1 == --* ]]; do
  case "$1" in
    --season) season=1; shift ;;
    --old) old="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
build="${1:-$root/build}"
cmake --build "$build" -j2 --target ventholm-logplot logplot_makelog >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run() {  # run LABEL LINES OUT
  "$build/bench/logplot_makelog" "$work/log.txt" "$2"
  python3 - "$1" "$2" "$build/tools/logplot/ventholm-logplot" "$work/log.txt" "$work/$3" <<'PY'
import resource, subprocess, sys, time, os
label, lines, tool, log, out = sys.argv[1:]
start = time.monotonic()
done = subprocess.run([tool, log, out], stderr=subprocess.PIPE, text=True)
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
if done.returncode != 0:
    sys.exit(f"ventholm-logplot failed: {done.stderr.strip()}")
size = os.path.getsize(log) / 2**20
print(f"{label}: {int(lines):,} lines ({size:.1f} MiB): {wall:.2f} s wall, "
      f"{use.ru_utime + use.ru_stime:.2f} s CPU, peak memory {use.ru_maxrss / 1024:.1f} MiB")
PY
}
run "picture, one day" 86400 day.png
run "picture, ten days" 864000 day.png
run "table, one day" 86400 day.csv
run "table, ten days" 864000 day.csv

# A season's log: the time of one day's picture must not grow with the log.
seek() {  # seek DAYS
  "$build/bench/logplot_makelog" "$work/log.txt" $(($1 * 86400))
  python3 - "$1" "$work" "$build/tools/logplot/ventholm-logplot" "$old" <<'PY'
import datetime, os, subprocess, sys, time
days, work, tool, old = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
log = os.path.join(work, "log.txt")
def best(cmd):
    times = []
    for _ in range(3):
        start = time.monotonic()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return min(times)
stats = subprocess.run([tool, "--stats", log, os.path.join(work, "day.png")], check=True,
                       capture_output=True, text=True).stdout
last = next(l[4:] for l in stats.splitlines() if l.startswith("day "))
middle = (datetime.date(2026, 12, 9) + datetime.timedelta(days=days // 2)).isoformat()
stats = subprocess.run([tool, "--stats", "--date", middle, log, os.path.join(work, "day.png")], check=True,
                       capture_output=True, text=True).stdout
middleText = next(l[4:] for l in stats.splitlines() if l.startswith("day "))
rows = [("grep -c of the last day", ["grep", "-c", "^" + last + " ", log]),
        (f"grep -c of {middle}", ["grep", "-c", "^" + middleText + " ", log]), ("wc -l", ["wc", "-l", log])]
builds = [("this build", tool)] + ([("old build", os.path.join(old, "tools/logplot/ventholm-logplot"))] if old else [])
for name, t in builds:
    rows += [(f"{name}: last day", [t, log, os.path.join(work, "day.png")]),
             (f"{name}: {middle}", [t, "--date", middle, log, os.path.join(work, "day.png")]),
             (f"{name}: whole table", [t, log, os.path.join(work, "all.csv")])]
size = os.path.getsize(log) / 2**20
print(f"{days} days ({days * 86400:,} lines, {size:.0f} MiB), best of three:")
for label, cmd in rows:
    print(f"  {label:32} {best(cmd):6.2f} s")
PY
}
if [[ -n $old ]]; then
  cmake --build "$old" -j2 --target ventholm-logplot >/dev/null
fi
seek 1
seek 100
if [[ $season == 1 ]]; then
  seek 365
fi
