#!/usr/bin/env bash
# Installs what is missing, builds everything, lints the QML and runs every
# test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
# Every QML module through qmllint, with the build's import paths; a warning fails.
cmake --build build --target all_qmllint
ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
