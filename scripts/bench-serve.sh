#!/usr/bin/env bash
# bench-serve.sh: pdt serve under load beside pdt receive alone (not a test:
# its figures depend on the machine). Builds pdt in build/linux when missing.
#
#   scripts/bench-serve.sh                       10,000 records, 50 polling clients
#   scripts/bench-serve.sh --records 2000 --trials 5 --sim-arg=--baud --sim-arg=115200
#
# Options go to bench/serve/serve_bench.py (--help lists them). PDT=path/to/pdt
# benchmarks another build.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
pdt=${PDT:-$root/build/linux/tools/pdt/pdt}

if [ ! -x "$pdt" ]; then
    echo "building pdt in build/linux" >&2
    cmake --preset linux -S "$root" >/dev/null
    cmake --build "$root/build/linux" --target pdt
fi
exec /usr/bin/python3 "$root/bench/serve/serve_bench.py" --pdt "$pdt" "$@"
