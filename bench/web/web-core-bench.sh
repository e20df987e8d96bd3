#!/usr/bin/env bash
# web-core-bench.sh: the core's cost per frame in WebAssembly (Node, the
# module pdt-core.wasm) against native (pdt_web_replay), on the same
# recorded bytes, in one run: a download of PDT_BENCH_WEB_RECORDS records
# from `pdt simulate`, recorded once by `pdt receive --transcript`, replayed
# through the C interface (pdt_web.h) on a fake clock by both.
#
#   bench/web/web-core-bench.sh            a table
#   bench/web/web-core-bench.sh --rows     rows for bench/run-benchmarks.sh
#
# Needs the linux preset (pdt, pdt_web_replay) and the wasm preset (the module).
# Goal: the core is never what limits a download at 115200 baud, where a
# byte takes 86.8 us on the line (10 bits): its cost per byte received must
# stay well under that; "met" is under a tenth (8.7 us), leaving the rest to
# the page's reads and writes through Web Serial.
#
# Environment: PDT_BENCH_WEB_RECORDS (default 5000), PDT_BENCH_WEB_SECONDS
# (time of each side's replays, default 4).
set -uo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
pdt=$root/build/linux/tools/pdt/pdt
replay=$root/build/linux/tests/web/node/pdt_web_replay
module=$root/build/wasm/src/web
records=${PDT_BENCH_WEB_RECORDS:-5000}
seconds=${PDT_BENCH_WEB_SECONDS:-4}
rows_only=0
[ "${1:-}" = --rows ] && rows_only=1

for needed in "$pdt" "$replay" "$module/pdt-core.wasm"; do
    [ -e "$needed" ] || { echo "web-core-bench: no $needed: build the linux and wasm presets" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pdt-web-bench.XXXXXX")
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT

# The recording: the simulator answers as fast as it can; the replay's fake
# clock makes its pace irrelevant.
"$pdt" simulate --link "$work/pty" --records "$records" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do [ -e "$work/pty" ] && break; sleep 0.05; done
"$pdt" receive --device "$work/pty" --quantity-field 3 --progress none -f csv -t 30 \
    --transcript "$work/transcript" >/dev/null 2>"$work/receive.err" \
    || { echo "web-core-bench: the recording failed: $(tail -1 "$work/receive.err")" >&2; exit 1; }
{ echo "= settings 115200 8 0 1 0 1 3 30 -1"; cat "$work/transcript"; } >"$work/download.replay"

native=$("$replay" --bench "$work/download.replay" "$seconds") || exit 1
wasm=$(NODE_PATH=/usr/share/nodejs node "$root/bench/web/replay-bench.mjs" "$module" \
    "$work/download.replay" "$seconds") || exit 1
field() { sed -nE "s/.*\"$2\":([0-9.]+).*/\1/p" <<<"$1"; }

byte_ns=86806  # one byte at 115200 baud, 10 bits
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { if (v < l) print "met"; else printf "MISSED (%s)\n", v }'; }
rows=(
    "web core per frame: native|$(field "$native" nsPerFrame) ns ($(field "$native" frames) frames, $records records)|-|-"
    "web core per frame: wasm in Node|$(field "$wasm" nsPerFrame) ns ($(awk -v w="$(field "$wasm" nsPerFrame)" -v n="$(field "$native" nsPerFrame)" 'BEGIN { printf "%.1fx native", w / n }'))|-|-"
    "web core per byte received: wasm in Node|$(field "$wasm" nsPerByte) ns (native $(field "$native" nsPerByte) ns); 115200 baud: $byte_ns ns a byte|< 8681 ns|$(verdict "$(field "$wasm" nsPerByte)" 8681)"
    "web records JSON + 2 CSVs, $records records|wasm $(field "$wasm" formatMs) ms, native $(field "$native" formatMs) ms|-|-"
)
if [ "$rows_only" = 1 ]; then
    printf '%s\n' "${rows[@]}"
    exit 0
fi
echo "native: $native"
echo "wasm:   $wasm"
echo
printf '%-44s | %-70s | %-10s | %s\n' "Benchmark" "Figure" "Goal" "Verdict"
for r in "${rows[@]}"; do
    IFS='|' read -r name figure goal status <<<"$r"
    printf '%-44s | %-70s | %-10s | %s\n' "$name" "$figure" "$goal" "$status"
done
