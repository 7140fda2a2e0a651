#!/bin/sh
# Sets up a fresh Debian 12 machine, builds the editor and the local server,
# starts the server with its demo catalogue and opens the editor against it.
set -e
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then
  ./scripts/install-deps.sh
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
dir=$(./scripts/demo-config.sh)
echo "Demo users (user name and password) are in $dir/catalogue-server.conf:"
grep '^demo-password-' "$dir/catalogue-server.conf" | sed 's/^demo-password-/  /'
if [ ! -x build/bin/catalogue-editor ]; then
  echo "The editor is not built yet; starting only the local server (Ctrl+C stops it)."
  exec build/bin/catalogue-server --config "$dir/catalogue-server.conf"
fi
build/bin/catalogue-server --config "$dir/catalogue-server.conf" &
server=$!
trap 'kill $server 2>/dev/null' EXIT INT TERM
CATALOGUE_EDITOR_CONFIG="$dir/catalogue-editor.conf" build/bin/catalogue-editor /local "http://127.0.0.1:8099/BIN"
