#!/bin/sh
# Runs one compile and dates its object at the moment the compile began.
# Ninja 1.11 takes an object newer than its sources for up to date; a source
# changed while its compile ran (a checkout or merge beside a build) left an
# object built from the old text that no later build replaced, and a test
# built so read another layout of a class than its library had.
# Usage: compile-from-start.sh <compiler or launcher> <arguments, with -o object>
out=
prev=
for a; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
[ -n "$out" ] || exec "$@"
# A file, not the clock: its time comes from the same clock as the sources'.
start=$out.start
: >"$start" || exec "$@"
# A build stopped midway leaves no stamp behind.
trap 'rm -f "$start"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$@"
status=$?
[ "$status" -eq 0 ] && touch -c -r "$start" "$out"
exit "$status"
