#!/usr/bin/env bash
# Runs one Windows program under wine: headless, quiet, bounded in time, in the private prefix
# named by WINEPREFIX (required, so that nobody's ~/.wine is touched). The prefix is created on
# first use; parallel first uses wait for each other. The program's output and its exit code
# are passed on once it has ended; 124 means it ran out of time.
#   WINEPREFIX=build/win32/wineprefix scripts/wine-run.sh build/win32/bin/program.exe [args]
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name a private wine prefix}"
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, no windows: console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
limit="${YQ_WINE_TIMEOUT:-300}"

mkdir -p "$(dirname "$WINEPREFIX")"
# A prefix counts as made once wineboot has finished. A half-made one of ours is made again;
# a prefix that this script did not make is left alone.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.made-by-wine-run" ]; then
    if [ -e "$WINEPREFIX" ] && [ ! -f "$WINEPREFIX/.wine-run-making" ]; then
      echo "wine-run: $WINEPREFIX exists and was not made here; choose another WINEPREFIX" >&2
      exit 1
    fi
    echo "wine-run: creating the wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    touch "$WINEPREFIX/.wine-run-making"
    timeout -k 10 300 wineboot -i >/dev/null 2>&1
    timeout -k 10 60 wineserver -w
    mv "$WINEPREFIX/.wine-run-making" "$WINEPREFIX/.made-by-wine-run"
  fi
) 9>"$WINEPREFIX.lock"

# The program's output goes through files: wine leaves its server and service processes
# behind for a while, and they would hold a pipe open for whoever reads our output (ctest).
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
set +e
timeout -k 10 "$limit" wine "$@" >"$out" 2>"$err"
rc=$?
set -e
cat "$out"
cat "$err" >&2
exit "$rc"
