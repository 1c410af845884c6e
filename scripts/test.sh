#!/usr/bin/env bash
# Installs what is missing, builds everything, lints the QML and runs every
# test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
# The QML modules through qmllint, with the build's import paths; a warning
# fails.
cmake --build build --target $(ninja -C build -t targets all | grep -o '^zelk_[a-z_]*_qmllint' | sort -u)
ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
