#!/usr/bin/env bash
# Builds and runs every test: a debug build under AddressSanitizer and UndefinedBehaviorSanitizer,
# a release build, a ThreadSanitizer build, and the bounded fuzz runs.
# Each stage ends with ctest's summary; the script fails on the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# YQ_JOBS caps the build and test jobs (a machine shared with other work); all cores by default.
jobs="${YQ_JOBS:-$(nproc)}"

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

run_stage() {
  local name="$1"; shift
  echo "=== $name ==="
  bash scripts/configure-build.sh "build/$name" "$@"
  cmake --build "build/$name" -j "$jobs"
  (cd "build/$name" && ctest --output-on-failure -j "$jobs" --timeout 600) | tee "$logs/$name.log"
}

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_stage asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DYQ_SANITIZE=address,undefined \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
run_stage release -DCMAKE_BUILD_TYPE=Release -DYQ_BUILD_BENCH=ON \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
run_stage tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYQ_SANITIZE=thread \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang

for stage in scripts/test-stages/*.sh; do
  [ -e "$stage" ] || continue
  name=$(basename "$stage" .sh)
  echo "=== $name ==="
  bash "$stage" | tee "$logs/$name.log"
done

# One closing line over every stage's ctest summary ("100% tests passed, 0 tests failed out of N").
cat "$logs"/*.log | awk '/tests passed, [0-9]+ tests failed out of/ {
    total += $NF; failed += $4 } END { printf "total: %d passed, %d failed\n", total - failed, failed }'

