#!/bin/sh
# wine-prefix.sh up|down
# up:   creates the prefix named by WINEPREFIX/WINEARCH on first use, keeps one
#       wineserver alive for the whole test run and starts the prefix's
#       services with stdio detached (they would otherwise hold the pipe of
#       whoever reads our output, ctest included, open forever).
# down: shuts down the wineserver of that prefix only.
set -eu
: "${WINEPREFIX:?}" "${WINEARCH:?}" "${WINELOADER:?}"
. "$(dirname "$0")/wine-env.sh"
case "${1:-}" in
  up)
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1 || true
      "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine-prefix: could not create the Wine prefix $WINEPREFIX" >&2
        exit 1
      fi
    fi
    # A server that already serves the prefix (left by a run that was
    # interrupted, or started by hand) serves this run just as well.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
    "$WINELOADER" wineboot </dev/null >/dev/null 2>&1 || true
    ;;
  down)
    [ -d "$WINEPREFIX" ] && "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-prefix.sh up|down" >&2
    exit 2
    ;;
esac
