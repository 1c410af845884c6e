#!/usr/bin/env bash
# Installs what is missing, checks the C++ formatting, builds the client and
# its tests, lints the QML and runs every test through CTest. Ends with the
# wall time of each stage, so every CI log shows how much of the budget each
# one took.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
running=""
started=$SECONDS
since=$SECONDS
stage() {
  running=$1 since=$SECONDS
  shift
  "$@"
  stages+=("$(printf '%-10s %5ds' "$running" $((SECONDS - since)))")
  running=""
}
report() {
  local status=$?
  echo
  echo "Stage wall times:"
  ((${#stages[@]})) && printf '  %s\n' "${stages[@]}"
  [[ -n $running ]] && printf '  %-10s %5ds (failed)\n' "$running" $((SECONDS - since))
  printf '  %-10s %5ds\n' total $((SECONDS - started))
  return "$status"
}
trap report EXIT

lint() {
  # The QML modules through qmllint, with the build's import paths; a warning
  # fails.
  cmake --build build --target $(ninja -C build -t targets all | grep -o '^zelk_[a-z_]*_qmllint' | sort -u)
}

format() {
  # The tree is clang-formatted; a file that differs fails.
  find src devserver tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run -Werror
}

tests() {
  local status=0
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@" || status=$?
  # Every check that skipped, with its reason, from each test's whole output:
  # a test that needs a bus, a reader, a keyring, a sound server or a display
  # has an entry that brings it, so on a machine with the packages of
  # scripts/install-deps.sh none should be listed.
  echo
  echo "Skipped checks:"
  awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
       /^SKIP   : / { sub(/^SKIP   : /, ""); print "  " test ": " $0; n++ }
       END { if (!n) print "  none" }' build/Testing/Temporary/LastTest.log
  return "$status"
}

stage install bash scripts/install-deps.sh
stage format format
stage floors bash scripts/include-floors.sh
# Benchmarks are not tests, and the client's full debug info serves only a
# developer's run (a folder scripts/run.sh configures first keeps it). A
# warning in our code fails the build here (scripts/run.sh only warns).
stage configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELK_BUILD_BENCH=OFF -DZELK_FULL_DEBUG_INFO=OFF -DZELK_WERROR=ON
stage build cmake --build build --parallel "$(nproc)"
stage lint lint
stage tests tests "$@"
