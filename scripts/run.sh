#!/usr/bin/env bash
# Installs what is missing, builds Tavro (the program only) and starts it. Arguments go to the
# program; a file name is read from the folder the script was started in.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tavro is a desktop program and needs a display: no DISPLAY or WAYLAND_DISPLAY is set." >&2
  echo "Run it in a desktop session, or under a virtual display: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
start="$PWD"
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
bash scripts/install-deps.sh
TAVRO_BUILD_TARGET=tavro bash scripts/build.sh
if [ -x build/tavro ]; then
  cd "$start"
  exec "$repo/build/tavro" "$@"
fi
echo "The build did not produce build/tavro." >&2
exit 1
