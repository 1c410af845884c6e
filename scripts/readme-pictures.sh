#!/usr/bin/env bash
# Makes the README's two pictures again (docs/main-window-light.png and
# docs/main-window-dark.png) from the main window's screenshot test, so they
# never drift from what the client draws. Uses the test script's build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ZELK_BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_BENCH=OFF -DZELK_FULL_DEBUG_INFO=OFF
fi
cmake --build "$build" --parallel "$(nproc)" --target zelk_tests_shell
rm -rf "$build/screenshots/readme"
# The software renderer offscreen: the same pixels on every machine.
QT_QPA_PLATFORM=offscreen ZELK_RENDERER=software \
  "$build/tests/shell/zelk_tests_shell" tst_main_window_views screenshots
mkdir -p docs
cp "$build/screenshots/readme/main-window-light.png" "$build/screenshots/readme/main-window-dark.png" docs/
ls -l docs/main-window-*.png
