#!/usr/bin/env bash
# The 32-bit Windows target: installs the cross toolchain and wine, cross-builds yqreplay.dll,
# the demo host and the test programs into build/win32, checks the DLL's export and import
# tables, then runs the demo host and every test program under wine (headless, in a private
# prefix inside the build folder). Fails on the first failing step.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh --windows
# YQ_JOBS caps the build and test jobs (a machine shared with other work); all cores by default.
jobs="${YQ_JOBS:-$(nproc)}"
build=build/win32

bash scripts/configure-build.sh "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build "$build" -j "$jobs"

bash scripts/check-dll.sh "$build/bin/yqreplay.dll"

export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
# Whatever happens, the wine server of this prefix does not outlive the stage.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# The first run creates the prefix (bounded by wine-run.sh).
echo "--- demo host under wine"
bash scripts/wine-run.sh "$build/bin/yq_demo_host.exe"

echo "--- test programs under wine"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
