#!/usr/bin/env bash
# run-benchmarks.sh: every benchmark of the driver, one table at the end.
#
#   bench/run-benchmarks.sh
#
# Needs the linux preset built (pdt, the Google Benchmark programs) and, for
# the rows under Wine, the win64 preset (PDT.dll, reliability_host.exe).
# Timings on this machine vary, so the figures are ratios or distributions.
# A goal that is met is marked "met"; a missed one "MISSED" with its figure.
#
# Environment:
#   PDT_BENCH_WINE=0              skip the rows under Wine
#   PDT_BENCH_ONLY=latency        only the reply latency rows
#   PDT_BENCH_ONLY=web            only the web rows (bench/web/web-core-bench.sh, the core
#                                 per frame; bench/web/page-download-bench.py, a download in
#                                 the page against pdt receive over the same relay); they
#                                 need the wasm preset too and are skipped without it
#   PDT_BENCH_LATENCY_RECORDS=N   records of a latency run (default 3400: 10,200 frames)
#   PDT_BENCH_LATENCY_TRIALS=N    latency runs of each PC side, taken in turns (default 3)
#   PDT_BENCH_LINE_RECORDS=N      records of the line-closeness runs (default 1000)
#   PDT_BENCH_MEMORY_RECORDS=N    records of the memory runs (default 99999)
#   PDT_BENCH_COM=N               COM port (1..9) of the Wine runs (default 8)
set -uo pipefail

root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
linux=$root/build/linux
win64=$root/build/win64
pdt=$linux/tools/pdt/pdt
wine_env=$root/tests/wine/wine-env.sh
host_exe=$win64/tests/reliability/reliability_host.exe
com=${PDT_BENCH_COM:-8}
com_link=$root/build/wine/com/com$com
latency_records=${PDT_BENCH_LATENCY_RECORDS:-3400}
latency_trials=${PDT_BENCH_LATENCY_TRIALS:-3}
pyserial_pc=$root/bench/latency/pyserial_pc.py
line_records=${PDT_BENCH_LINE_RECORDS:-1000}
memory_records=${PDT_BENCH_MEMORY_RECORDS:-99999}
run_wine=${PDT_BENCH_WINE:-1}
only=${PDT_BENCH_ONLY:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/pdt-bench.XXXXXX")
rows=()
sim_pid=
own_session=0

cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; }
    [ "$own_session" = 0 ] || "$wine_env" session-stop
    rm -f "$com_link"
    rm -rf "$work"
}
trap cleanup EXIT

note() { echo "== $*" >&2; }

# row NAME FIGURE GOAL VERDICT
row() { rows+=("$1|$2|$3|$4"); }

# verdict VALUE OP LIMIT: "met" or "MISSED (VALUE)"
verdict() {
    if awk -v v="$1" -v l="$3" "BEGIN { exit !(v $2 l) }"; then echo met; else echo "MISSED ($1)"; fi
}

[ -x "$pdt" ] || { echo "build the linux preset first (no $pdt)" >&2; exit 1; }

# --- the simulated terminal ----------------------------------------------

# start_terminal LINK ARGS...: pdt simulate on a new pty behind LINK, output in $work/sim.out.
start_terminal() {
    local link=$1
    shift
    rm -f "$link"
    "$pdt" simulate "$@" --link "$link" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    for _ in $(seq 200); do
        [ -e "$link" ] && return 0
        sleep 0.05
    done
    echo "the simulator made no $link" >&2
    return 1
}

# Waits for the simulator to end (after the PC's ESC) and prints its output.
finish_terminal() {
    for _ in $(seq 200); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=
    cat "$work/sim.out"
}

# latency_field LINE NAME: the value of NAME= in "latency_us count=... min=..."
latency_field() { sed -nE "s/.*[ ]$2=([0-9]+).*/\1/p" <<<"$1"; }

# --- the PC's side: pdt receive natively, PDT.dll under Wine ---------------

receive_native() { # receive_native LINK
    "$pdt" receive --device "$1" --quantity-field 3 --progress none --format csv \
        --timeout 30 >"$work/records.csv" 2>"$work/receive.err"
}

wine_ready() {
    [ "$run_wine" = 1 ] || return 1
    if [ ! -f "$host_exe" ]; then
        note "no $host_exe: build the win64 preset for the rows under Wine"
        return 1
    fi
    return 0
}

receive_wine() { # receive_wine RECORDS: downloads RECORDS through PDT.dll on COM$com
    "$wine_env" exec-wine "$host_exe" --com "$com" --records "$1" --timeout 3600000 \
        >"$work/host.out" 2>"$work/host.err"
}

# --- 1. reply latency ------------------------------------------------------
#
# The simulator times each reply (the last byte of a header or frame on the
# line to the PC's ACK read). The PC's side is pdt receive, PDT.dll under Wine,
# or the yardstick: a plain pyserial loop that reads, then writes, in one
# thread (bench/latency/pyserial_pc.py; Debian's python3-serial). The sides
# take turns, PDT_BENCH_LATENCY_TRIALS runs each, so the machine's load weighs
# on them alike; a side's figures are the medians over its runs of the run's
# median and p99.

# latency_run LINK RUNNER: one download; prints "MEDIAN P99" (us), nothing on failure.
latency_run() {
    local link=$1 runner=$2 line
    start_terminal "$link" --records "$latency_records" --latency || return
    "$runner" "$latency_records" "$link"
    line=$(finish_terminal | grep '^latency_us')
    [ -n "$line" ] || return
    echo "$(latency_field "$line" median) $(latency_field "$line" p99)"
}

# The middle value of the numbers given.
middle() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# latency_compare WHERE LINK RUNNER: the runner's and the script's figures in
# turns; rows for both, the runner's goal being the script's figures (none
# under Wine, where the script cannot run: its native figures are shown).
latency_compare() {
    local where=$1 link=$2 runner=$3 trial run medians=() p99s=() script_medians=() script_p99s=()
    for trial in $(seq "$latency_trials"); do
        note "reply latency, $where and the pyserial loop, trial $trial of $latency_trials"
        run=$(latency_run "$link" "$runner")
        [ -n "$run" ] && { medians+=("${run% *}"); p99s+=("${run#* }"); }
        run=$(latency_run "$work/line" script_runner)
        [ -n "$run" ] && { script_medians+=("${run% *}"); script_p99s+=("${run#* }"); }
    done
    if [ ${#script_medians[@]} = 0 ]; then
        row "Reply latency, plain pyserial loop" "no figures (python3-serial?)" "" "FAILED"
    else
        script_median=$(middle "${script_medians[@]}") script_p99=$(middle "${script_p99s[@]}")
        row "Reply latency, plain pyserial loop (yardstick)" \
            "median=${script_median}us p99=${script_p99}us (runs: ${script_medians[*]} / ${script_p99s[*]})" "" "-"
    fi
    if [ ${#medians[@]} = 0 ]; then
        row "Reply latency, $where" "no figures" "" "FAILED"
        return
    fi
    local median p99
    median=$(middle "${medians[@]}") p99=$(middle "${p99s[@]}")
    local figure="median=${median}us p99=${p99}us (runs: ${medians[*]} / ${p99s[*]})"
    if [ "$where" = native ] && [ -n "${script_median:-}" ]; then
        row "Reply latency, pdt receive" "$figure" \
            "<= the loop's: median<=${script_median}us, p99<=${script_p99}us" \
            "median $(verdict "$median" "<=" "$script_median"), p99 $(verdict "$p99" "<=" "$script_p99")"
    else
        row "Reply latency, $where" "$figure" "" "-"
    fi
}

script_runner() { /usr/bin/python3 "$pyserial_pc" "$2" >"$work/script.out" 2>"$work/script.err"; }
native_runner() { receive_native "$2"; }
wine_runner() { receive_wine "$1"; }

# --- 2. closeness to the line ------------------------------------------------

# From a simulator transcript: the exchange's time from the PC's first byte to
# its last ACK, and every byte on the line up to then (both directions).
# Prints "SECONDS BYTES".
transcript_span() {
    awk '
        $2 == "PC>T" || $2 == "T>PC" {
            n = NF - 2
            if ($2 == "PC>T") {
                if (start == "") start = $1
                for (i = 3; i <= NF; ++i) if ($i == "06") { end = $1; endBytes = bytes + n }
            }
            bytes += n
        }
        END { printf "%.6f %d\n", end - start, endBytes }' "$1"
}

line_rows() { # line_rows WHERE LINK RUNNER
    local where=$1 link=$2 runner=$3 baud span seconds bytes limit ratio
    for baud in 19200 9600; do
        note "closeness to the line, $where, $baud baud ($line_records records x 3 fields)"
        start_terminal "$link" --records "$line_records" --baud "$baud" \
            --transcript "$work/line.tr" || return
        "$runner" "$line_records" "$link"
        finish_terminal >/dev/null
        span=$(transcript_span "$work/line.tr")
        read -r seconds bytes <<<"$span"
        limit=$(awk -v b="$bytes" -v r="$baud" 'BEGIN { printf "%.3f", b * 10 / r }')
        ratio=$(awk -v s="$seconds" -v l="$limit" 'BEGIN { printf "%.3f", (l > 0 ? s / l : 0) }')
        row "Line time, $where, $baud baud" \
            "$(printf '%.2f s / %s s limit (%d bytes) = %s' "$seconds" "$limit" "$bytes" "$ratio")" \
            "<=1.05" "$(verdict "$ratio" "<=" 1.05)"
    done
}

# --- 3 and 4. Google Benchmarks ------------------------------------------------

# bench_csv PROGRAM FILTER: the benchmark's CSV rows (name,iterations,real_time,
# cpu_time,time_unit,bytes_per_second,items_per_second,...)
bench_csv() {
    "$linux/bench/$1" --benchmark_filter="$2" --benchmark_format=csv \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
        grep '_median"'
}

throughput_rows() {
    note "protocol throughput"
    local csv
    csv=$(bench_csv protocol_bench 'BM_FullExchange/30000')
    if [ -z "$csv" ]; then
        row "Protocol throughput (in memory)" "no figures" "" "FAILED"
        return
    fi
    local bps times
    bps=$(awk -F, '{ printf "%.1f", $6 / 1e6 }' <<<"$csv")
    times=$(awk -F, '{ printf "%.0f", $6 / 1920 }' <<<"$csv")
    row "Protocol throughput, 30,000-record exchange in memory" \
        "$bps MB/s (x$times the 19200-baud line)" "" "-"
}

growth_rows() {
    note "result building"
    local csv small large
    csv=$(bench_csv result_growth_bench 'BM_ResultGrowth')
    small=$(grep '/10000_median' <<<"$csv" | cut -d, -f3)
    large=$(grep '/99999_median' <<<"$csv" | cut -d, -f3)
    if [ -z "$small" ] || [ -z "$large" ]; then
        row "Result building" "no figures" "" "FAILED"
        return
    fi
    local ratio per_record
    ratio=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%.2f", l / s }')
    per_record=$(awk -v s="$small" -v l="$large" \
        'BEGIN { printf "%.2f", (l / 99999) / (s / 10000) }')
    row "Result building, 99,999 records" "$(printf '%.1f ms' "$large")" "" "-"
    row "Result growth, 99,999 vs 10,000 records" \
        "x$ratio total, x$per_record per record" "linear: per record <=1.5" \
        "$(verdict "$per_record" "<=" 1.5)"
}

# --- 5. memory ----------------------------------------------------------------------

memory_native() {
    note "peak memory, pdt receive, $memory_records records"
    start_terminal "$work/line" --records "$memory_records" || return
    /usr/bin/time -f '%M' -o "$work/maxrss" "$pdt" receive --device "$work/line" \
        --quantity-field 3 --progress none --format csv --timeout 60 \
        >"$work/records.csv" 2>"$work/receive.err"
    finish_terminal >/dev/null
    local records kb
    records=$(($(wc -l <"$work/records.csv") - 1))
    kb=$(tail -1 "$work/maxrss")
    row "Peak memory, pdt receive ($records records)" "$((kb / 1024)) MB max RSS" "" "-"
}

memory_wine() {
    note "peak memory, host process under Wine, $memory_records records (long)"
    start_terminal "$com_link" --records "$memory_records" || return
    receive_wine "$memory_records"
    local status=$?
    finish_terminal >/dev/null
    local kb
    kb=$(sed -nE 's/^peak_working_kb=([0-9]+).*/\1/p' "$work/host.out")
    if [ "$status" != 0 ] || [ -z "$kb" ]; then
        row "Peak memory, host under Wine" "run failed: $(tail -1 "$work/host.err")" "" "FAILED"
        return
    fi
    row "Peak memory, host under Wine ($memory_records records)" "$((kb / 1024)) MB peak working set" \
        "" "-"
}

# --- the runs ---------------------------------------------------------------------

# The core in WebAssembly against native on the same bytes (bench/web).
web_rows() {
    if [ ! -f "$root/build/wasm/src/web/pdt-core.wasm" ]; then
        note "no build/wasm: build the wasm preset for the web module's rows"
        return
    fi
    local line
    while IFS= read -r line; do rows+=("$line"); done < <("$root/bench/web/web-core-bench.sh" --rows)
    note "a download in the page against pdt receive, unpaced and at 115200 baud (long)"
    while IFS= read -r line; do rows+=("$line"); done < <("$root/bench/web/page-download-bench.py" --rows)
}

if [ "$only" = web ]; then
    web_rows
    run_wine=0
else
    latency_compare native "$work/line" native_runner
fi
if [ -z "$only" ]; then
    line_rows native "$work/line" native_runner
    throughput_rows
    growth_rows
    memory_native
    web_rows
fi

if wine_ready; then
    # One Xvfb and wineserver for all Wine runs, unless a session already runs.
    if ! [ -f "$root/build/wine/session" ]; then
        "$wine_env" session-start && own_session=1
    fi
    mkdir -p "$root/build/wine/com"
    # The COM port is locked like with-peers.sh locks it, so tests wait for us.
    exec {com_lock}>"$root/build/wine/com/com$com.lock"
    flock "$com_lock"
    latency_compare "PDT.dll under Wine" "$com_link" wine_runner
    if [ -z "$only" ]; then
        line_rows "PDT.dll under Wine" "$com_link" wine_runner
        memory_wine
    fi
    exec {com_lock}>&-
fi

# --- the table ----------------------------------------------------------------------

echo
printf '%-58s | %-62s | %-28s | %s\n' "Benchmark" "Figure" "Goal" "Verdict"
printf '%s\n' "$(printf -- '-%.0s' $(seq 170))"
missed=0
for r in "${rows[@]}"; do
    IFS='|' read -r name figure goal status <<<"$r"
    printf '%-58s | %-62s | %-28s | %s\n' "$name" "$figure" "$goal" "$status"
    [[ $status == *MISSED* || $status == FAILED ]] && missed=$((missed + 1))
done
echo
echo "goals missed or runs failed: $missed"
