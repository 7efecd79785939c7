#!/usr/bin/env bash
# Passes iff the Windows DLL's export table holds exactly one entry, exported
# by the undecorated name ProcessVOKRequest.
set -euo pipefail
dll=$1
objdump=$(command -v i686-w64-mingw32-objdump || command -v x86_64-w64-mingw32-objdump)
table=$("$objdump" -p "$dll")
addresses=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next}
                 on && /^[[:space:]]*$/ {on = 0} on && /\[ *[0-9]+\]/ {n++}
                 END {print n + 0}' <<<"$table")
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
             on && /^[[:space:]]*$/ {on = 0} on {print $NF}' <<<"$table")
if [ "$addresses" != 1 ] || [ "$names" != "ProcessVOKRequest" ]; then
  echo "unexpected exports of $dll ($addresses entries):"; echo "$names"; exit 1
fi
echo "$dll exports only ProcessVOKRequest"
