#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb picks a free number), without the
# session bus or accessibility bus of whoever runs the tests; ends the display afterwards.
set -u
dir="$(mktemp -d "${TMPDIR:-/tmp}/selkwarden-display.XXXXXX")"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
tries=0
while [ ! -s "$dir/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with_display: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(tr -d '[:space:]' <"$dir/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS=disabled: "$@"
