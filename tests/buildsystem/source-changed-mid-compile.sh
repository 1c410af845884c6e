#!/usr/bin/env bash
# A header changed while a compile that reads it runs: the next build builds
# that object again, from the new text, as the compile launcher the build
# uses dates each object at its compile's start.
# Usage: source-changed-mid-compile.sh <the launcher's command, before the compiler>
set -euo pipefail
launcher=$*
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# A compiler that reads its header as a preprocessor would, says so and,
# while held, writes its object only once the header has changed under it.
cat >cc.sh <<'CC'
#!/bin/sh
out=$2 src=$3 dep=$4
text=$(cat in.h)
: >read
i=0
while [ -e hold ] && [ "$(cat in.h)" = "$text" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
printf '%s\n' "$text" >"$out"
printf '%s: %s in.h\n' "$out" "$src" >"$dep"
CC
cat >build.ninja <<NINJA
rule cc
  command = $launcher sh ./cc.sh -o \$out \$in \$out.d
  depfile = \$out.d
  deps = gcc
build a.o: cc a.cpp
NINJA
: >a.cpp
echo old >in.h

: >hold
ninja >first.log 2>&1 &
build=$!
for _ in $(seq 600); do [[ -e read ]] && break; sleep 0.05; done
[[ -e read ]] || { cat first.log; echo "FAIL: the compile never started" >&2; exit 1; }
# Past the file clock's tick, as an editor or a checkout writes a while after.
sleep 0.1
echo new >in.h
wait "$build" || { cat first.log; echo "FAIL: the first build failed" >&2; exit 1; }
[[ $(cat a.o) == old ]] || { echo "FAIL: the compile read the header late" >&2; exit 1; }

rm -f hold
ninja >second.log 2>&1 || { cat second.log; echo "FAIL: the second build failed" >&2; exit 1; }
if [[ $(cat a.o) != new ]]; then
  cat second.log
  echo "FAIL: the object built from the old header was kept" >&2
  exit 1
fi
ninja -n | grep -q 'no work to do' || { echo "FAIL: the third build is not idle" >&2; exit 1; }
echo "PASS"
