#!/usr/bin/env bash
# Configures a build folder so that it builds exactly what its arguments say, whatever
# configured the folder before:
#   bash scripts/configure-build.sh DIR [-DNAME=VALUE | other cmake arguments]...
# CMake throws its whole cache away when the compiler of an existing folder changes, and with it
# every -D given earlier, the build type included; a folder last configured by another command
# could so end up building unoptimised. Therefore the folder is started afresh when its cache
# names another compiler than asked for, and after configuring every -DNAME=VALUE given is
# checked against the cache (compilers by the path they resolve to); a mismatch starts the
# folder afresh once more, a second one fails.
set -euo pipefail
dir="$1"
shift

cache_value() {
  [ -f "$dir/CMakeCache.txt" ] || return 0
  sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt" | head -n 1
}

# The absolute path a compiler name resolves to, as CMake stores it.
compiler_path() {
  case "$1" in
    /*) echo "$1" ;;
    *) command -v "$1" || echo "$1" ;;
  esac
}

# Prints the first -DNAME=VALUE that the cache does not hold, nothing when all match.
first_mismatch() {
  local arg name value have
  for arg in "$@"; do
    case "$arg" in
      -D*=*) ;;
      *) continue ;;
    esac
    name="${arg#-D}"
    name="${name%%=*}"
    name="${name%%:*}"
    value="${arg#*=}"
    have=$(cache_value "$name")
    case "$name" in
      CMAKE_C_COMPILER | CMAKE_CXX_COMPILER)
        value=$(compiler_path "$value")
        have=$(compiler_path "$have")
        ;;
      CMAKE_TOOLCHAIN_FILE)
        value=$(realpath -m "$value")
        have=$(realpath -m "${have:-/-}")
        ;;
    esac
    if [ "$have" != "$value" ]; then
      echo "$name is '$have', not '$value'"
      return 0
    fi
  done
}

configure() {
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# A cache that names another compiler would be dropped by CMake itself, options and all.
if [ -f "$dir/CMakeCache.txt" ]; then
  for arg in "$@"; do
    case "$arg" in
      -DCMAKE_CXX_COMPILER=* | -DCMAKE_C_COMPILER=*)
        name="${arg#-D}"
        name="${name%%=*}"
        if [ "$(compiler_path "$(cache_value "$name")")" != "$(compiler_path "${arg#*=}")" ]; then
          rm -rf "$dir"
          break
        fi
        ;;
    esac
  done
fi

configure "$@"
mismatch=$(first_mismatch "$@")
if [ -n "$mismatch" ]; then
  echo "$dir: $mismatch; configuring it afresh" >&2
  rm -rf "$dir"
  configure "$@"
  mismatch=$(first_mismatch "$@")
  if [ -n "$mismatch" ]; then
    echo "$dir: $mismatch after configuring afresh" >&2
    exit 1
  fi
fi
