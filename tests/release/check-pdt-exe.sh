#!/usr/bin/env bash
# check-pdt-exe.sh PDT_EXE VERSION
# pdt.exe under Wine against the simulated terminal on a pty mapped to COM9
# (tests/wine/with-peers.sh): --version, receive by COM9 and by \\.\COM9 in
# CSV, and ports listing COM9. Exit code 77 when Wine cannot run it here.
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

# run NAME ARGS...: pdt.exe ARGS with the simulator on COM9; output in files.
run() {
    local name=$1; shift
    "$peers" --com 9 "$sim" -- "$exe" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
    local rc=$?
    [ $rc = 77 ] && { echo "skipped: Wine cannot run $(basename "$exe") here"; exit 77; }
    tr -d '\r' <"$scratch/$name.out" >"$scratch/$name.txt"
    return $rc
}

run version --version || fail "--version exit code $?"
first=$(head -1 "$scratch/version.txt")
[ "$first" = "pdt $version" ] && echo "ok: $first" || fail "--version printed '$first'"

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

if run ports ports && grep -qx 'COM9.*' "$scratch/ports.txt"; then
    echo "ok: ports lists COM9"
else
    fail "ports did not list COM9:"; cat "$scratch/ports.txt" "$scratch/ports.err"
fi
exit $status
