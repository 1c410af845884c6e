#!/usr/bin/env bash
# Runs a test under strace and fails when the test fails or when any
# connect, sendto or sendmsg names an address outside 127.0.0.0/8 and ::1
# (the SSDP multicast of a UPnP-enabled ICE agent included).
set -u
test_binary=$1
shift
trace=$(mktemp)
# The leak check stops the threads by ptrace at exit, and strace holds them
# already: it cannot run here. The same test runs with it unwatched.
export ASAN_OPTIONS="${ASAN_OPTIONS:-} detect_leaks=0"
trap 'rm -f "$trace"' EXIT
strace -f -qq -e trace=connect,sendto,sendmsg -o "$trace" "$test_binary" "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "the test failed ($status)"
  exit "$status"
fi
outside=$(grep -E 'AF_INET6?' "$trace" \
  | grep -oE 'inet_addr\("[^"]+"\)|inet_pton\(AF_INET6, "[^"]+"' \
  | grep -oE '"[^"]+"' | tr -d '"' \
  | grep -vE '^(127\.[0-9.]+|::1|::ffff:127\.[0-9.]+)$' | sort -u)
if [ -n "$outside" ]; then
  echo "traffic meant off this machine:"
  echo "$outside"
  grep -E "$(echo "$outside" | head -1 | sed 's/\./\\./g')" "$trace" | head -5
  exit 1
fi
count=$(grep -cE 'AF_INET6?' "$trace")
echo "loopback only: $count inet calls checked"
