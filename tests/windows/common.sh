# SPDX-License-Identifier: GPL-3.0-or-later
# What the Wine tests share; sourced. Each test keeps its own cleanup, which kills $pids.
pids=()
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.2; done
}
# An X display of its own, and a Wine prefix (made if new) with a server of its own, whose
# object dumps at a session's end go nowhere.
start_display_and_wine() {
  local display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
  export DISPLAY="$display"
  wait_for 10 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
  [ -d "$WINEPREFIX/drive_c" ] || wineboot -i >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 </dev/null
}

# logline FILE [MIN]: every line of FILE a whole log line, at least MIN of them (the test
# scripts' one reader of the log line).
logline() { python3 "$(dirname "${BASH_SOURCE[0]}")/../support/logline.py" check "$@"; }
