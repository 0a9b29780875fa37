#!/usr/bin/env bash
# Measures yqr on a long match: the realistic benchmark session (bench/RealisticSession.h)
# recorded for TICKS ticks (54,000 by default: 30 minutes at 30 ticks a second), then every
# verb's wall time and peak resident memory (/usr/bin/time -v), the size of the page `yqr view`
# writes and the time it takes to open in headless Chromium (until it has drawn its first
# group). A measurement, not a test: it asserts nothing.
#
#   bash scripts/measure-yqr.sh BUILD_DIR [TICKS]
#
# BUILD_DIR is a release build configured with -DYQ_BUILD_BENCH=ON (it holds bin/yqr and
# bin/yq_record_session). Everything is written to a scratch folder that is removed at the end.
set -euo pipefail
build="$(cd "$1" && pwd)"
ticks="${2:-54000}"
here="$(cd "$(dirname "$0")/.." && pwd)"
yqr="$build/bin/yqr"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/bin/yq_record_session" match.yqr "$ticks"
echo "match: $ticks ticks, $(stat -c %s match.yqr) bytes packed"
"$yqr" --no-progress unpack match.yqr -o match.rep > /dev/null
cp match.yqr other.yqr

printf '%-40s %10s %12s %6s\n' "verb" "seconds" "peak MB" "exit"
measure() {
  local label="$1"
  shift
  local status=0
  /usr/bin/time -v -o time.txt "$yqr" --no-progress "$@" > out.txt 2> err.txt || status=$?
  local seconds kb
  seconds=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt |
            awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; printf "%.1f", s }')
  kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' time.txt)
  printf '%-40s %10s %12d %6d\n' "$label" "$seconds" $((kb / 1024)) "$status"
}
measure "info" info match.yqr
measure "verify" verify match.yqr
measure "stats" stats match.yqr
measure "dump (to a file)" dump match.yqr
measure "dump --jsonl (to a file)" dump --jsonl match.yqr
measure "calls (to a file)" calls match.yqr
measure "calls --jsonl (to a file)" calls --jsonl match.yqr
measure "diff (a copy)" diff match.yqr other.yqr
measure "render --group (the middle)" render match.yqr --group-index $((ticks / 6)) -o frame.svg
measure "render --sheet" render match.yqr --sheet -o sheet.svg
measure "unpack" unpack match.yqr -o unpacked.rep
measure "pack" pack match.rep -o packed.yqr
measure "view" view match.yqr -o match.html
middle=$((ticks / 6))
measure "cut --from-group 1 (all but one group)" cut match.yqr -o whole-cut.yqr --from-group 1
measure "cut of 601 groups (the middle)" cut match.yqr -o short-cut.yqr --from-group "$middle" --to-group $((middle + 600))
measure "diff of the range and its cut (all)" diff match.yqr whole-cut.yqr --from-group 1 --align cut
measure "diff of the range and its cut (601)" diff match.yqr short-cut.yqr --from-group "$middle" --to-group $((middle + 600))

echo "page: $(stat -c %s match.html) bytes, $(awk "BEGIN { printf \"%.2f\", $(stat -c %s match.html) / $(stat -c %s match.yqr) }") x the packed replay"
python3 - "$here/tests/yqr" "$work/match.html" "$work/profile" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[1])
from headless_browser import HeadlessBrowser
with HeadlessBrowser(sys.argv[3]) as browser:
    for run in range(3):
        began = time.monotonic()
        browser.open("file://" + sys.argv[2] + "#run%d" % run)
        ready = browser.wait_for("window.yqrView && window.yqrView.ready", 120)
        took = time.monotonic() - began
        inside = browser.evaluate("window.yqrView.loadMs") if ready else None
        print("open %d: %s, %.2f s from navigation to the first group drawn (%.2f s of it in the page's script)"
              % (run + 1, "drawn" if ready else "NOT READY", took, (inside or 0) / 1000.0))
        browser.open("about:blank")
PY
