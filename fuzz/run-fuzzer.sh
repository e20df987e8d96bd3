#!/usr/bin/env bash
# run-fuzzer.sh FUZZER CORPUS SECONDS
# Fuzzes for SECONDS from the committed seed corpus, collecting new inputs in a
# scratch folder so the committed corpus stays as it is. A finding fails the
# run; its input is kept and its path printed, with the command that replays
# it. Findings go to $PDT_FUZZ_FINDINGS/<fuzzer>/ when set, else to
# fuzz-findings/<fuzzer>/ beside the fuzzer's folder: build/<preset>/fuzz-findings/
# for build/<preset>/fuzz/<fuzzer>. A slow input libFuzzer reports is kept
# there too, without failing the run.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
name=$(basename "$fuzzer")
findings=${PDT_FUZZ_FINDINGS:-$(dirname "$fuzzer")/../fuzz-findings}/$name
work=$(mktemp -d "${TMPDIR:-/tmp}/pdt-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new" "$work/artifacts"

status=0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/new" "$corpus" || status=$?

# libFuzzer has named the input in the scratch folder; move it to where it stays.
kept_any=0
for artifact in "$work/artifacts"/*; do
  [ -e "$artifact" ] || continue
  if [ "$kept_any" = 0 ]; then
    mkdir -p "$findings"
    findings=$(cd "$findings" && pwd)
    kept_any=1
  fi
  kept=$findings/$(basename "$artifact")
  mv -f "$artifact" "$kept"
  echo "run-fuzzer: kept $kept"
  echo "run-fuzzer: replay with: $fuzzer $kept"
done
if [ "$status" -ne 0 ]; then
  if [ "$kept_any" = 1 ]; then
    echo "run-fuzzer: $name found a failing input (exit code $status), kept in $findings/" >&2
  else
    echo "run-fuzzer: $name failed (exit code $status) without writing an input" >&2
  fi
  exit 1
fi
