#!/bin/sh
# Installs what is missing, builds, and starts Dravik with the given arguments (links, files).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh -DDRAVIK_BUILD_TESTS=OFF
exec ./build/bin/dravik "$@"
