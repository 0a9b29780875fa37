#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine; does nothing for what
# is already there. With --windows it adds the 32-bit Windows cross toolchain, the GoogleTest
# sources (built for the cross target) and wine with its 32-bit half.
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# libcli11-dev and nlohmann-json3-dev are header-only: the yqr tool uses them in the Linux and
# in the Windows build. chromium runs the test of the page that `yqr view` writes.
for pkg in cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev \
           zlib1g-dev libxxhash-dev python3 binutils libcli11-dev nlohmann-json3-dev chromium; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ "${1:-}" = "--windows" ]; then
  # wine32 comes from the i386 half of the archive, which apt knows only after this and the
  # update below.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    need+=(wine32:i386)
  fi
  for pkg in g++-mingw-w64-i686 g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest wine \
             wine32:i386; do
    have_pkg "$pkg" || need+=("$pkg")
  done
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    $(printf '%s\n' "${need[@]}" | sort -u) >/dev/null
fi
