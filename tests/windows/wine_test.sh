#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows station from its zip, under Wine and Xvfb, through a real COM port:
# COM3 in the Wine prefix leads to the pseudo-terminal the (Linux) simulator plays the
# node on. Checks that a missing port ends with the start-up message box, that the
# adapter chooser sets COM3 in settings.txt, that log.txt
# fills in the station's format, that a click on Reset puts "6!" on the line, that a
# close, and the end of the session on COM12, end it with exit code 0 and whole lines.
# Under Korean, Greek, Bulgarian and Arabic regional settings the log tool reads back
# every line the station wrote. Saves a screenshot of the window in OUTDIR.
# Usage: wine_test.sh ZIP NODESIM OUTDIR (WINEPREFIX set, wine, Xvfb and xdotool on PATH)
set -euo pipefail
zip="$1" sim="$2" outdir="$3"
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
work="$(mktemp -d)"
source "$(dirname "$0")/common.sh"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  rm -f "$WINEPREFIX/dosdevices/com3" "$WINEPREFIX/dosdevices/com12"
  rm -rf "$work"
}
trap cleanup EXIT

start_display_and_wine

(cd "$work" && unzip -q "$zip")
station="$work/Ventholm"
[ -f "$station/ventholm.exe" ] || fail "no ventholm.exe in the zip"

# 1. A missing port ends with the start-up message box, and exit code 1.
printf '9\r\n' > "$station/settings.txt"
(cd "$station" && exec wine ventholm.exe) & st=$!
wait_for 60 xdotool search --name '^Ventholm$' >/dev/null 2>&1 || fail "no start-up message box for a missing port"
box="$(xdotool search --name '^Ventholm$' | head -n1)"
xdotool key --window "$box" Return 2>/dev/null
rc=0; wait "$st" || rc=$?
[ "$rc" -eq 1 ] || fail "a missing port should end with exit code 1, got $rc"
[ ! -s "$station/log.txt" ] || fail "a station that did not start wrote a log"
echo "ok: a missing port (COM9) ends with the start-up message box and exit code 1"

# 2. The adapter chooser, then the station on COM3 against the simulator. The chooser
# writes the COM number on the first line and keeps the rest byte for byte.
printf '9\r\nmy notes\r\n' > "$station/settings.txt"
"$sim" --folder "$WINEPREFIX/dosdevices" --port 3 --rate 0.5 > "$work/commands.txt" 2>"$work/sim.err" & sim_pid=$!
pids+=($sim_pid)
wait_for 10 test -L "$WINEPREFIX/dosdevices/com3" || fail "the simulator made no com3"
rc=0
(cd "$station" && exec timeout 120 wine ventholm-chooser.exe --list) > "$work/list.out" 2>&1 </dev/null || rc=$?
echo "ventholm-chooser --list under Wine (exit $rc):"
sed 's/^/  | /' "$work/list.out"
# What Wine gives: only the ports its registry names (COM1, its /dev/ttyS0), without USB
# ids, so built-in and not opened; the simulator's COM3 is a dosdevices link Qt's port
# list does not see. So nothing is heard, nothing starred, and the exit says so.
[ "$rc" -eq 3 ] || fail "ventholm-chooser --list under Wine should exit 3 (no port carries the network), got $rc"
! grep -q '^\*' "$work/list.out" || fail "--list starred a port it cannot have heard"
grep -q 'COM3' "$work/list.out" && fail "--list now sees the simulator's COM3: this row should expect it heard"
listed="$(grep -c '^  COM[0-9]' "$work/list.out" || true)"
[ "$(grep -c 'not opened (a built-in port' "$work/list.out" || true)" -eq "$listed" ] \
  || fail "--list opened a port Wine gives as built-in"
echo "ok: ventholm-chooser --list under Wine lists $listed built-in port(s), opens none, stars none and exits 3"
(cd "$station" && exec timeout 120 wine ventholm-chooser.exe --use COM3) > "$work/use.out" 2>&1 </dev/null \
  || fail "ventholm-chooser --use COM3 failed: $(cat "$work/use.out")"
[ "$(cat "$station/settings.txt")" = $'3\r\nmy notes\r' ] \
  || fail "--use COM3 wrote $(od -c "$station/settings.txt" | head -n 3)"
grep -q 'Before: settings.txt names port 9 (COM9)' "$work/use.out" \
  || fail "--use COM3 did not say what was there: $(cat "$work/use.out")"
echo "ok: ventholm-chooser --use COM3 put 3 on the first line of settings.txt, kept the rest, and said what was there"
(cd "$station" && exec wine ventholm.exe) & st=$!
wait_for 60 test -s "$station/log.txt" || fail "log.txt did not fill"
wait_for 20 bash -c "[ \$(wc -l < '$station/log.txt') -ge 5 ]" || fail "log.txt holds fewer than 5 lines"
# Date, time and the sentence as the simulator sent it, CR LF ended.
line="$(head -n1 "$station/log.txt")"
head -n 5 "$station/log.txt" | logline /dev/stdin 5 >/dev/null || fail "log.txt is not whole lines in the station's format"
echo "ok: log.txt fills with the simulator's sentences: $(tr -d '\r' <<<"$line")"

# The window as Wine shows it; the Reset button at its place in the window table
# (twips 4440, 7320, 1335 by 375: pixels 296, 488, 89 by 25) from the client area's corner.
win="$(xdotool search --name '^Ventholm v ' | head -n1)"
[ -n "$win" ] || fail "no station window"
sleep 1
xdotool mousemove --window "$win" $((296 + 44)) $((488 + 12)) click 1 2>/dev/null
wait_for 10 grep -q ' 6!$' "$work/commands.txt" || fail "Reset put no 6! on the line: $(cat "$work/commands.txt")"
echo "ok: a click on Reset put 6! on the line"
sleep 2
shot="$outdir/ventholm-wine.png"
import -window "$win" "$shot" && echo "screenshot: $shot"

# 3. A close (WM_CLOSE, as the window's close box sends) writes the log and exits 0.
before="$(wc -l < "$station/log.txt")"
wine taskkill /im ventholm.exe >/dev/null 2>&1 || true
rc=0; wait "$st" || rc=$?
[ "$rc" -eq 0 ] || fail "a close should end with exit code 0, got $rc"
after="$(wc -l < "$station/log.txt")"
[ "$after" -ge "$before" ] || fail "the log shrank on close"
[ "$(tail -c 2 "$station/log.txt" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || fail "the log does not end with a whole line"
echo "ok: a close ends with exit code 0 and whole lines ($after in log.txt)"

# 4. Port 12 (COM10 and up are reached only as \\.\COM<N>), ended by the end of the
# session (WM_ENDSESSION, as logging off or shutting down Windows sends).
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
rm -f "$station/log.txt"
printf '12\r\n' > "$station/settings.txt"
"$sim" --folder "$WINEPREFIX/dosdevices" --port 12 --rate 0.5 > "$work/commands12.txt" 2>>"$work/sim.err" & sim_pid=$!
pids+=($sim_pid)
wait_for 10 test -L "$WINEPREFIX/dosdevices/com12" || fail "the simulator made no com12"
(cd "$station" && exec wine ventholm.exe) & st=$!
wait_for 60 bash -c "[ \$(wc -l 2>/dev/null < '$station/log.txt' || echo 0) -ge 3 ]" || fail "log.txt did not fill on COM12"
wineboot --end-session >/dev/null 2>&1 || true
rc=0; wait "$st" || rc=$?
[ "$rc" -eq 0 ] || fail "the end of the session should end the station with exit code 0, got $rc"
[ "$(tail -c 2 "$station/log.txt" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || fail "the log does not end with a whole line"
echo "ok: COM12 opens, and the end of the session ends the station with exit code 0 and whole lines ($(wc -l < "$station/log.txt") in log.txt)"

# 5. One encoding: Wine takes the regional settings, and the ANSI code page with them (949,
# 1253, 1251, 1256), from LANG. The Greek, Bulgarian and Arabic stamps then hold letters or
# digits outside ASCII (Wine's Korean ones do not: its afternoon is "PM"); the log tool on
# the same laptop reads back every line the station wrote.
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
printf '3\r\n' > "$station/settings.txt"
"$sim" --folder "$WINEPREFIX/dosdevices" --port 3 --rate 0.2 > /dev/null 2>>"$work/sim.err" & sim_pid=$!
pids+=($sim_pid)
wait_for 10 test -L "$WINEPREFIX/dosdevices/com3" || fail "the simulator made no com3"
for row in "ko_KR ascii" "el_GR other" "bg_BG other" "ar_EG other"; do
  read -r locale stamps <<<"$row"
  rm -f "$station/log.txt" "$work/day.csv"
  (cd "$station" && exec env LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 wine ventholm.exe) & st=$!
  wait_for 60 bash -c "[ \$(wc -l 2>/dev/null < '$station/log.txt' || echo 0) -ge 20 ]" || fail "$locale: log.txt did not fill"
  wine taskkill /im ventholm.exe >/dev/null 2>&1 || true
  rc=0; wait "$st" || rc=$?
  [ "$rc" -eq 0 ] || fail "$locale: a close should end with exit code 0, got $rc"
  if [ "$stamps" = other ]; then
    LC_ALL=C grep -q $'[\x80-\xff]' "$station/log.txt" || fail "$locale: the stamps are ASCII, so the settings did not take"
  fi
  lines="$(wc -l < "$station/log.txt")"
  # A tool that cannot start shows a message box, which nobody here would close.
  (cd "$station" && exec timeout 120 env LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 \
     wine ventholm-logplot.exe log.txt "$(winepath -w "$work/day.csv")") \
    > "$work/logplot.out" 2>&1 </dev/null || fail "$locale: ventholm-logplot failed: $(cat "$work/logplot.out")"
  rows=$(( $(wc -l < "$work/day.csv") - 1 ))
  [ "$rows" -eq "$lines" ] || fail "$locale: $lines log lines gave $rows rows"
  echo "ok: $locale: $lines lines written, $rows rows read back; stamp $(head -n1 "$station/log.txt" | cut -d, -f1)"
done
echo "wine test passed"
