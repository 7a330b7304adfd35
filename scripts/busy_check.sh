#!/usr/bin/env bash
# Runs test suites the way a busy 2-core machine runs them: ctest pinned to two cores, with a busy
# loop on each of those cores, several rounds in a row, stopping at the first failure.
#   scripts/busy_check.sh [-b build_dir] [-n rounds] [-c cpu,cpu] suite...
# A suite is a ctest name (matched whole) or a regular expression; the build folder (default: build/
# of this checkout) must hold the built tests. Rounds default to 5, the cores to the first two this
# shell may use. Prints each run and a summary; exits non-zero when a run failed.
set -euo pipefail

build=$(cd "$(dirname "$0")/.." && pwd)/build
rounds=5
cpus=
usage() { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while getopts "b:n:c:h" option; do
  case "$option" in
    b) build=$OPTARG ;;
    n) rounds=$OPTARG ;;
    c) cpus=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || usage
[ -f "$build/CTestTestfile.cmake" ] || { echo "no tests in $build: configure and build it first" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is missing (package util-linux)" >&2; exit 2; }

if [ -z "$cpus" ]; then
  # The first two processors of this shell's affinity list, such as "0-7" or "0,2,4-6".
  cpus=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
         awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }' | head -n 2 | paste -sd,)
fi

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for cpu in ${cpus//,/ }; do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  loops+=($!)
done
echo "cores $cpus, a busy loop on each; $rounds rounds of: $*"

declare -A passed total millis
failed=
for ((round = 1; round <= rounds; ++round)); do
  for suite in "$@"; do
    pattern=$suite
    [[ $suite =~ ^[A-Za-z0-9_]+$ ]] && pattern="^$suite\$"
    log=$(mktemp)
    start=$(date +%s%N)
    status=0
    (cd "$build" && taskset -c "$cpus" ctest --output-on-failure -R "$pattern") >"$log" 2>&1 || status=$?
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    total[$suite]=$(( ${total[$suite]:-0} + 1 ))
    millis[$suite]=$(( ${millis[$suite]:-0} + took ))
    if [ "$status" -eq 0 ] && grep -q "tests passed" "$log"; then
      passed[$suite]=$(( ${passed[$suite]:-0} + 1 ))
      printf 'round %d  %-32s passed  %4d.%d s\n' "$round" "$suite" $((took / 1000)) $((took % 1000 / 100))
      rm -f "$log"
    else
      printf 'round %d  %-32s FAILED  %4d.%d s\n' "$round" "$suite" $((took / 1000)) $((took % 1000 / 100))
      cat "$log"
      rm -f "$log"
      failed=$suite
      break 2
    fi
  done
done

echo
echo "summary (cores $cpus, busy loops on each):"
for suite in "$@"; do
  runs=${total[$suite]:-0}
  mean=$(( ${millis[$suite]:-0} / (runs > 0 ? runs : 1) ))
  printf '  %-32s %d of %d passed, %d.%d s a run\n' "$suite" "${passed[$suite]:-0}" "$runs" \
    $((mean / 1000)) $((mean % 1000 / 100))
done
if [ -n "$failed" ]; then
  echo "stopped at the first failure: $failed"
  exit 1
fi
