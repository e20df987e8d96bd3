#!/usr/bin/env bash
# check-pdt-exe.sh PDT_EXE VERSION
# pdt.exe under Wine against the simulated terminal on a pty mapped to COM9
# (tests/wine/with-peers.sh): --version, receive by COM9 and by \\.\COM9 in
# CSV, and in XLSX to standard output and with -o stock.xlsx (the same
# workbook, read back by openpyxl, as the linux preset's pdt receive writes
# from the same terminal), detect against a terminal that answers at one speed only, watch over
# two dockings ended by Ctrl-C, ports listing COM9, and serve: a download
# through the API with the login and the refusals, long paths without a token
# refused while the status still answers, the token file removed at the end,
# and serve --install with download options and --uninstall writing and
# removing the logon entry. Exit code 77 when Wine cannot run it here.
set -uo pipefail
# One limit for all the runs below (tests/wine/wine-env.sh, PDT_TEST_TIMEOUT).
if [ -n "${PDT_TEST_TIMEOUT:-}" ] && [ -z "${PDT_TEST_DEADLINE:-}" ]; then
    export PDT_TEST_DEADLINE=$(($(date +%s) + PDT_TEST_TIMEOUT))
fi
exe=$1 version=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
peers=$root/tests/wine/with-peers.sh
sim="$root/tests/driver/sim-peer.sh --records 12 --repeat"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# run_with PEER NAME ARGS...: pdt.exe ARGS with PEER on COM9; output in files.
run_with() {
    local peer=$1 name=$2; shift 2
    "$peers" --com 9 "$peer" -- "$exe" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
    local rc=$?
    [ $rc = 77 ] && { echo "skipped: Wine cannot run $(basename "$exe") here"; exit 77; }
    tr -d '\r' <"$scratch/$name.out" >"$scratch/$name.txt"
    return $rc
}
run() { run_with "$sim" "$@"; }

run version --version || fail "--version exit code $?"
first=$(head -1 "$scratch/version.txt")
[ "$first" = "pdt $version" ] && echo "ok: $first" || fail "--version printed '$first'"
run help --help || fail "--help exit code $?"
grep -q '^  serve ' "$scratch/help.txt" && echo "ok: --help lists serve" ||
    { fail "--help does not list serve:"; cat "$scratch/help.txt"; }

for device in COM9 '\\.\COM9'; do
    if run receive receive --device "$device" --format csv --progress none --quantity-field 3 --timeout 20; then
        records=$(grep -c . "$scratch/receive.txt")
        # The simulator's generated records: barcode;name;quantity, here CSV
        # with a header line and the quantity of field 3.
        # CSV keeps its CR LF: one CR per line, no more (stdout is binary).
        if [ "$records" -ge 12 ] && grep -q ',' "$scratch/receive.txt" &&
            ! grep -q $'\r\r' "$scratch/receive.out"; then
            echo "ok: receive --device $device: $records lines"
        else
            fail "receive --device $device printed:"; cat "$scratch/receive.txt"
        fi
    else
        fail "receive --device $device ended with $?:"; cat "$scratch/receive.err" "$scratch/receive.txt"
    fi
done

# XLSX: the workbook of the linux preset's pdt receive from the same
# simulated terminal is the yardstick; openpyxl reads each back (xlsx_dump.py:
# cells, types, formats, fills, panes, filter, widths; not the download's time).
native=
for candidate in "$root/build/linux/tools/pdt/pdt" "$root/dist/linux/pdt"; do
    [ -x "$candidate" ] && { native=$candidate; break; }
done
dump() { /usr/bin/python3 "$root/tests/release/xlsx_dump.py" "$1" 2>&1; }
if [ -n "$native" ] && /usr/bin/python3 -c 'import openpyxl' 2>/dev/null; then
    "$native" simulate --link "$scratch/sim" --records 12 >/dev/null 2>&1 &
    simulator=$!
    for _ in $(seq 300); do [ -e "$scratch/sim" ] && break; sleep 0.1; done
    "$native" receive --device "$scratch/sim" --quantity-field 3 --timeout 20 --progress none \
        -o "$scratch/linux.xlsx" 2>"$scratch/linux-xlsx.err" || fail "native receive -o linux.xlsx: $(cat "$scratch/linux-xlsx.err")"
    kill "$simulator" 2>/dev/null; wait "$simulator" 2>/dev/null
    dump "$scratch/linux.xlsx" >"$scratch/linux.dump"
    if [ "$(grep -c '^B[0-9]* n ' "$scratch/linux.dump")" != 12 ]; then
        fail "the native workbook has not 12 quantities:"; cat "$scratch/linux.dump"
    fi
    run xlsx-out receive --device COM9 --format xlsx --progress none --quantity-field 3 --timeout 20 ||
        fail "receive --format xlsx ended with $?: $(cat "$scratch/xlsx-out.err")"
    cp "$scratch/xlsx-out.out" "$scratch/stdout.xlsx"
    run xlsx-file receive --device COM9 --progress none --quantity-field 3 --timeout 20 \
        -o "Z:$scratch/stock.xlsx" || fail "receive -o stock.xlsx ended with $?: $(cat "$scratch/xlsx-file.err")"
    for book in stdout.xlsx stock.xlsx; do
        if [ -s "$scratch/$book" ] && cmp -s <(dump "$scratch/$book") "$scratch/linux.dump"; then
            echo "ok: receive $([ $book = stock.xlsx ] && echo '-o stock.xlsx' || echo '--format xlsx'): the workbook of pdt on Linux"
        else
            fail "$book differs from the native workbook:"; diff <(dump "$scratch/$book") "$scratch/linux.dump" | head -20
        fi
    done
else
    echo "not checked: XLSX (no native pdt, or no openpyxl)"
fi

# A terminal fixed at 2400 baud: found after the tries at 19200, 9600 and 4800.
if run_with "$root/tests/driver/sim-peer.sh --records 2 --answer-at-baud 2400" detect \
        detect COM9 --wait-ms 1000 &&
    grep -qx 'the terminal answers at 2400 8N1' "$scratch/detect.txt" &&
    grep -qx 'iBaud=2400' "$scratch/detect.txt"; then
    echo "ok: detect COM9 found 2400 8N1"
else
    fail "detect COM9:"; cat "$scratch/detect.txt" "$scratch/detect.err"
fi

# A terminal docked twice (it answers after 3 ENQs of each session): two
# files, two status lines; Ctrl-C between downloads ends with 0.
watch_dir=$scratch/watch
mkdir -p "$watch_dir"
setsid "$peers" --com 9 "$root/tests/driver/sim-peer.sh --records 2 --repeat --ignore-enqs 3" -- \
    "$exe" watch COM9 -o "Z:$watch_dir/stock-%H%M%S.csv" --quantity-field 3 \
    >"$scratch/watch.out" 2>"$scratch/watch.err" &
watcher=$!
# (Under a kept wineserver the program's output reaches its file only at the
# end: the files it writes tell how far it is.)
for _ in $(seq 120); do
    [ "$(ls "$watch_dir" | wc -l)" -ge 2 ] && break
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.5
done
kill -INT -- "-$watcher" 2>/dev/null
wait "$watcher"
rc=$?
[ $rc = 77 ] && { echo "skipped: Wine cannot run $(basename "$exe") here"; exit 77; }
files=$(ls "$watch_dir" | wc -l)
printf 'barcode,quantity\r\n4600000000015,1\r\n4600000000022,8\r\n' >"$scratch/expected.csv"
same=0
for file in "$watch_dir"/*; do cmp -s "$file" "$scratch/expected.csv" && same=$((same + 1)); done
if [ $rc = 0 ] && [ "$files" -ge 2 ] && [ "$same" = "$files" ] &&
    grep -q '^waiting for a terminal on COM9' "$scratch/watch.out" &&
    [ "$(grep -c ' 2 records -> Z:' "$scratch/watch.out")" = "$files" ]; then
    echo "ok: watch COM9: $files downloads, Ctrl-C between them ended with 0"
else
    fail "watch COM9 ended with $rc, $files files ($same as expected):"
    cat "$scratch/watch.out" "$scratch/watch.err"
fi

if run ports ports && grep -qx 'COM9.*' "$scratch/ports.txt"; then
    echo "ok: ports lists COM9"
else
    fail "ports did not list COM9:"; cat "$scratch/ports.txt" "$scratch/ports.err"
fi
# serve COM9: the login address in the token file, the API refusing what has
# no token or cookie (a forged Origin included), the login's cookie, and a
# download through the API equal to the simulator's records; Ctrl-C ends it.
serve_dir=$scratch/serve
mkdir -p "$serve_dir"
setsid "$peers" --com 9 "$sim" -- "$exe" serve COM9 --listen 127.0.0.1:0 \
    --token-file "Z:$serve_dir/token" --quantity-field 3 \
    >"$scratch/serve.out" 2>"$scratch/serve.err" &
server=$!
for _ in $(seq 120); do
    [ -s "$serve_dir/token" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.5
done
token=$(sed -n 1p "$serve_dir/token" 2>/dev/null | tr -d '\r')
login=$(sed -n 2p "$serve_dir/token" 2>/dev/null | tr -d '\r')
base=${login%%/\?token=*}
code() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
serve_ok=1
serve_fail() { fail "serve: $*"; serve_ok=0; }
if [ -z "$token" ] || [ "$login" != "$base/?token=$token" ]; then
    serve_fail "no login address in the token file: $(cat "$serve_dir/token" 2>&1)"
else
    [ "$(code "$base/api/status")" = 401 ] || serve_fail "status without token not 401"
    [ "$(code -X POST -H "Origin: $base" "$base/api/downloads")" = 401 ] ||
        serve_fail "a start with a forged Origin not 401"
    [ "$(code -H "X-PDT-Token: ${token:0:32}" "$base/api/status")" = 401 ] ||
        serve_fail "half the token not 401"
    [ "$(code -H "Origin: https://evil.example" -H "X-PDT-Token: $token" "$base/api/status")" = 403 ] ||
        serve_fail "another site's Origin not 403"
    # Preflights need no token: long paths, refused before anything routes
    # them (a pattern match over one took more stack than a mingw thread has).
    long=$(head -c 8150 /dev/zero | tr '\0' a)
    for _ in $(seq 100); do printf 'url = "%s"\noutput = /dev/null\n' "$base/$long"; done \
        >"$serve_dir/long.curl"
    codes=$(curl -s -X OPTIONS -w '%{http_code}\n' --max-time 120 -K "$serve_dir/long.curl" |
            sort | uniq -c | tr -s ' ')
    [ "$codes" = " 100 414" ] || serve_fail "100 long paths answered: $codes"
    [ "$(code -H "X-PDT-Token: $token" "$base/api/status")" = 200 ] ||
        serve_fail "no status after the long paths"
    curl -s -D "$serve_dir/login.head" -o /dev/null --max-time 10 "$login"
    cookie=$(tr -d '\r' <"$serve_dir/login.head" | sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p')
    grep -q '^HTTP/1.1 303' "$serve_dir/login.head" && grep -qi '^X-Frame-Options: DENY' "$serve_dir/login.head" ||
        serve_fail "the login address did not redirect: $(cat "$serve_dir/login.head")"
    [ "$(code -H "Cookie: $cookie" "$base/")" = 200 ] || serve_fail "the page with the cookie not 200"
    [ "$(code -X POST -H "X-PDT-Token: $token" "$base/api/downloads")" = 201 ] ||
        serve_fail "a start with the token not 201"
    for _ in $(seq 120); do
        curl -s --max-time 10 -H "X-PDT-Token: $token" "$base/api/downloads/1" >"$serve_dir/download.json"
        grep -q '"state":"ended"' "$serve_dir/download.json" && break
        sleep 0.5
    done
    curl -s --max-time 10 -H "Authorization: Bearer $token" \
        "$base/api/downloads/1/records?format=csv" -o "$serve_dir/records.csv"
    lines=$(grep -c , "$serve_dir/records.csv")
    grep -q '"ending":"complete"' "$serve_dir/download.json" && [ "$lines" = 13 ] ||
        serve_fail "the download: $(cat "$serve_dir/download.json"), $lines CSV lines"
    # The bridge on Windows serves XLSX: the same workbook as pdt on Linux.
    if [ -s "$scratch/linux.dump" ]; then
        curl -s --max-time 10 -H "X-PDT-Token: $token" \
            "$base/api/downloads/1/records?format=xlsx" -o "$serve_dir/records.xlsx"
        cmp -s <(dump "$serve_dir/records.xlsx") "$scratch/linux.dump" ||
            serve_fail "its XLSX: $(diff <(dump "$serve_dir/records.xlsx") "$scratch/linux.dump" | head -10)"
    fi
fi
kill -INT -- "-$server" 2>/dev/null
wait "$server"
rc=$?
[ $rc = 77 ] && { echo "skipped: Wine cannot run $(basename "$exe") here"; exit 77; }
[ $rc = 0 ] || serve_fail "Ctrl-C ended it with $rc"
[ -e "$serve_dir/token" ] && serve_fail "the token file is still there after Ctrl-C"
if [ $serve_ok = 1 ]; then
    echo "ok: serve COM9: refusals, long paths, login, a download of $((lines - 1)) records through the API (CSV, XLSX), Ctrl-C, the token file removed"
else
    cat "$scratch/serve.out" "$scratch/serve.err"
fi
# serve --install COMn: the logon entry runs the launcher beside pdt.exe (both
# copied into one folder, as the installer puts them); --uninstall removes it.
launcher=$(dirname "$exe")/../pdtbridge/pdtbridge.exe
bits=64
[[ "$exe" == */win32/* ]] && bits=32
reg=$root/build/wine/prefix$bits/drive_c/windows/system32/reg.exe
if [ -f "$launcher" ] && [ -f "$reg" ]; then
    wine_exec() { "$root/tests/wine/wine-env.sh" exec-wine "$@"; }
    run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
    mkdir -p "$scratch/installed"
    cp "$exe" "$launcher" "$scratch/installed/"
    choice_key='HKCU\Software\Zebex\PDT\Bridge'
    wine_exec "$scratch/installed/$(basename "$exe")" serve --install com7 --quantity-field 3 \
        >"$scratch/install.out" 2>&1
    entry=$(wine_exec "$reg" query "$run_key" /v 'Zebex PDT web bridge' 2>/dev/null | tr -d '\r')
    options=$(wine_exec "$reg" query "$choice_key" /v Options 2>/dev/null | tr -d '\r')
    wine_exec "$scratch/installed/$(basename "$exe")" serve --uninstall >>"$scratch/install.out" 2>&1
    if echo "$entry" | grep -q 'pdtbridge.exe" start COM7$' &&
        echo "$options" | grep -q 'REG_MULTI_SZ *--quantity-field=3' &&
        grep -q 'as: pdt serve COM7 --quantity-field=3;' "$scratch/install.out" &&
        ! wine_exec "$reg" query "$run_key" /v 'Zebex PDT web bridge' >/dev/null 2>&1; then
        echo "ok: serve --install COM7 --quantity-field 3 wrote the logon entry with its option, --uninstall removed it"
    else
        fail "serve --install/--uninstall: entry '$entry', options '$options'"; cat "$scratch/install.out"
    fi
else
    echo "not checked: serve --install (no pdtbridge.exe or no bench prefix)"
fi
exit $status
