#!/bin/sh
# Builds the fuzz targets in fuzz/ with clang's libFuzzer under ASan and
# UBSan, and runs each for a fixed time from its seeds in fuzz/corpus/.
# Fails on the first finding; the input that found it is kept in
# $BUILD_DIR/findings/.
#   FUZZ_SECONDS  seconds per target (default: 30)
#   FUZZ_TARGETS  the targets to run (default: all)
#   BUILD_DIR     build directory (default: build-fuzz)
#   SKIP_DEPS=1   do not install the compiler
set -e
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then
  ./scripts/install-deps.sh
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi
BUILD_DIR=${BUILD_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
FUZZ_TARGETS=${FUZZ_TARGETS:-"binary_message_fuzzer soap_message_fuzzer record_fuzzer envelope_fuzzer table_stream_fuzzer request_handler_fuzzer edge_fuzzer xlsx_fuzzer xls_fuzzer"}

LAUNCHER=
if command -v ccache >/dev/null 2>&1; then LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
# Unity batches as in the test build: each folder's headers are read once
# per few sources. Line tables are all a finding's stack needs, in some 15%
# less of the compiler's time than full debug information.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $LAUNCHER \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
cmake --build "$BUILD_DIR" --target fuzzers

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
export BUILD_DIR FUZZ_SECONDS
mkdir -p "$BUILD_DIR/findings"
rm -f "$BUILD_DIR"/*.result
# Each target runs on one core for its fixed time, so as many run at once as
# there are cores; each writes its own log, read in order afterwards.
# shellcheck disable=SC2016,SC2086
printf '%s\n' $FUZZ_TARGETS | xargs -P "$(nproc)" -I{} sh -c '
  target=$1
  # New inputs go to a scratch folder; the committed seeds are only read.
  # No target waits on a clock or on a thread below its own priority: the
  # slowest input, a login with its password check, takes some 0.2 s, and
  # under a second beside six busy loops on two cores, so -timeout finds
  # only a hang.
  work="$BUILD_DIR/corpus/$target"
  mkdir -p "$work"
  seeds="fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds=
  if "$BUILD_DIR/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$BUILD_DIR/findings/$target-" "$work" $seeds 2>"$BUILD_DIR/$target.log"; then
    echo passed >"$BUILD_DIR/$target.result"
  else
    echo failed >"$BUILD_DIR/$target.result"
  fi' sh {} || true

failed=0
passed=0
for target in $FUZZ_TARGETS; do
  echo "== $target: $FUZZ_SECONDS s"
  if [ "$(cat "$BUILD_DIR/$target.result" 2>/dev/null)" = passed ]; then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD_DIR/$target.log" || true
  else
    failed=$((failed + 1))
    echo "!! $target found a fault; see $BUILD_DIR/$target.log and $BUILD_DIR/findings/"
    tail -n 60 "$BUILD_DIR/$target.log" 2>/dev/null || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
