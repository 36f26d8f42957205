#!/bin/sh
# regprefix.sh up|down: the Wine prefix of the server tests, made afresh for
# every test run, so that registration starts from a registry that has never
# seen the module, and the main test prefix never sees the registration.
#
# up:   replaces the previous prefix with a copy of a pristine one and keeps
#       the copy's wineserver alive. The pristine prefix is made on first use
#       (wineboot -i takes ten seconds or more, a copy well under one) and
#       never run in. Its graphics driver is Wine's null driver: windows and
#       message boxes work, with hooks and messages, without any display.
# down: stops the wineserver of the copy.
set -eu
: "${WINEPREFIX:?}" "${WINEARCH:?}" "${WINELOADER:?}" "${PXV_SOURCE_DIR:?}"
. "$PXV_SOURCE_DIR/scripts/wine-env.sh"
unset DISPLAY WAYLAND_DISPLAY
pristine="$WINEPREFIX.pristine"

make_pristine() {
  if [ -f "$pristine/user.reg" ] && grep -q '^"Graphics"="null"' "$pristine/user.reg"; then
    return 0
  fi
  rm -rf "$pristine"
  mkdir -p "$(dirname "$pristine")"
  WINEPREFIX="$pristine" "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$pristine" "$WINELOADER" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    </dev/null >/dev/null 2>&1 || true
  # The server writes the registry out when it ends: wait for that.
  WINEPREFIX="$pristine" "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  if ! grep -q '^"Graphics"="null"' "$pristine/user.reg" 2>/dev/null; then
    echo "regprefix: could not create the Wine prefix $pristine" >&2
    exit 1
  fi
}

stop() {
  if [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  fi
}

case "${1:-}" in
  up)
    stop
    make_pristine
    rm -rf "$WINEPREFIX"
    cp -a "$pristine" "$WINEPREFIX"
    # The prefix names its server's socket folder in this file: a copy that
    # kept it would share the server, and the registry, of the original.
    rm -f "$WINEPREFIX/wineserver"
    sh "$PXV_SOURCE_DIR/scripts/wine-prefix.sh" up
    ;;
  down)
    stop
    ;;
  *)
    echo "usage: regprefix.sh up|down" >&2
    exit 2
    ;;
esac
