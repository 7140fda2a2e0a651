#!/bin/sh
# Sets up a fresh Debian 12 machine, builds everything and runs all tests.
#   BUILD_DIR   build directory (default: build)
#   SANITIZE=1  build with AddressSanitizer and UndefinedBehaviorSanitizer
set -e
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then
  ./scripts/install-deps.sh
fi
BUILD_DIR=${BUILD_DIR:-build}
SAN=OFF
if [ "${SANITIZE:-0}" = 1 ]; then
  SAN=ON
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_SANITIZERS=$SAN
cmake --build "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j "$(nproc)"
