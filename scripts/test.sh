#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests.
#   scripts/test.sh              normal build (build/), every test but benchmarks
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build (build-asan/)
#   scripts/test.sh --tsan       ThreadSanitizer build (build-tsan/), suites labelled tsan
#   scripts/test.sh --bench      normal build, benchmarks only
# Arguments after "--" go to ctest (for example: -- -R Trace).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=normal
ctest_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) mode=asan ;;
    --tsan) mode=tsan ;;
    --bench) mode=bench ;;
    --) shift; ctest_extra=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

scripts/deps.sh

jobs=$(nproc)
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
build_target=all
case "$mode" in
  normal|bench) dir=build; cmake_args+=(-DZOR_WERROR=ON) ;;
  asan) dir=build-asan; cmake_args+=(-DZOR_SANITIZE=ON -DZOR_BENCH=OFF); build_target=sanitizer_tests ;;
  tsan) dir=build-tsan; cmake_args+=(-DZOR_TSAN=ON -DZOR_BENCH=OFF); build_target=tsan_tests ;;
esac

cmake -S . -B "$dir" "${cmake_args[@]}"
cmake --build "$dir" -j "$jobs" --target "$build_target"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cd "$dir"
case "$mode" in
  normal) ctest --output-on-failure -j "$jobs" -LE bench "${ctest_extra[@]}" ;;
  bench) ctest --output-on-failure -L bench "${ctest_extra[@]}" ;;
  asan) ctest --output-on-failure -j "$jobs" -LE 'bench|nosan' "${ctest_extra[@]}" ;;
  # ThreadSanitizer needs a fixed address-space layout on kernels with high mmap randomisation.
  tsan) setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs" -L tsan "${ctest_extra[@]}" ;;
esac
