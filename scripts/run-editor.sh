#!/bin/sh
# Sets up a fresh Debian 12 machine, builds the editor and the local server,
# starts the server with its demo data and opens the editor against it.
set -e
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then
  ./scripts/install-deps.sh
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ ! -x build/bin/catalogue-editor ]; then
  echo "The editor is not built yet: so far the contracts and the remote-call layer exist."
  echo "Try build/bin/inspector --wire-order to see the contract classes."
  exit 0
fi
