#!/usr/bin/env bash
# Installs what is missing, builds Tavro and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/tavro ]; then
  exec build/tavro "$@"
fi
echo "The build did not produce build/tavro." >&2
exit 1
