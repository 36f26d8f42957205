#!/bin/sh
# xvfb.sh up|down STATE: starts an Xvfb of our own on a free display and
# writes ":N PID" to STATE; down stops that one server (by its process id)
# and removes STATE.
set -eu
state=$2
case "$1" in
  up)
    [ -f "$state" ] && sh "$0" down "$state"
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    pid=$!
    i=0
    while [ ! -e "/tmp/.X11-unix/X$n" ]; do
      i=$((i + 1))
      if [ $i -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "xvfb: Xvfb :$n did not start" >&2
        exit 1
      fi
      sleep 0.1
    done
    echo ":$n $pid" >"$state"
    ;;
  down)
    if [ -f "$state" ]; then
      pid=$(cut -d' ' -f2 "$state")
      kill "$pid" 2>/dev/null || true
      rm -f "$state"
    fi
    ;;
  *)
    echo "usage: xvfb.sh up|down STATE" >&2
    exit 2
    ;;
esac
