#!/usr/bin/env bash
# Installs what Tavro needs to build, run and test, taking only what is missing. Safe to re-run.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libwebkit2gtk-4.0-dev
  libopencv-dev nlohmann-json3-dev zlib1g-dev libpng-dev libjpeg-dev libtiff-dev libwebp-dev libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev libx11-dev
  fonts-dejavu-core fonts-liberation fonts-symbola
)
# The page libraries come from npm. The machine may bring its own Node.js; Debian's npm would
# conflict with it.
command -v npm > /dev/null || packages+=(nodejs npm)
if [ "${1:-}" = "--test" ]; then
  # openbox: a window manager for the test of where the main window opens.
  packages+=(xvfb xauth chromium imagemagick locales openbox)
  # The fuzz build: clang with its libFuzzer and sanitizer runtimes, its OpenMP library, and
  # llvm-symbolizer for readable crash reports.
  packages+=(clang libclang-rt-14-dev libomp-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The export tests check number formatting under a locale with a decimal comma.
if [ "${1:-}" = "--test" ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating the de_DE.UTF-8 locale for the tests"
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The page libraries, exactly as the lock file pins them; installed again only when the lock
# file has changed since the last install.
cd "$(dirname "$0")/.."
lock_hash="$(sha256sum package-lock.json | cut -d' ' -f1)"
stamp=node_modules/.tavro-lock-sha256
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "Installing the page libraries (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > "$stamp"
fi
