#!/usr/bin/env bash
# check-dist.sh BUILD_DIR DIST_DIR OBJDUMP [--symbolise FUNCTION SOURCE] [--running BUILT ARGS] FILE...
# Installs BUILD_DIR into a scratch DESTDIR (the real DIST_DIR is not touched)
# and checks each shipped FILE: stripped (no symbols, no .debug_ sections),
# with a .gnu_debuglink naming debug/FILE.debug, which holds the DWARF.
# With --symbolise (native builds), gdb on the first FILE, with its .debug
# file put beside it as a crash report's reader would, must find FUNCTION's
# line in SOURCE; and must not without it. Shipped Windows files pass the
# import check (tests/imports/check-dll.sh) as stripped. With --running
# (native builds), the first FILE (built as BUILT) runs with ARGS (one word, a
# command that keeps running) while the install is done again, with the
# shipped file as old as the built one so that the copy step finds it up to
# date and only the stripping replaces it: the install must succeed, replace
# the file (a new inode, never a rewrite of the running one) and leave the
# running program running.
set -euo pipefail
build=$1 dist=$2 objdump=$3
shift 3
function="" source=""
if [ "${1:-}" = --symbolise ]; then function=$2 source=$3; shift 3; fi
running="" built=""
if [ "${1:-}" = --running ]; then built=$2 running=$3; shift 3; fi

scratch=$(mktemp -d)
runner=""
cleanup() {
    if [ -n "$runner" ]; then kill "$runner" 2>/dev/null; wait "$runner" 2>/dev/null; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
DESTDIR=$scratch cmake --install "$build" >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log"; exit 1; }
status=0
fail() { echo "FAIL: $*"; status=1; }

for name in "$@"; do
    shipped=$scratch$dist/$name debug=$scratch$dist/debug/$name.debug
    [ -f "$shipped" ] || { fail "$name was not installed"; continue; }
    [ -f "$debug" ] || { fail "debug/$name.debug was not installed"; continue; }
    sections=$("$objdump" -h "$shipped")
    if grep -q ' \.debug_' <<<"$sections"; then fail "$name still has debug sections"; fi
    symbols=$("$objdump" -t "$shipped" 2>&1 || true)
    if ! grep -qi 'no symbols' <<<"$symbols"; then fail "$name still has a symbol table"; fi
    link=$("$objdump" -s -j .gnu_debuglink "$shipped" 2>/dev/null | tr -d '\n' || true)
    # The section's hex dump shows the name in its text column.
    if ! grep -q "$(cut -c1-12 <<<"$name.debug")" <<<"$link"; then fail "$name has no .gnu_debuglink to $name.debug"; fi
    debug_sections=$("$objdump" -h "$debug")
    if ! grep -q ' \.debug_info' <<<"$debug_sections"; then fail "debug/$name.debug holds no .debug_info"; fi
    # The stripped Windows files still import system DLLs only, and the driver
    # still exports InitDll alone, at ordinal 1.
    case $name in
        PDT.dll) bash "$(dirname "$0")/../imports/check-dll.sh" "$objdump" "$shipped" --exports InitDll@1 || status=1 ;;
        *.exe) bash "$(dirname "$0")/../imports/check-dll.sh" "$objdump" "$shipped" || status=1 ;;
    esac
    [ $status = 0 ] && echo "ok: $name stripped ($(stat -c %s "$shipped") bytes), debug/$name.debug ($(stat -c %s "$debug") bytes)"
done

if [ -n "$function" ]; then
    name=$1
    mkdir "$scratch/alone" "$scratch/report"
    cp "$scratch$dist/$name" "$scratch/alone/"
    cp "$scratch$dist/$name" "$scratch$dist/debug/$name.debug" "$scratch/report/"
    alone=$(gdb -nx -batch -ex "info line $function" "$scratch/alone/$name" 2>&1 || true)
    if grep -q "of \".*$source\"" <<<"$alone"; then fail "the stripped $name alone still knows $function's line"; fi
    found=$(gdb -nx -batch -ex "info line $function" "$scratch/report/$name" 2>&1 || true)
    if grep -q "of \".*$source\"" <<<"$found"; then
        echo "ok: through the debuglink: $found"
    else
        fail "gdb did not find $function in $source through the debuglink: $found"
    fi
fi
if [ -n "$running" ]; then
    name=$1
    shipped=$scratch$dist/$name
    "$shipped" $running --link "$scratch/line" >/dev/null 2>&1 &
    runner=$!
    for _ in $(seq 100); do [ -e "$scratch/line" ] && break; sleep 0.05; done
    touch -r "$built" "$shipped"
    before=$(stat -c %i "$shipped")
    if DESTDIR=$scratch cmake --install "$build" >"$scratch/reinstall.log" 2>&1; then
        if [ "$(stat -c %i "$shipped")" = "$before" ]; then
            fail "the install over a running $name rewrote it in place"
        fi
        kill -0 "$runner" 2>/dev/null || fail "the running $name did not survive the install"
        [ $status = 0 ] && echo "ok: installed over a running $name"
    else
        cat "$scratch/reinstall.log"
        fail "the install over a running $name failed"
    fi
fi
exit $status
