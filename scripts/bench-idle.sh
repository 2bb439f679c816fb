#!/usr/bin/env bash
# What the application costs while nobody touches it, in the real window drawn as a release build
# draws it: CPU of the UI, web and network processes over idle seconds on the 2FA tab with live
# codes and on the "Tresor" tab, medians of interleaved rounds, each figure with the load average.
# Runs tests/e2e/bench/idle-bench.js under a virtual display. Prints figures; fails only when the
# run itself fails.
#
#   scripts/bench-idle.sh [BUILD_DIR]        (default: build; a test build)
#   SELKWARDEN_BENCH_CARDS=20 SELKWARDEN_BENCH_SECONDS=8 SELKWARDEN_BENCH_ROUNDS=5
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(realpath -e "${1:-$ROOT/build}")"
APP="$BUILD/app/selkwarden"
[ -x "$APP" ] || { echo "bench-idle: $APP is missing: build a test build first" >&2; exit 2; }
bash "$ROOT/tests/e2e/run.sh" --app "$APP" --run "$ROOT/tests/e2e/bench/idle-bench.js"
