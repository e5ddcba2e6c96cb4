#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite inside a network namespace
# that has only loopback, so no test can reach another address.
#   test.sh [ctest options...]
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh -DDRAVIK_BUILD_TESTS=ON
# At most four tests at a time: the transfer and rate tests measure real time and share the
# namespace's loopback ports.
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 4 ] || jobs=4
exec ./scripts/netns-run ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" "$@"
