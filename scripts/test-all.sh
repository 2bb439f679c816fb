#!/usr/bin/env bash
# Builds everything and runs every suite: formatting, sanitizer builds, fuzzing, the page's
# tests, then the main build's CTest run (unit, tool and end-to-end tests) whose summary
# closes the output.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="$(nproc)"

step() { printf '\n==> %s\n' "$*"; }

step "format check"
make -s format-check

# The sanitizer builds leave out the window shell: what they check needs no window.
step "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSELKWARDEN_SHELL=OFF \
  -DSELKWARDEN_BENCHMARKS=OFF -DSELKWARDEN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -j "$JOBS" --output-on-failure -LE tsan-only

step "concurrency tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSELKWARDEN_SHELL=OFF \
  -DSELKWARDEN_BENCHMARKS=OFF -DSELKWARDEN_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$JOBS"
ctest --test-dir build-tsan -j "$JOBS" --output-on-failure -L concurrency

if [ -x scripts/fuzz.sh ]; then
  step "fuzzing (${FUZZ_SECONDS:-20} s per target)"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
fi

if [ -f web/package.json ]; then
  step "page: lint and unit tests"
  (cd web && NO_COLOR=1 npm run --silent lint && NO_COLOR=1 npm run --silent test)
fi

step "main build: unit, tool and end-to-end tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELKWARDEN_TEST_BUILD=ON >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure
