#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12.
# Idempotent; runs as root or through sudo. The one place dependencies are named.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  # vault core
  libsodium-dev libargon2-dev libssl-dev libicu-dev nlohmann-json3-dev
  # command layer, shell, updater
  libcurl4-openssl-dev libbrotli-dev brotli libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev argon2 minisign openssl python3
  # sign-in tests: gio opens the browser stand-in through the default URL handler
  libglib2.0-bin
  # fuzzing (libFuzzer works with clang-16 + libc++ here)
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev libfuzzer-16-dev
  # end-to-end: real window under a virtual display, driven by WebKitWebDriver
  xvfb xauth webkit2gtk-driver dbus-x11 at-spi2-core x11-utils
  # a person's mouse and keyboard for a window that no WebDriver session drives (XTest)
  libxtst-dev
  # the page in the real window: desktop clipboard reader, colour emoji, a font with the
  # full-width plus of the page's buttons, independent TOTP codes
  xclip fonts-noto-color-emoji fonts-droid-fallback oathtool
  # install: the desktop entry is checked with desktop-file-validate
  desktop-file-utils
)
# Node.js with npm: the machine's own where present (its nodejs bundles npm), else Debian's.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end and end-to-end packages come from the npm registry, pinned by the lock files.
# A folder is installed again only when its lock file changed since its last install.
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
for dir in web tests/e2e tests/e2e/fixtures; do
  if [ -f "$ROOT/$dir/package.json" ]; then
    if [ -f "$ROOT/$dir/package-lock.json" ]; then
      stamp="$ROOT/$dir/node_modules/.installed-from-lock"
      wanted="$(sha256sum "$ROOT/$dir/package-lock.json" | cut -d' ' -f1)"
      if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
        (cd "$ROOT/$dir" && npm ci --no-audit --no-fund --loglevel=error)
        echo "$wanted" >"$stamp"
      fi
    else
      (cd "$ROOT/$dir" && npm install --no-audit --no-fund --loglevel=error)
    fi
  fi
done
