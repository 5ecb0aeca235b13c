#!/usr/bin/env bash
# Configures and builds Tavro in build/ (or $TAVRO_BUILD_DIR): everything, or only the target
# named by $TAVRO_BUILD_TARGET (for example tavro, the program). Arguments go to CMake's
# configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${TAVRO_BUILD_DIR:-build}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@" > "$log" 2>&1; then
  cat "$log"
  echo "Configuring the build failed." >&2
  exit 1
fi
target=()
[ -n "${TAVRO_BUILD_TARGET:-}" ] && target=(--target "$TAVRO_BUILD_TARGET")
cmake --build "$build_dir" -j "$(nproc)" "${target[@]}"
