#!/usr/bin/env bash
# Builds the release configuration and starts the application.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELKWARDEN_TESTS=OFF \
  -DSELKWARDEN_BENCHMARKS=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
exec build-release/app/selkwarden
