#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine; does nothing for what
# is already there. With --windows it adds the 32-bit Windows cross toolchain and wine.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev \
           zlib1g-dev python3 binutils; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ "${1:-}" = "--windows" ]; then
  if ! dpkg --print-foreign-architectures | grep -q i386; then
    dpkg --add-architecture i386
    need+=(wine32:i386)
  fi
  for pkg in g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386; do
    have_pkg "$pkg" || need+=("$pkg")
  done
fi

if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    $(printf '%s\n' "${need[@]}" | sort -u) >/dev/null
fi
