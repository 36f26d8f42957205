#!/bin/sh
# uiprefix.sh up|down: the display and the Wine prefix of the user-interface
# tests. Property frames, dialogs and message boxes need a real display:
# without one Wine's property frame returns at once and shows no page.
#
# up:   starts Xvfb on a free display (Xvfb picks it: -displayfd), records
#       the display number and Xvfb's process id in PXV_UI_STATE, makes the
#       prefix on first use and keeps its wineserver alive, all with DISPLAY
#       set, so that the prefix's desktop and every test process draw there,
#       and makes its windows unmanaged (there is no window manager).
# down: stops that wineserver and that Xvfb (by the recorded id only).
set -eu
: "${WINEPREFIX:?}" "${WINEARCH:?}" "${WINELOADER:?}" "${PXV_UI_STATE:?}" "${PXV_SOURCE_DIR:?}"
. "$PXV_SOURCE_DIR/scripts/wine-env.sh"
state=$PXV_UI_STATE

stop() {
  if [ -d "$WINEPREFIX" ]; then
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  fi
  if [ -f "$state/xvfb.pid" ]; then
    pid=$(cat "$state/xvfb.pid")
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "Xvfb" ]; then
      kill "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$state/xvfb.pid" "$state/display"
}

start_display() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "uiprefix: Xvfb is missing (Debian package xvfb; make setup installs it)" >&2
    exit 1
  fi
  mkdir -p "$state"
  rm -f "$state/display.new"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display.new" \
       </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  tries=0
  while ! grep -q '^[0-9][0-9]*$' "$state/display.new" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
      echo "uiprefix: Xvfb did not start (see $state/xvfb.log)" >&2
      stop
      exit 1
    fi
    sleep 0.1
  done
  mv "$state/display.new" "$state/display"
}

case "${1:-}" in
  up)
    stop
    start_display
    DISPLAY=":$(cat "$state/display")"
    export DISPLAY
    sh "$PXV_SOURCE_DIR/scripts/wine-prefix.sh" up
    # No window manager runs on this display: unmanaged windows spare every
    # window that hides (each message box, each frame) Wine's two-second
    # wait for a window manager's answer.
    "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    ;;
  down)
    stop
    ;;
  *)
    echo "usage: uiprefix.sh up|down" >&2
    exit 2
    ;;
esac
