#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The setup program in a fresh Wine prefix, as staff and a field user meet it: a silent
# install into the user's own programs folder, the Start menu link, the entry in
# "Installed apps", the installed station started from its link logging the simulator's
# sentences on COM3, a setup run while the station runs, an upgrade by a newer setup that
# keeps settings.txt and log.txt byte for byte, a silent uninstall that keeps them and
# removes the rest, and /D= and /COM= for staff.
# Usage: setup_test.sh SETUP NEWER_SETUP NODESIM OUTDIR (wine, Xvfb and xdotool on PATH)
set -euo pipefail
setup="$1" newer="$2" sim="$3" outdir="$4"
export WINEDEBUG=-all
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
source "$(dirname "$0")/common.sh"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
sha() { sha256sum "$1" | cut -d' ' -f1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ventholm'
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
run_setup() {  # run_setup EXE ARGS...: its exit code in $rc
  rc=0; wine "$@" || rc=$?
}

start_display_and_wine
localappdata="$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')"
appdata="$(wine cmd /c 'echo %APPDATA%' | tr -d '\r')"
dir="$(winepath -u "$localappdata\\Programs\\Ventholm")"
link="$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Ventholm.lnk")"

# 1. A port number that is no COM port is refused before anything is written.
run_setup "$setup" /S /COM=0x3
[ "$rc" -eq 2 ] || fail "/COM=0x3 should end with exit code 2, got $rc"
[ ! -e "$dir" ] || fail "a refused setup made $dir"
echo "ok: /COM=0x3 is refused with exit code 2 and installs nothing"

# 2. A silent install, by default into the user's own programs folder.
t0=$SECONDS
run_setup "$setup" /S /COM=3
[ "$rc" -eq 0 ] || fail "the silent install ended with exit code $rc"
for f in ventholm.exe ventholm-chooser.exe ventholm-logplot.exe uninstall.exe LICENSE.txt platforms/qwindows.dll; do
  [ -f "$dir/$f" ] || fail "no $f in $dir"
done
[ "$(head -n1 "$dir/settings.txt")" = $'3\r' ] || fail "settings.txt does not start with 3: $(head -n1 "$dir/settings.txt")"
strings -el "$dir/ventholm.exe" | grep -qx 'Ventholm barometric sensor network station' \
  || fail "ventholm.exe carries no version information"
echo "ok: /S installs into $localappdata\\Programs\\Ventholm in $((SECONDS - t0)) s, settings.txt starts with 3"

# 3. The links start ventholm.exe and the chooser in their folder.
# link_fields LINK: the link's target and working folder, spaces as |.
link_fields() {
  python3 - "$1" <<'EOF'
import struct, sys
# The shell link format: a header, an optional item list and link info, then counted
# strings (name, relative path, working folder, arguments, icon), UTF-16 when flagged.
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x1:
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
target = ""
if flags & 0x2:
    size, header, info_flags, _, base = struct.unpack_from("<IIIII", data, pos)[:5]
    if info_flags & 0x1:
        start = pos + struct.unpack_from("<I", data, pos + 16)[0]
        target = data[start:data.index(b"\0", start)].decode("latin-1")
    pos += size
strings = []
for bit in (0x4, 0x8, 0x10, 0x20, 0x40):
    if flags & bit:
        n = struct.unpack_from("<H", data, pos)[0]
        wide = 2 if flags & 0x80 else 1
        text = data[pos + 2:pos + 2 + n * wide]
        strings.append(text.decode("utf-16-le" if wide == 2 else "latin-1"))
        pos += 2 + n * wide
    else:
        strings.append("")
print(target.replace(" ", "|"), strings[2].replace(" ", "|"))
EOF
}
chooser_link="$(dirname "$link")/Ventholm - choose the adapter.lnk"
for row in "$link|ventholm.exe" "$chooser_link|ventholm-chooser.exe"; do
  lnk="${row%|*}" exe="${row##*|}"
  [ -f "$lnk" ] || fail "no Start menu link $lnk"
  read -r target workdir < <(link_fields "$lnk")
  target="${target//|/ }" workdir="${workdir//|/ }"
  [ "$target" = "$localappdata\\Programs\\Ventholm\\$exe" ] || fail "the link $(basename "$lnk") leads to '$target'"
  [ "$workdir" = "$localappdata\\Programs\\Ventholm" ] || fail "the link $(basename "$lnk") starts in '$workdir'"
  echo "ok: the Start menu link $(basename "$lnk" .lnk) starts $target in $workdir"
done

# 4. The entry in "Installed apps".
[ "$(reg_value DisplayName)" = Ventholm ] || fail "no DisplayName Ventholm in $key"
version="$(reg_value DisplayVersion)"
[ -n "$version" ] || fail "no DisplayVersion"
[ "$(reg_value Publisher)" = "Ventholm maintainers" ] || fail "no Publisher"
[ "$(reg_value DisplayIcon)" = "$localappdata\\Programs\\Ventholm\\ventholm.exe,0" ] || fail "DisplayIcon: $(reg_value DisplayIcon)"
quiet="$(reg_value QuietUninstallString)"
[ "$quiet" = "\"$localappdata\\Programs\\Ventholm\\uninstall.exe\" /S" ] || fail "QuietUninstallString: $quiet"
[ $(( $(reg_value EstimatedSize) )) -gt 1000 ] || fail "EstimatedSize: $(reg_value EstimatedSize)"
echo "ok: Installed apps lists Ventholm $version by Ventholm maintainers, with icon, size and a quiet uninstall"

# 5. Started from its link, the station logs the simulator's sentences on COM3.
"$sim" --folder "$WINEPREFIX/dosdevices" --port 3 --rate 0.5 > "$work/commands.txt" 2>"$work/sim.err" & pids+=($!)
wait_for 10 test -L "$WINEPREFIX/dosdevices/com3" || fail "the simulator made no com3"
wine start /wait "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Ventholm.lnk" & st=$!
wait_for 60 bash -c "[ \$(wc -l 2>/dev/null < '$dir/log.txt' || echo 0) -ge 3 ]" || fail "log.txt did not fill"
line="$(head -n1 "$dir/log.txt")"
head -n 3 "$dir/log.txt" | logline /dev/stdin 3 >/dev/null || fail "log.txt is not whole lines in the station's format"
echo "ok: the station started from its link logs the simulator's sentences: $(tr -d '\r' <<<"$line")"

# 6. A setup run while the station runs changes nothing, and says so in its exit code.
before="$(sha "$dir/ventholm.exe")"
run_setup "$newer" /S
[ "$rc" -eq 3 ] || fail "a setup while the station runs should end with exit code 3, got $rc"
[ "$(sha "$dir/ventholm.exe")" = "$before" ] || fail "a setup while the station runs replaced ventholm.exe"
[ "$(reg_value DisplayVersion)" = "$version" ] || fail "a setup while the station runs changed the entry"
echo "ok: a silent setup while the station runs ends with exit code 3 and replaces nothing"
wine taskkill /im ventholm.exe >/dev/null 2>&1 || true
wait "$st" || true
wait_for 20 bash -c "! pgrep -f 'ventholm\\.exe' >/dev/null" || fail "the station did not end"
[ "$(tail -c 2 "$dir/log.txt" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || fail "the log does not end with a whole line"

# 7. An upgrade replaces the programs and keeps the user's files byte for byte.
settings_sum="$(sha "$dir/settings.txt")" log_sum="$(sha "$dir/log.txt")"
cp "$dir/ventholm-logplot.exe" "$work/logplot.exe"
printf 'changed' >> "$dir/ventholm-logplot.exe"
run_setup "$newer" /S
[ "$rc" -eq 0 ] || fail "the upgrade ended with exit code $rc"
cmp -s "$dir/ventholm-logplot.exe" "$work/logplot.exe" || fail "the upgrade did not replace ventholm-logplot.exe"
[ "$(sha "$dir/settings.txt")" = "$settings_sum" ] || fail "the upgrade changed settings.txt"
[ "$(sha "$dir/log.txt")" = "$log_sum" ] || fail "the upgrade changed log.txt"
newversion="$(reg_value DisplayVersion)"
[ "$newversion" != "$version" ] || fail "the upgrade left DisplayVersion at $version"
echo "ok: an upgrade to $newversion replaces the programs and keeps settings.txt and log.txt byte for byte"

# 8. The quiet uninstall, as Installed apps runs it, keeps the user's files only.
program="${quiet%\" /S}"
wine "${program#\"}" /S
wait_for 30 bash -c "[ ! -e '$dir/uninstall.exe' ] && ! wine reg query '$key' >/dev/null 2>&1" \
  || fail "the quiet uninstall left uninstall.exe or the entry"
left="$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$left" = "./log.txt ./settings.txt " ] || fail "the uninstall left: $left"
[ "$(sha "$dir/settings.txt")" = "$settings_sum" ] && [ "$(sha "$dir/log.txt")" = "$log_sum" ] \
  || fail "the uninstall changed settings.txt or log.txt"
[ ! -e "$link" ] && [ ! -e "$chooser_link" ] || fail "the uninstall left a link"
echo "ok: the quiet uninstall removes the programs, the links and the entry, and keeps settings.txt and log.txt"

# 9. /D= chooses the folder; a folder without settings.txt gets the /COM= number.
# /D= takes the rest of the line, spaces and all, unquoted: as cmd passes it.
rc=0; wine cmd /c "$(winepath -w "$setup") /S /COM=12 /D=C:\Field stations\Ventholm" || rc=$?
[ "$rc" -eq 0 ] || fail "the install with /D= ended with exit code $rc"
other="$(winepath -u 'C:\Field stations\Ventholm')"
[ -f "$other/ventholm.exe" ] || fail "/D= did not install into C:\\Field stations\\Ventholm"
[ "$(head -n1 "$other/settings.txt")" = $'12\r' ] || fail "/COM=12 gave settings.txt: $(head -n1 "$other/settings.txt")"
[ "$(reg_value InstallLocation)" = 'C:\Field stations\Ventholm' ] || fail "InstallLocation: $(reg_value InstallLocation)"
echo "ok: /D= installs into C:\\Field stations\\Ventholm, and /COM=12 starts its settings.txt"
echo "setup test passed"
