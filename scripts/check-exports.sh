#!/usr/bin/env bash
# Fails unless the shared module exports exactly one symbol, CreateYqReplayInterface.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrWwVvi]$/ {print $3}' | sort -u)
if [ "$symbols" != "CreateYqReplayInterface" ]; then
  echo "unexpected exports of $lib:"
  echo "$symbols"
  exit 1
fi
echo "exports of $lib: $symbols"
