#!/usr/bin/env bash
# Builds the module and the demo host (release) and runs the demo: it loads the module at run
# time, records a session, plays it back and checks every call.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# A folder of its own: the test command's stages configure theirs differently.
bash scripts/configure-build.sh build/demo -DCMAKE_BUILD_TYPE=Release -DYQ_BUILD_TESTS=OFF
cmake --build build/demo --target yq_demo_host yqreplay
exec build/demo/bin/yq_demo_host "$@"
