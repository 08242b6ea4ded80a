#!/usr/bin/env bash
# Runs the libFuzzer targets side by side for a bounded time each, from their
# committed corpora: builds the fuzz preset (clang, ASan + UBSan), starts
# every target on a scratch copy of its corpus (new inputs stay out of the
# tree) and fails when one of them finds a fault, whose input is kept in
# build/fuzz/findings/. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# (default: 25 seconds, every target). scripts/fuzz.sh --seeds rewrites the
# committed corpora from the builders instead.
set -euo pipefail
cd "$(dirname "$0")/.."

targets_all=(fuzz_cfb fuzz_collect fuzz_compound fuzz_props fuzz_propset_decode fuzz_reader)

if [ "${1:-}" = "--seeds" ]; then
  # The replay builds write each target's seeds and replay them.
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target "${targets_all[@]}"
  for t in "${targets_all[@]}"; do
    rm -rf "fuzz/corpus/$t"
    "build/default/fuzz/$t" --seeds "fuzz/corpus/$t"
  done
  exit 0
fi

seconds=${1:-25}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${targets_all[@]}")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz/run
findings=build/fuzz/findings
rm -rf "$out"
mkdir -p "$out" "$findings"
suppressions="$PWD/fuzz/lsan_suppressions.txt"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/$t/corpus"
  cp fuzz/corpus/"$t"/* "$out/$t/corpus/"
  options="detect_leaks=1"
  ASAN_OPTIONS="$options" LSAN_OPTIONS="suppressions=$suppressions" \
    "build/fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" "$out/$t/corpus" >"$out/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$t.log")
    echo "fuzz: $t: ${runs:-?} inputs in ${seconds} s (${rate:-?} a second), nothing found"
  else
    failed=1
    echo "fuzz: $t found a fault (input in $findings/):" >&2
    grep -E "ERROR|SUMMARY|Test unit written" "$out/$t.log" | head -20 >&2 || tail -40 "$out/$t.log" >&2
  fi
done
exit "$failed"
