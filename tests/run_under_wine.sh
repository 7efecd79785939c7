#!/usr/bin/env bash
# Runs a Windows program under Wine, quiet and without a display: the
# emulator through which CTest and test discovery start the programs of the
# Windows build. WINEPREFIX names the Wine prefix (scripts/test makes a
# temporary one); without it the prefix is ~/.cache/quorvane-wine. The
# first program to find the prefix empty initialises it, the others wait.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/quorvane-wine}
if [ ! -f "$WINEPREFIX/.initialised" ]; then
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX" sh -c 'cd "$WINEPREFIX" && [ -f .initialised ] ||
    { wineboot -i >/dev/null 2>&1 && touch .initialised; }'
fi
exec wine "$@"
