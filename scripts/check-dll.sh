#!/usr/bin/env bash
# Fails unless the Windows module is a 32-bit x86 DLL whose export table holds exactly the
# undecorated name CreateYqReplayInterface (no leading underscore, no @n, no ordinal-only
# entries) and whose imports are system DLLs only (no compiler run-time, no zlib1.dll).
set -euo pipefail
dll="$1"
objdump="${OBJDUMP:-i686-w64-mingw32-objdump}"
allowed_imports="kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll"

dump=$("$objdump" -p "$dll")
fail() { echo "check-dll: $dll: $*" >&2; exit 1; }

grep -q 'file format pei-i386' <<<"$dump" || fail "not a 32-bit x86 PE image"
awk '/^Characteristics/ {inside=1; next} inside && /^$/ {exit} inside' <<<"$dump" |
  grep -qx '[[:space:]]*DLL' || fail "not a DLL"

# "Export Address Table  00000001": every exported entry, named or not.
entries=$(awk '/^[[:space:]]+Export Address Table[[:space:]]+[0-9a-fA-F]+$/ {print $NF; exit}' <<<"$dump")
[ -n "$entries" ] || fail "no export table"
[ $((16#$entries)) -eq 1 ] || fail "$((16#$entries)) exported entries, expected 1"

# The names, from the lines after "[Ordinal/Name Pointer] Table".
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {inside=1; next}
             inside && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
             inside {exit}' <<<"$dump")
[ "$names" = "CreateYqReplayInterface" ] || fail "exported names are: $(echo $names)"

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
for dllname in $imports; do
  case " $allowed_imports " in
    *" $dllname "*) ;;
    *) fail "imports $dllname, which is not a system DLL" ;;
  esac
done
echo "check-dll: $dll exports CreateYqReplayInterface only; imports $(echo $imports)"
