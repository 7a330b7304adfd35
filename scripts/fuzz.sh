#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them within one total time budget, split
# evenly over every target found (adding targets does not make the run longer).
#   scripts/fuzz.sh [total-seconds] [name-filter]     (default 600 seconds in all)
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-600}
filter=${2:-}

scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOR_FUZZ=ON -DZOR_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)" --target fuzzers

targets=()
for bin in build-fuzz/fuzzers/*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  [ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
  targets+=("$bin")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
secs=$(( total / ${#targets[@]} ))
[ "$secs" -ge 1 ] || secs=1
echo "== ${#targets[@]} targets, ${secs}s each (${total}s in all)"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for bin in "${targets[@]}"; do
  name=$(basename "$bin")
  corpus=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "== $name for ${secs}s"
  if ! "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/$name-" "$corpus" "${seeds[@]}" > "build-fuzz/$name.log" 2>&1; then
    echo "!! $name found a problem:"; tail -n 60 "build-fuzz/$name.log"; status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "build-fuzz/$name.log" || true
  fi
  rm -rf "$corpus"
done
exit $status
