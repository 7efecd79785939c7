#!/usr/bin/env bash
# Passes iff the shared library defines exactly one dynamic symbol of ours:
# ProcessVOKRequest.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBRVWiu]/ {print $3}' |
  grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ "$symbols" != "ProcessVOKRequest" ]; then
  echo "unexpected exports of $lib:"; echo "$symbols"; exit 1
fi
echo "$lib exports only ProcessVOKRequest"
