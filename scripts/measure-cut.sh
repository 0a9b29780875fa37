#!/usr/bin/env bash
# Measures yqr cut against yqr verify on a 20-bank replay: the five-bank shape of the benchmark
# session (bench/RealisticSession.h) recorded for TICKS ticks (12,300 by default: 20 banks),
# then the wall time of verify and of cuts of several ranges, each the median of RUNS runs (5 by
# default), with the ratio to verify's. A measurement, not a test: it asserts nothing.
#
#   bash scripts/measure-cut.sh BUILD_DIR [TICKS [RUNS]]
#
# BUILD_DIR is a release build configured with -DYQ_BUILD_BENCH=ON (it holds bin/yqr and
# bin/yq_record_session). Everything is written to a scratch folder that is removed at the end.
set -euo pipefail
build="$(cd "$1" && pwd)"
ticks="${2:-12300}"
runs="${3:-5}"
yqr="$build/bin/yqr"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/bin/yq_record_session" match.yqr "$ticks" five-banks
groups=$("$yqr" --no-progress info match.yqr | sed -n 's/^duration:.*, \([0-9]*\) frame groups$/\1/p')
banks=$("$yqr" --no-progress info match.yqr | sed -n 's/^banks: *//p')
echo "match: $ticks ticks, $banks banks, $groups frame groups, $(stat -c %s match.yqr) bytes packed"

# The median wall time in seconds of `yqr ARGS...`, run $runs times.
median() {
  local times=()
  for ((i = 0; i < runs; ++i)); do
    local began ended
    began=$(date +%s.%N)
    "$yqr" --no-progress "$@" > /dev/null
    ended=$(date +%s.%N)
    times+=("$(awk "BEGIN { printf \"%.3f\", $ended - $began }")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

verify=$(median verify match.yqr)
printf '%-52s %8s %8s\n' "verb" "seconds" "x verify"
printf '%-52s %8s %8s\n' "verify" "$verify" "1.00"
row() {
  local label="$1"
  shift
  local seconds
  seconds=$(median "$@")
  printf '%-52s %8s %8s\n' "$label" "$seconds" "$(awk "BEGIN { printf \"%.2f\", $seconds / $verify }")"
}
middle=$((groups / 2))
row "cut of 1,000 groups across the middle" cut match.yqr -o cut.yqr \
  --from-group $((middle - 500)) --to-group $((middle + 499))
row "cut of the second half" cut match.yqr -o cut.yqr --from-group "$middle"
row "cut of every group but the first" cut match.yqr -o cut.yqr --from-group 1
row "cut of every group but the first, --unpacked" cut match.yqr -o cut.rep --from-group 1 --unpacked
