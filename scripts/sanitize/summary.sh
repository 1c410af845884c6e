#!/usr/bin/env bash
# Counts the sanitizer reports in the given logs by kind, one line a kind:
# every runtime's errors and warnings (a SEGV or other deadly signal in a
# child process, which writes no test failure of its own, among them),
# undefined behaviour, and a leak check that could not run.
#
#   bash scripts/sanitize/summary.sh build-asan/sanitizer-logs/ctest*.log
#
# The races ThreadSanitizer's report filter drops without deciding them by
# both stacks (one side forgotten by the runtime, or a library's fresh block
# reaching our code: scripts/sanitize/tsan-reports.cpp, which writes them to
# forgotten.log beside the logs) are counted by kind on standard error: they
# fail nothing, and are not hidden.
set -uo pipefail
for log in "$@"; do
  notes=$(dirname "$log")/forgotten.log
  [[ -f $notes ]] || continue
  echo "  (races dropped undecided, by kind, in $notes:" >&2
  sed -E 's/^ThreadSanitizer filter: ([^:]*):.*$/\1/' "$notes" | sort | uniq -c | sort -rn | sed 's/^/  /' >&2
  echo "  )" >&2
  break
done
cat "$@" 2>/dev/null \
  | grep -o -E '(ERROR|WARNING): [A-Za-z]+Sanitizer: [A-Za-z][A-Za-z -]*|runtime error: [a-z ]+|LeakSanitizer has encountered a fatal error|Tracer caught signal [0-9]+' \
  | sed -E 's/ (on|at) .*$//; s/ +$//' \
  | sort | uniq -c | sort -rn | grep . || echo "  none"
