#!/usr/bin/env bash
# Builds the fuzz targets of the replay-file readers, of the journal recovery and of yqr (on a
# file, and on a hostile temporary folder) with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each on a scratch copy of its committed seed
# corpus, about two minutes in all. fuzz_playback also starts from the section readers' corpus.
# Any finding
# (crash, leak, sanitizer report, timeout) makes libFuzzer exit non-zero and so this script; the
# reproducer is kept under build/fuzz/findings/.
#
# FUZZ_SECONDS (default 30) is the time per target.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build="$root/build/fuzz"
seconds="${FUZZ_SECONDS:-30}"

bash scripts/configure-build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYQ_BUILD_FUZZ=ON \
  -DYQ_BUILD_TESTS=OFF -DYQ_BUILD_TOOLS=OFF -DYQ_SANITIZE=address,undefined \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
cmake --build "$build" -j "${YQ_JOBS:-$(nproc)}" --target fuzz_replay_reader fuzz_unpack fuzz_playback \
  fuzz_yqr_tool fuzz_journal_recovery fuzz_yqr_folders

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

for target in replay_reader unpack playback yqr_tool journal_recovery yqr_folders; do
  mkdir -p "$work/$target"
  # The yqr tool target starts from the seeds of the readers and of playback; the folder
  # target from the whole journals of the recovery's seeds (its first byte picks the folder's
  # hostile neighbours, the rest is the journal).
  if [ "$target" = yqr_tool ]; then
    cp "$root/fuzz/corpus/replay_reader/"* "$root/fuzz/corpus/playback/"* "$work/$target/"
  elif [ "$target" = yqr_folders ]; then
    cp "$root/fuzz/corpus/journal_recovery/"*.jnl "$work/$target/"
  else
    cp "$root/fuzz/corpus/$target/"* "$work/$target/"
  fi
  # A type-21 block alone is 18,442 bytes; the playback seeds hold one.
  max_len=16384
  if [ "$target" = playback ]; then
    cp "$root/fuzz/corpus/replay_reader/"* "$work/$target/"
    max_len=65536
  fi
  if [ "$target" = yqr_tool ]; then max_len=65536; fi
  echo "--- fuzz_$target for ${seconds}s"
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$work/$target" 2>"$work/$target.log" || {
      status=$?
      tail -n 60 "$work/$target.log"
      echo "fuzz_$target found a problem (exit $status)"
      exit 1
    }
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/$target.log" || true
done
echo "fuzzing found nothing"
