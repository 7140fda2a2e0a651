#!/bin/sh
# Sets up a fresh Debian 12 machine, builds the editor and the local server,
# starts the server with its demo catalogue and opens the editor against it.
set -e
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then
  ./scripts/install-deps.sh
fi
# Configured as the test command does (unity build), once; then only the
# editor, its .xls reader and the server are built, not the tests.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
fi
cmake --build build --target catalogue-editor catalogue-xls-reader catalogue-server
dir=$(./scripts/demo-config.sh)
echo "Demo users (user name and password) are in $dir/catalogue-server.conf:"
grep '^demo-password-' "$dir/catalogue-server.conf" | sed 's/^demo-password-/  /'
build/bin/catalogue-server --config "$dir/catalogue-server.conf" &
server=$!
trap 'kill $server 2>/dev/null' EXIT INT TERM
CATALOGUE_EDITOR_CONFIG="$dir/catalogue-editor.conf" build/bin/catalogue-editor /local "http://127.0.0.1:8099/BIN"
