#!/usr/bin/env bash
# Builds the module and the demo host (release) and runs the demo: it loads the module at run
# time, records a session, plays it back and checks every call.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DYQ_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target yq_demo_host yqreplay
exec build/release/bin/yq_demo_host "$@"
