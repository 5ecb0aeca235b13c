#!/usr/bin/env bash
# Installs what is missing, builds Tavro and starts it. Arguments go to the program; a file
# name is read from the folder the script was started in.
set -euo pipefail
start="$PWD"
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/tavro ]; then
  cd "$start"
  exec "$repo/build/tavro" "$@"
fi
echo "The build did not produce build/tavro." >&2
exit 1
