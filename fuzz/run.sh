#!/usr/bin/env bash
# Runs each fuzz harness for a bounded time from fresh seed corpora. Any
# finding (a failed property, a sanitizer report, a crash, a hang) fails the
# script; the input that caused it is left in FUZZ_DIR/findings/ to be kept
# under tests/regressions/ once it is mended.
#
#   fuzz/run.sh [SECONDS [FUZZ_DIR [TOOLS_DIR]]]
#
# SECONDS per harness (default 60); FUZZ_DIR is the fuzz preset's build
# (default build/fuzz, made by `cmake --preset fuzz && cmake --build
# --preset fuzz`); TOOLS_DIR holds the kralopak and kralopak-signal that
# make the seeds (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
fuzz_dir=${2:-build/fuzz}
tools_dir=${3:-build/release}
harnesses=(decoder round_trip option device search small file)

fuzz/make-corpus.sh "$tools_dir" "$fuzz_dir/seeds"
mkdir -p "$fuzz_dir/findings" "$fuzz_dir/logs"

passed=0
failed=0
for h in "${harnesses[@]}"; do
  exe=$fuzz_dir/fuzz/fuzz_$h
  work=$fuzz_dir/corpus-run/$h
  log=$fuzz_dir/logs/$h.log
  rm -rf "$work"
  mkdir -p "$work"
  cp -r "$fuzz_dir/seeds/$h/." "$work/"
  echo "fuzz: $h for ${seconds}s"
  if "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$fuzz_dir/findings/$h-" "$work" > "$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $h: ${runs:-?} executions, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz: $h: FINDING (log $log)" >&2
    grep -E "property failed|ERROR:|runtime error|SUMMARY|Test unit written" "$log" >&2 || tail -30 "$log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
