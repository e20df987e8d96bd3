#!/usr/bin/env bash
# check-msi-wine.sh VERSION DIST
# The 64-bit installer under 64-bit Wine, in a scratch prefix and a scratch
# HOME (Wine's menu builder off: the Start-menu shortcuts would otherwise
# become desktop files in the real home):
#   0. msiexec /i with AUTOSTART=1 alone is refused (its launch condition):
#      nothing installed, no logon entry with an empty port;
#   1. msiexec /i with AUTOSTART=1 BRIDGE_PORT=COM7: pdt.exe --version from
#      Program Files prints VERSION, the logon entry and the driver's registry
#      values are there;
#   2. a package of a higher version, installed without properties, replaces
#      it (one product, the new version) and keeps the logon entry;
#   3. a build of that version from other files (another product code)
#      replaces it too;
#   4. the older package is then refused (a downgrade);
#   5. msiexec /x leaves no file, Start-menu entry, registry value or product
#      of ours;
#   6. AUTOSTART=0 on an upgrade drops the logon entry; pdtbridge install COM5
#      writes one, a bad port is refused, pdtbridge uninstall removes it;
#   7. pdtbridge start COM4 runs pdt.exe serve COM4 with its output in the
#      user's %LOCALAPPDATA%\Zebex PDT\bridge.log and its login address in the
#      token file beside it.
# Exit code 77 when Wine cannot run here.
set -uo pipefail
version=$1 dist=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || { echo "skipped: 64-bit Wine is not installed"; exit 77; }
for file in win32/PDT.dll win64/PDT.dll win64/pdt.exe win64/pdtbridge.exe; do
    [ -f "$dist/$file" ] || { echo "skipped: $dist/$file missing (build and install linux, win64 and win32)"; exit 77; }
done

scratch=$(mktemp -d)
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
# No display: nothing may wait for a click.
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
cleanup() {
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# The next version: the patch number plus one.
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
for v in "$version" "$newer"; do
    bash "$root/installer/build-msi.sh" "$v" x64 "$dist" "$scratch/pdt-$v.msi" >/dev/null ||
        { echo "FAIL: build-msi.sh $v"; exit 1; }
done
# The same version from other files: one of them changed (bytes after a PE
# file's end do not change what it does).
mkdir -p "$scratch/other/win32" "$scratch/other/win64"
for file in "$dist"/win32/* "$dist"/win64/*; do
    [ -f "$file" ] && ln -s "$file" "$scratch/other/${file#"$dist"/}"
done
rm "$scratch/other/win32/pdthost.exe"
{ cat "$dist/win32/pdthost.exe"; printf 'rebuilt'; } >"$scratch/other/win32/pdthost.exe"
bash "$root/installer/build-msi.sh" "$newer" x64 "$scratch/other" "$scratch/pdt-$newer-rebuilt.msi" >/dev/null ||
    { echo "FAIL: build-msi.sh $newer"; exit 1; }

"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
[ -d "$WINEPREFIX/drive_c/windows" ] || { echo "skipped: Wine could not make a prefix here"; exit 77; }

program_files="$WINEPREFIX/drive_c/Program Files/Zebex PDT"
installed='C:\Program Files\Zebex PDT'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value='Zebex PDT web bridge'

# wine_run OUT PROGRAM ARGS...: the exit code, cut to 8 bits by Wine (1603 is 67).
wine_run() {
    local out=$1; shift
    "$wine" "$@" >"$out" 2>&1
}
msiexec() { wine_run "$scratch/msiexec.log" msiexec "$@" /qn; }
# reg_value KEY NAME [/reg:64]: the value's data, empty when it is not there.
reg_value() {
    "$wine" reg query "$1" /v "$2" ${3:-} 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
products() { # the installed products named like ours, as "name version" lines
    "$wineserver" -w
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | awk '/^HKEY_/ { if (name == "Zebex Z-2030 driver") print version; name = version = "" }
                          $1 == "DisplayName" { name = $0; sub(/^ *DisplayName *REG_SZ */, "", name) }
                          $1 == "DisplayVersion" { version = $3 }
                          END { if (name == "Zebex Z-2030 driver") print version }'
}
expect() { # expect WHAT ACTUAL WANTED
    [ "$2" = "$3" ] && echo "ok: $1" || fail "$1: '$2', expected '$3'"
}

echo "== install $version with AUTOSTART=1 and no BRIDGE_PORT"
msiexec /i "Z:$scratch/pdt-$version.msi" AUTOSTART=1
rc=$?
[ $rc = $((1603 % 256)) ] && echo "ok: refused (1603)" || fail "AUTOSTART=1 alone ended with $rc"
expect "nothing installed" "$(products)" ""
expect "no logon entry" "$(reg_value "$run_key" "$run_value")" ""
[ -d "$program_files" ] && fail "files in $program_files"

echo "== install $version with AUTOSTART=1 BRIDGE_PORT=COM7"
msiexec /i "Z:$scratch/pdt-$version.msi" \
    AUTOSTART=1 BRIDGE_PORT=COM7 || fail "msiexec /i ended with $?"
wine_run "$scratch/version.out" "$program_files/pdt.exe" --version || fail "pdt.exe --version ended with $?"
expect "pdt.exe --version from Program Files" "$(head -1 "$scratch/version.out" | tr -d '\r')" "pdt $version"
expect "the logon entry" "$(reg_value "$run_key" "$run_value")" "\"$installed\\pdtbridge.exe\" start COM7"
expect "the chosen port" "$(reg_value 'HKCU\Software\Zebex\PDT\Bridge' Port)" COM7
for view in /reg:32 /reg:64; do
    expect "DriverWin32 ($view)" "$(reg_value 'HKLM\Software\Zebex\PDT' DriverWin32 $view)" "$installed\\win32\\PDT.dll"
    expect "DriverWin64 ($view)" "$(reg_value 'HKLM\Software\Zebex\PDT' DriverWin64 $view)" "$installed\\win64\\PDT.dll"
done
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Zebex PDT/*.lnk' -printf '%f\n' | sort | tr '\n' ',')
expect "Start-menu entries" "$menu" "Ports.lnk,Read the terminal.lnk,Web bridge.lnk,"
expect "the home is untouched" "$(find "$HOME" -mindepth 1 | head -3)" ""

echo "== upgrade to $newer without properties"
msiexec /i "Z:$scratch/pdt-$newer.msi" || fail "msiexec /i (upgrade) ended with $?"
expect "one product, the newer" "$(products | tr '\n' ' ')" "$newer "
expect "the logon entry is kept" "$(reg_value "$run_key" "$run_value")" "\"$installed\\pdtbridge.exe\" start COM7"
[ -f "$program_files/win32/PDT.dll" ] && [ -f "$program_files/pdt.exe" ] && echo "ok: files in place" ||
    fail "files missing after the upgrade"

echo "== $newer rebuilt"
msiexec /i "Z:$scratch/pdt-$newer-rebuilt.msi" || fail "msiexec /i (rebuild) ended with $?"
expect "one product" "$(products | tr '\n' ' ')" "$newer "
expect "the logon entry is kept" "$(reg_value "$run_key" "$run_value")" "\"$installed\\pdtbridge.exe\" start COM7"

echo "== $version over $newer"
msiexec /i "Z:$scratch/pdt-$version.msi"
rc=$?
[ $rc = $((1603 % 256)) ] && echo "ok: the downgrade is refused (1603)" || fail "the downgrade ended with $rc"
expect "still the newer" "$(products | tr '\n' ' ')" "$newer "

echo "== uninstall"
msiexec /x "Z:$scratch/pdt-$newer-rebuilt.msi" || fail "msiexec /x ended with $?"
"$wineserver" -w
left=$(find "$WINEPREFIX/drive_c" -ipath '*zebex*' | head -5)
expect "no file or folder of ours" "$left" ""
expect "no logon entry" "$(reg_value "$run_key" "$run_value")" ""
expect "no product" "$(products)" ""
registry=$(grep -il 'zebex' "$WINEPREFIX"/*.reg | tr '\n' ' ')
expect "no registry key of ours" "$registry" ""

echo "== AUTOSTART=0 on an upgrade, then pdtbridge install/uninstall"
msiexec /i "Z:$scratch/pdt-$version.msi" AUTOSTART=1 BRIDGE_PORT=COM4 || fail "msiexec /i ended with $?"
expect "the logon entry" "$(reg_value "$run_key" "$run_value")" "\"$installed\\pdtbridge.exe\" start COM4"
msiexec /i "Z:$scratch/pdt-$newer.msi" AUTOSTART=0 || fail "msiexec /i (upgrade) ended with $?"
expect "no logon entry" "$(reg_value "$run_key" "$run_value")" ""
expect "no choice kept" "$(reg_value 'HKCU\Software\Zebex\PDT\Bridge' Port)" ""
wine_run "$scratch/bridge.out" "$program_files/pdtbridge.exe" install com5 || fail "pdtbridge install ended with $?"
expect "pdtbridge install com5" "$(reg_value "$run_key" "$run_value")" "\"$installed\\pdtbridge.exe\" start COM5"
expect "its port" "$(reg_value 'HKCU\Software\Zebex\PDT\Bridge' Port)" COM5
wine_run "$scratch/bridge.out" "$program_files/pdtbridge.exe" install 'COM5 --listen 0.0.0.0:80'
expect "a bad port: exit code" "$?" 2
grep -q "is not a COM port" "$scratch/bridge.out" && echo "ok: ... said on standard error" ||
    fail "pdtbridge said: $(cat "$scratch/bridge.out")"
expect "... and the entry unchanged" "$(reg_value "$run_key" "$run_value")" "\"$installed\\pdtbridge.exe\" start COM5"
wine_run "$scratch/bridge.out" "$program_files/pdtbridge.exe" uninstall || fail "pdtbridge uninstall ended with $?"
expect "pdtbridge uninstall" "$(reg_value "$run_key" "$run_value")" ""
expect "... and the choice" "$(reg_value 'HKCU\Software\Zebex\PDT\Bridge' Port)" ""
msiexec /x "Z:$scratch/pdt-$newer.msi" || fail "msiexec /x ended with $?"
"$wineserver" -w
expect "no file of ours" "$(find "$WINEPREFIX/drive_c" -ipath '*zebex*' | head -5)" ""

echo "== pdtbridge start"
msiexec /i "Z:$scratch/pdt-$version.msi" || fail "msiexec /i ended with $?"
wine_run "$scratch/bridge.out" "$program_files/pdtbridge.exe" start COM4 || fail "pdtbridge start ended with $?"
# The service's first line goes to bridge.log, but Wine may hold a redirected
# output back while the program runs; its token file holds the same login
# address at once.
log= token=
for _ in $(seq 120); do
    log=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Zebex PDT/bridge.log' -size +0 | head -1)
    token=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Zebex PDT/pdt-serve-*.token' -size +0 | head -1)
    [ -n "$token" ] && grep -q '^http://' "$token" && break
    [ -n "$log" ] && grep -qE "unknown command 'serve'|^http://" "$log" && break
    sleep 0.25
done
if [ -n "$token" ] && grep -q '^http://' "$token"; then
    echo "ok: pdt.exe serve COM4 ran: $(grep '^http://' "$token" | tr -d '\r' | sed 's/token=.*/token=.../')"
elif [ -n "$log" ] && grep -qE "^http://" "$log"; then
    echo "ok: pdt.exe serve COM4 ran: $(grep '^http://' "$log" | head -1 | tr -d '\r' | sed 's/token=.*/token=.../')"
else
    fail "no login address from pdt.exe serve COM4: $(cat "$scratch/bridge.out" "$log" 2>/dev/null)"
fi
exit $status
