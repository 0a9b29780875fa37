#!/usr/bin/env bash
# Measures `yqr recover` on a journal of 65,535 texts crafted to share one slot of the tables'
# index under unseeded XXH3, against a journal of 65,535 ordinary texts of the same length
# (bench/tools/CollidingJournal.cpp makes both). Each journal is recovered three times; the
# figures are wall times. A measurement, not a test: it asserts nothing.
#
#   bash scripts/measure-recover-collisions.sh BUILD_DIR [TEXTS]
#
# BUILD_DIR is a release build configured with -DYQ_BUILD_BENCH=ON (bin/yqr and
# bin/yq_colliding_journal). Finding the crafted texts takes about a minute on six cores.
set -euo pipefail
build="$(cd "$1" && pwd)"
texts="${2:-65535}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for kind in ordinary crafted; do
  mkdir -p "$work/$kind"
  temp=$("$build/bin/yq_colliding_journal" "$work/$kind" "$kind" "$texts")
  for run in 1 2 3; do
    began=$(date +%s.%N)
    "$build/bin/yqr" --no-progress recover "$temp" -o "$work/$kind/recovered-$run.yqr" > /dev/null
    ended=$(date +%s.%N)
    seconds=$(awk "BEGIN { printf \"%.3f\", $ended - $began }")
    echo "$kind run $run: $seconds s"
    echo "$seconds" >> "$work/$kind/times"
  done
  "$build/bin/yqr" --no-progress info "$work/$kind/recovered-1.yqr" | grep "^strings"
done
awk 'FNR == 1 { file++ } { t[file] += $1 } END { printf "crafted / ordinary (mean of three): %.2f\n", t[2] / t[1] }' \
  "$work/ordinary/times" "$work/crafted/times"
