#!/usr/bin/env bash
# Builds optimised and runs every benchmark binary.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELKWARDEN_TESTS=OFF \
  -DSELKWARDEN_SHELL=OFF -DSELKWARDEN_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j "$(nproc)"
for b in build-bench/core/bench/core_bench build-bench/app/bench/app_bench; do
  if [ -x "$b" ]; then
    "$b" --benchmark_repetitions="${REPS:-5}" --benchmark_report_aggregates_only=true "$@"
  fi
done
