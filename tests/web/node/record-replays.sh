#!/usr/bin/env bash
# Records the terminal bytes of tests/web/data/*.replay once: `pdt receive
# --transcript` against `pdt simulate` (with its faults), each transcript
# under a "= settings" line with the receive's settings; the page's stop and
# the lost line are added to two of them. Needs the linux preset.
#
#   tests/web/node/record-replays.sh [CASE...]
# Then: build/linux/tests/web/node/pdt_web_replay --write tests/web/data
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
pdt=$root/build/linux/tools/pdt/pdt
data=$root/tests/web/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# record NAME TIMEOUT "SIMULATE OPTIONS" ["RECEIVE OPTIONS"]
record() {
    local name=$1 timeout=$2 sim=$3 recv=${4:-}
    local link=$work/$name.pty
    # shellcheck disable=SC2086
    "$pdt" simulate --link "$link" $sim >"$work/$name.sim" 2>&1 &
    local sim_pid=$!
    for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
    # shellcheck disable=SC2086
    "$pdt" receive --device "$link" --quantity-field 3 -t "$timeout" -f csv \
        --transcript "$work/$name.transcript" $recv >"$work/$name.csv" 2>"$work/$name.err" || true
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    local table=0
    [[ " $recv " == *" --table "* ]] && table=$(sed -E 's/.*--table ([0-9]+).*/\1/' <<<"$recv")
    { echo "= settings 9600 8 0 1 $table 1 3 $timeout -1"
      sed "s|$work/$name.pty|/dev/ttyUSB0|" "$work/$name.transcript"; } >"$data/$name.replay"
    echo "$name: $(tail -1 "$work/$name.err" 2>/dev/null)"
}

# Cyrillic in cp1251 ("Молоко", "Сыр"), a barcode with a byte cp1251 has no
# character for, a formula and a quantity that is no number.
printf '\xcc\xee\xeb\xee\xea\xee;x;1\r\n46\x98;y;2\r\n\xd1\xfb\xf0;z;007\r\n=HYPERLINK(1);f;abc\r\n' \
    >"$work/cp1251.csv"
: >"$work/empty.csv"

cases=${*:-"complete cp1251 bad-checksum absent-table empty-table silent-terminal silent-mid-download wrong-answer line-lost stop"}
for c in $cases; do
    case $c in
        complete) record complete 2 "--records 5" ;;
        cp1251) record cp1251 2 "--csv $work/cp1251.csv" ;;
        bad-checksum) record bad-checksum 2 "--records 5 --bad-checksum 2" ;;
        absent-table) record absent-table 2 "--records 5 --absent-table" ;;
        empty-table) record empty-table 2 "--csv $work/empty.csv" ;;
        silent-terminal) record silent-terminal 1 "--ignore-enqs 100" ;;
        silent-mid-download) record silent-mid-download 1 "--records 5 --silence-after 8" ;;
        wrong-answer) record wrong-answer 2 "--records 5 --wrong-handshake 2" ;;
        line-lost)
            record line-lost 2 "--records 5 --hangup-after 8"
            echo "= lost the device hung up" >>"$data/line-lost.replay" ;;
        stop)
            # The complete download, stopped by the page after two records
            # (the file name's ACK and three per record), and the ESC that
            # stop sends.
            record stop 2 "--records 5"
            awk '/# ended:/ { next } { print } / PC>  06$/ && named { if (++acks == 7) exit }
                 / <T   08 44 41 54 41/ { named = 1 }' "$data/stop.replay" >"$work/stop.cut"
            { cat "$work/stop.cut"; echo "= stop"; echo "00:00:00.000 PC>  1b"; } >"$data/stop.replay" ;;
    esac
done
