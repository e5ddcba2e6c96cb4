#!/bin/sh
# Configures and builds Dravik (and its tests) in ./build.
#   build.sh [extra cmake -D options...]
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j "$jobs"
