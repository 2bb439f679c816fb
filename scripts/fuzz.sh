#!/usr/bin/env bash
# Builds every core/fuzz/fuzz_*.cpp and app/fuzz/fuzz_*.cpp as a libFuzzer target (clang-16 +
# libc++, AddressSanitizer and UndefinedBehaviorSanitizer) against the core's sources and the
# sync readers that need no network (APP_SOURCES), runs each for SECONDS (up to
# nproc at once) on a corpus under build-fuzz/corpus/ (seeded from core/fuzz/seeds/TARGET/, with
# the dictionary core/fuzz/TARGET.dict when there is one), prints the executions per target and
# exits 1 if any target crashed or failed to build.
#
# usage: scripts/fuzz.sh SECONDS
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_TARGET="${1:?usage: scripts/fuzz.sh SECONDS}"
OUT="$ROOT/build-fuzz"
JOBS="$(nproc)"

CXX=clang++-16
# g++ 12's <expected> does not compile with clang; libc++ 16 has its own.
CXXFLAGS=(-std=c++2b -stdlib=libc++ -g -O1 -fno-omit-frame-pointer
  -fsanitize=address,undefined -fno-sanitize-recover=all
  -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION  # the usual libFuzzer build marker
  -I"$ROOT/wipe/include" -I"$ROOT/try/include" -I"$ROOT/record/include" -I"$ROOT/core/include" -I"$ROOT/core/src" -I"$ROOT/app/src/sync")
# The libFuzzer runtime itself is built against libstdc++.
LIBS=($(pkg-config --libs libsodium libargon2) -lcrypto -licuuc
  /usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.so)

mkdir -p "$OUT/obj" "$OUT/bin" "$OUT/corpus" "$OUT/artifacts" "$OUT/logs"
# Objects built with other flags or another compiler are not reused.
fingerprint="$("$CXX" --version | head -1) ${CXXFLAGS[*]}"
if [ "$(cat "$OUT/flags" 2>/dev/null)" != "$fingerprint" ]; then
  rm -rf "$OUT/obj" && mkdir -p "$OUT/obj"
  printf '%s' "$fingerprint" >"$OUT/flags"
fi
shopt -s nullglob
APP_SOURCES=("$ROOT"/app/src/sync/callback_request.cpp "$ROOT"/app/src/sync/sync_records.cpp)
sources=("$ROOT"/record/src/*.cpp "$ROOT"/core/src/*.cpp "${APP_SOURCES[@]}")
targets=("$ROOT"/core/fuzz/fuzz_*.cpp "$ROOT"/app/fuzz/fuzz_*.cpp)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in core/fuzz"
  exit 0
fi

# Runs its arguments in the background, at most JOBS at a time.
throttle() {
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  "$@" &
}

headers=("$ROOT"/wipe/include/selkwarden_wipe/*.hpp "$ROOT"/try/include/selkwarden_try/*.hpp
  "$ROOT"/record/include/selkwarden_record/*.hpp
  "$ROOT"/core/include/selkwarden_core/*.hpp
  "$ROOT"/core/include/selkwarden_core/*/*.hpp "$ROOT"/core/src/*.hpp "$ROOT"/core/src/*/*.hpp
  "$ROOT"/app/src/sync/*.hpp)

# An object is rebuilt when its source or any core header is newer than it.
stale() {
  local object="$1" source="$2" header
  [ -f "$object" ] && [ ! "$source" -nt "$object" ] || return 0
  for header in "${headers[@]}"; do [ ! "$header" -nt "$object" ] || return 0; done
  return 1
}

compile_source() {
  local source="$1" object="$2" name
  name="$(basename "$source" .cpp)"
  stale "$object" "$source" || return 0
  rm -f "$object"
  "$CXX" "${CXXFLAGS[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object" \
    2>"$OUT/logs/compile-$name.log" || { cat "$OUT/logs/compile-$name.log"; echo "BUILD FAILED: $source"; }
}

echo "building the core (${#sources[@]} sources) and ${#targets[@]} fuzz targets"
# Objects of sources that no longer exist must not linger in the archive.
for object in "$OUT"/obj/*.o "$OUT"/obj/fuzz/*.o; do
  base="$(basename "$object" .o)"
  [ -f "$ROOT/record/src/$base.cpp" ] || [ -f "$ROOT/core/src/$base.cpp" ] ||
    [ -f "$ROOT/core/fuzz/$base.cpp" ] ||
    [ -f "$ROOT/app/src/sync/$base.cpp" ] || [ -f "$ROOT/app/fuzz/$base.cpp" ] || rm -f "$object"
done
mkdir -p "$OUT/obj/fuzz"
for source in "${sources[@]}"; do
  throttle compile_source "$source" "$OUT/obj/$(basename "$source" .cpp).o"
done
for source in "${targets[@]}"; do
  throttle compile_source "$source" "$OUT/obj/fuzz/$(basename "$source" .cpp).o"
done
wait
for source in "${sources[@]}"; do
  [ -f "$OUT/obj/$(basename "$source" .cpp).o" ] || exit 1
done
for source in "${targets[@]}"; do
  [ -f "$OUT/obj/fuzz/$(basename "$source" .cpp).o" ] || exit 1
done
rm -f "$OUT/libcore_fuzz.a"
ar rcs "$OUT/libcore_fuzz.a" "$OUT"/obj/*.o

for source in "${targets[@]}"; do
  name="$(basename "$source" .cpp)"
  rm -f "$OUT/bin/$name"
  throttle "$CXX" "${CXXFLAGS[@]}" -fsanitize=fuzzer "$OUT/obj/fuzz/$name.o" \
    "$OUT/libcore_fuzz.a" "${LIBS[@]}" -o "$OUT/bin/$name"
done
wait
for source in "${targets[@]}"; do
  name="$(basename "$source" .cpp)"
  [ -x "$OUT/bin/$name" ] || { echo "LINK FAILED: $name"; exit 1; }
done

run_target() {
  local name="$1" home="$2" corpus="$OUT/corpus/$1" seeds="$2/seeds/$1" rc=0
  mkdir -p "$corpus" "$OUT/artifacts/$name"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  local options=()
  [ -f "$home/$name.dict" ] && options+=(-dict="$home/$name.dict")
  "$OUT/bin/$name" "${dirs[@]}" "${options[@]}" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
    -rss_limit_mb=4096 -artifact_prefix="$OUT/artifacts/$name/" >"$OUT/logs/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$OUT/logs/$name.rc"
}

names=()
for source in "${targets[@]}"; do
  name="$(basename "$source" .cpp)"
  rm -f "$OUT/logs/$name.rc"
  throttle run_target "$name" "$(dirname "$source")"
  names+=("$name")
done
wait

failed=0
for name in "${names[@]}"; do
  rc="$(cat "$OUT/logs/$name.rc" 2>/dev/null || echo missing)"
  if [ "$rc" = "0" ]; then status="ok"; else status="CRASH"; failed=1; fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/logs/$name.log" | tail -1)"
  printf '%-28s %-6s %12s executions\n' "$name" "$status" "${runs:-?}"
  if [ "$status" != "ok" ]; then
    tail -n 40 "$OUT/logs/$name.log"
    echo "  log: $OUT/logs/$name.log, artifacts: $OUT/artifacts/$name/"
  fi
done
exit "$failed"
