#!/usr/bin/env bash
# Installs what is missing, builds, and runs the client against the local
# development server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" --target zelk

exec ./build/src/app/zelk "$@"
