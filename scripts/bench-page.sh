#!/usr/bin/env bash
# The page's benchmark in the real window: 10,000 entries, 200 of them with TOTP data. Builds the
# vault once through bridge-probe (kept in the build folder), then runs tests/e2e/bench/page-bench.js
# under a virtual display. Prints figures; fails only when the run itself fails.
#
#   scripts/bench-page.sh [BUILD_DIR]        (default: build; a test build with bridge-probe)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(realpath -e "${1:-$ROOT/build}")"
APP="$BUILD/app/selkwarden"
PROBE="$BUILD/app/tests/bridge-probe"
ASSETS="$BUILD/bundle/generated/web_assets.cpp"
for f in "$APP" "$PROBE" "$ASSETS"; do
  [ -e "$f" ] || { echo "bench-page: $f is missing: build a test build first" >&2; exit 2; }
done

ENTRIES=10000 TOTP=200
DIR="$BUILD/bench-page"
VAULT="$DIR/vault-$ENTRIES-$TOTP.kelvra"
if [ ! -s "$VAULT" ]; then
  echo "bench-page: building a vault of $ENTRIES entries ($TOTP with TOTP data) ..."
  WORK="$(mktemp -d "$DIR.XXXXXX")"
  trap 'rm -rf "$WORK"' EXIT
  python3 "$ROOT/tests/e2e/bench/make_vault.py" --password 'Korrekt-Pferd-Batterie-9' \
    --entries "$ENTRIES" --totp "$TOTP" >"$WORK/requests"
  "$PROBE" --data-dir "$WORK/data" <"$WORK/requests" >"$WORK/answers"
  if grep -q '"err"' "$WORK/answers"; then
    grep -m 3 '"err"' "$WORK/answers" >&2
    exit 1
  fi
  mkdir -p "$DIR"
  mv "$WORK/data/vault.kelvra" "$VAULT"
fi

SELKWARDEN_BENCH_VAULT="$VAULT" SELKWARDEN_BENCH_ASSETS="$ASSETS" \
  bash "$ROOT/tests/e2e/run.sh" --app "$APP" --run "$ROOT/tests/e2e/bench/page-bench.js"
