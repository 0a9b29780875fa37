#!/usr/bin/env bash
# Builds the module, the demo host and yqr (release) and runs the demo: it loads the module at
# run time, records a session, plays it back and checks every call. Then says where yqr is, so
# the recording can be looked at right away.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A folder of its own: the test command's stages configure theirs differently.
bash scripts/configure-build.sh build/demo -DCMAKE_BUILD_TYPE=Release -DYQ_BUILD_TESTS=OFF
cmake --build build/demo --target yq_demo_host yqreplay yqr
status=0
build/demo/bin/yq_demo_host "$@" || status=$?
echo "yqr is at $PWD/build/demo/bin/yqr; try: build/demo/bin/yqr info build/demo/bin/demo-session.yqr"
exit "$status"
