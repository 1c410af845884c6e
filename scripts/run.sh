#!/usr/bin/env bash
# Installs what is missing, builds, and runs the client against the local
# development server on loopback. The server stops when the client exits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" --target zelk zelk-devserver
# So that zelk:// sign-in links from the browser reach this build.
bash scripts/register-desktop-entry.sh build/src/app/zelk || true

port=8640
./build/devserver/zelk-devserver --port "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

# Wait until the server answers (any status will do).
for _ in $(seq 1 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then echo "development server did not start" >&2; exit 1; fi
  sleep 0.1
done

ZELK_API_BASE_URL="http://127.0.0.1:$port" ZELK_WEB_BASE_URL="http://127.0.0.1:$port" \
  ./build/src/app/zelk "$@"
