#!/usr/bin/env bash
# Runs the end-to-end suite against one built executable: a private X display, a session bus and
# the local HTTPS update server, then node's test runner over suites/. Each test starts its own
# WebKitWebDriver and a copy of the executable (lib/app.js). Every child is ended by its PID.
#
#   run.sh --app build/app/selkwarden --server-cert CERT --server-key KEY --signing-key KEY
#          [--update-port 47631] [--screenshots DIR] [--capture-tool PATH] [--input-tool PATH]
#          [--watch-tool PATH] [--suite NAME]...
#          [--run SCRIPT] [-- extra arguments for node --test]
#
# --screenshots keeps the screens the page suites photograph; --suite runs suites/NAME.test.js only;
# --run runs the node script SCRIPT (a benchmark) in the same surroundings instead of the suites;
# --capture-tool names the build's window reader (tools/capture_window.c) for the drawing tests,
# --input-tool its mouse and keyboard (tools/x_input.c), --watch-tool its reader of a busy window
# (tools/watch_window.c).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"

SUITE_TIMEOUT="${SELKWARDEN_E2E_SUITE_TIMEOUT:-1080}"
UPDATE_PORT=47631
APP="" SERVER_CERT="" SERVER_KEY="" SIGNING_KEY="" SCREENSHOTS=""
NODE_ARGS=() SUITES=() SCRIPT=

die() {
  echo "e2e: $*" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --app) APP="$2"; shift 2 ;;
    --server-cert) SERVER_CERT="$2"; shift 2 ;;
    --server-key) SERVER_KEY="$2"; shift 2 ;;
    --signing-key) SIGNING_KEY="$2"; shift 2 ;;
    --update-port) UPDATE_PORT="$2"; shift 2 ;;
    --screenshots) SCREENSHOTS="$2"; shift 2 ;;
    --capture-tool) CAPTURE_TOOL="$2"; shift 2 ;;
    --input-tool) INPUT_TOOL="$2"; shift 2 ;;
    --watch-tool) WATCH_TOOL="$2"; shift 2 ;;
    --suite) SUITES+=("suites/$2.test.js"); shift 2 ;;
    --run) SCRIPT="$(realpath -e "$2")"; shift 2 ;;
    --) shift; NODE_ARGS=("$@"); break ;;
    *) die "unknown argument: $1" ;;
  esac
done

[ -n "$APP" ] || die "--app is required"
[ -x "$APP" ] || die "not an executable: $APP"
for f in "$SERVER_CERT" "$SERVER_KEY" "$SIGNING_KEY"; do
  [ -z "$f" ] || [ -r "$f" ] || die "cannot read $f"
done
# The tests run in this directory: make every path absolute.
absolute() { [ -z "$1" ] || realpath -e "$1"; }
APP="$(absolute "$APP")" SERVER_CERT="$(absolute "$SERVER_CERT")"
SERVER_KEY="$(absolute "$SERVER_KEY")" SIGNING_KEY="$(absolute "$SIGNING_KEY")"
for tool in Xvfb dbus-daemon WebKitWebDriver xwininfo xprop xclip oathtool python3 minisign node \
  timeout; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps.sh"
done
[ -d "$HERE/node_modules/webdriverio" ] || die "tests/e2e/node_modules is missing: run scripts/install-deps.sh"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/selkwarden-e2e-run.XXXXXX")"
PIDS=()

alive() { kill -0 "$1" 2>/dev/null; }

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  local tenths="$1"
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  # Drivers that a killed test run left behind, with the applications they started.
  if [ -f "$WORK/pgids" ]; then
    while read -r group; do
      [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null || true
    done <"$WORK/pgids"
  fi
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    kill -TERM "${PIDS[i]}" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait_until 30 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$rc" -ne 0 ]; then
    for log in "$WORK"/*.log; do
      [ -s "$log" ] && { echo "--- $(basename "$log") ---"; tail -n 40 "$log"; }
    done
  fi
  rm -rf "$WORK"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A free display, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 3840x2400x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
wait_until 100 test -s "$WORK/display" || die "Xvfb did not start"
export DISPLAY=":$(tr -d '[:space:]' <"$WORK/display")"

# A bare session bus: no service activation, so nothing starts on it that this script did not.
cat >"$WORK/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$WORK/session-bus.conf" --nofork --nopidfile --print-address=1 \
  >"$WORK/bus-address" 2>"$WORK/dbus.log" &
PIDS+=($!)
wait_until 100 test -s "$WORK/bus-address" || die "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$WORK/bus-address")"
export DBUS_SESSION_BUS_ADDRESS
# Each application gets a bus of its own with the same configuration (lib/app.js).
export SELKWARDEN_E2E_BUS_CONFIG="$WORK/session-bus.conf"

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ -n "$SERVER_CERT" ]; then
  # The endpoint's port is fixed: wait for another run's update server to end.
  port_free() { ! port_open "$UPDATE_PORT"; }
  wait_until 1200 port_free || die "port $UPDATE_PORT stays taken: is another update server running?"
  mkdir -p "$WORK/updates"
  python3 "$HERE/fixtures/update_server.py" --root "$WORK/updates" --port "$UPDATE_PORT" \
    --cert "$SERVER_CERT" --key "$SERVER_KEY" >"$WORK/update-server.log" 2>&1 &
  PIDS+=($!)
  wait_until 100 port_open "$UPDATE_PORT" || die "the update server did not listen on $UPDATE_PORT"
  export SELKWARDEN_E2E_UPDATE_ROOT="$WORK/updates"
  export SELKWARDEN_E2E_UPDATE_BASE="https://127.0.0.1:$UPDATE_PORT"
fi

export SELKWARDEN_E2E_APP="$APP"
# Reads a window's pixels where WebDriver's screenshot cannot (a view drawn without compositing).
if [ -n "${CAPTURE_TOOL:-}" ]; then
  SELKWARDEN_E2E_CAPTURE_TOOL="$(realpath -e "$CAPTURE_TOOL")"
  export SELKWARDEN_E2E_CAPTURE_TOOL
fi
if [ -n "${INPUT_TOOL:-}" ]; then
  SELKWARDEN_E2E_INPUT_TOOL="$(realpath -e "$INPUT_TOOL")"
  export SELKWARDEN_E2E_INPUT_TOOL
fi
if [ -n "${WATCH_TOOL:-}" ]; then
  SELKWARDEN_E2E_WATCH_TOOL="$(realpath -e "$WATCH_TOOL")"
  export SELKWARDEN_E2E_WATCH_TOOL
fi
# The sign-in and sync services take the test CA and certificate from the update fixtures.
[ -z "$SERVER_CERT" ] || export SELKWARDEN_TEST_FIXTURES="${SELKWARDEN_TEST_FIXTURES:-$(dirname "$SERVER_CERT")}"
export SELKWARDEN_E2E_SIGNING_KEY="$SIGNING_KEY"
export SELKWARDEN_E2E_PGID_FILE="$WORK/pgids"
if [ -n "$SCREENSHOTS" ]; then
  mkdir -p "$SCREENSHOTS"
  SELKWARDEN_E2E_SCREENSHOTS="$(realpath -e "$SCREENSHOTS")"
  export SELKWARDEN_E2E_SCREENSHOTS
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 NO_COLOR=1
# The tests' sandboxes go below $WORK, so they end with it even when a test is killed.
mkdir -p "$WORK/tmp"
export TMPDIR="$WORK/tmp"

cd "$HERE"
[ "${#SUITES[@]}" -gt 0 ] || SUITES=(suites/*.test.js)
# In the background, so that a signal to this script runs its cleanup at once.
if [ -n "$SCRIPT" ]; then
  timeout --kill-after=10 "$SUITE_TIMEOUT" node "$SCRIPT" &
else
  timeout --kill-after=10 "$SUITE_TIMEOUT" node --test --test-concurrency=1 --test-timeout=120000 \
    --test-reporter=spec "${NODE_ARGS[@]}" "${SUITES[@]}" &
fi
PIDS+=($!)
set +e
wait "${PIDS[-1]}"
rc=$?
set -e
[ "$rc" -eq 124 ] && echo "e2e: the suite did not finish within ${SUITE_TIMEOUT} s" >&2
exit "$rc"
