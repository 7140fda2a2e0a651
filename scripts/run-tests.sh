#!/bin/sh
# Sets up a fresh Debian 12 machine, builds everything and runs all tests.
#   BUILD_DIR   build directory (default: build)
#   SANITIZE=1  build with AddressSanitizer and UndefinedBehaviorSanitizer
#               (lightly optimised, without the benchmarks) and run the tests so
#   ONLY        test folders (e.g. "tests/server"): build only what their
#               tests need and run only those
#   DEBUG_INFO=0  compile without debug information: the same code, in some
#               40% less of the compiler's time
#   OPTIMISE_TESTS=0  compile the test programs' own code unoptimised (the
#               code they test stays as configured)
set -e
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then
  ./scripts/install-deps.sh
fi
BUILD_DIR=${BUILD_DIR:-build}
SAN=OFF
TYPE=RelWithDebInfo
BENCH=ON
if [ "${SANITIZE:-0}" = 1 ]; then
  SAN=ON
  TYPE=Sanitize
  BENCH=OFF
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  # Debian 12's leak checker records the thread-local blocks of loaded
  # plugins from a hook that can keep a bogus range, and then crashes at
  # exit scanning it, depending only on how the test binary is laid out.
  # Without the hook it scans each thread's static blocks still.
  export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
set -- "-DOPTIMISE_TESTS=$([ "${OPTIMISE_TESTS:-1}" = 0 ] && echo OFF || echo ON)"
if [ "${DEBUG_INFO:-1}" = 0 ]; then
  set -- "$@" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
fi
# Unity builds compile each folder's sources a few at a time in one unit:
# the headers are read, and their templates compiled, once per unit; the
# Qt and standard headers nearly every unit of the editor and its tests
# reads are compiled once for the whole build.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=$TYPE -DENABLE_SANITIZERS=$SAN \
  -DBUILD_BENCHMARKS=$BENCH -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 -DPRECOMPILE_HEADERS=ON "$@"
if [ -z "${ONLY:-}" ]; then
  cmake --build "$BUILD_DIR"
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j "$(nproc)"
else
  # A folder's "all" holds its test programs, and they depend on the
  # programs they start.
  # shellcheck disable=SC2046
  cmake --build "$BUILD_DIR" --target $(printf '%s/all ' $ONLY)
  for dir in $ONLY; do
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD_DIR/$dir" --output-on-failure --timeout 300 -j "$(nproc)"
  done
fi
