#!/usr/bin/env bash
# Installs what is missing, builds Tavro and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)

# The fuzz targets of the file readers: a clang build of their own with the sanitizers, then a
# short fixed run of each on the seeds that the program's own writers make (fuzz/CMakeLists.txt).
CC=clang CXX=clang++ TAVRO_BUILD_DIR=build-fuzz CMAKE_BUILD_TYPE=Debug bash scripts/build.sh \
  -DTAVRO_FUZZ=ON -DTAVRO_BUILD_PROGRAM=OFF -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_BENCHMARKS=OFF
ctest --test-dir build-fuzz/fuzz --output-on-failure -j "$(nproc)"
