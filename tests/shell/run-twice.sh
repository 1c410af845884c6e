#!/usr/bin/env bash
# scripts/run.sh run twice over a built tree: the first run configures
# nothing; the second, while the first runs, hands over to its client and
# starts no second server; stopping the first stops its server too.
# Usage: run-twice.sh <build folder>
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
first=""
cleanup() {
  [[ -n $first ]] && kill "$first" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/*.out; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done
  exit 1
}

mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export QT_QPA_PLATFORM=offscreen ZELK_BUILD_DIR="$build" ZELK_SKIP_INSTALL=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# Ports nobody answers on, away from the usual 8640 and 7880, so a client a
# developer has running does not fail the test; and below the range the
# kernel hands out to outgoing connections and to servers on port 0, which
# the tests beside this one take at any moment.
first_ephemeral=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
((first_ephemeral > 21000)) || first_ephemeral=61000
free_port() {
  for _ in $(seq 1 20); do
    port=$(shuf -i 20000-$((first_ephemeral - 1)) -n 1)
    answers || break
  done
  echo "$port"
}
ZELK_MEDIA_PORT=$(free_port)
port=$(free_port)
export ZELK_DEV_PORT="$port" ZELK_MEDIA_PORT

bash "$repo/scripts/run.sh" >"$scratch/first.out" 2>&1 &
first=$!
for _ in $(seq 1 300); do
  [[ -S $XDG_RUNTIME_DIR/zelk/instance.sock ]] && grep -q "Listening on" "$scratch/first.out" && break
  kill -0 "$first" 2>/dev/null || fail "the first run ended"
  sleep 0.1
done
[[ -S $XDG_RUNTIME_DIR/zelk/instance.sock ]] || fail "the first run's client never listened for a second launch"
grep -q -- "-- Configuring" "$scratch/first.out" && fail "the first run configured a configured build"

timeout 30 bash "$repo/scripts/run.sh" >"$scratch/second.out" 2>&1 || fail "the second run failed"
grep -q "already running" "$scratch/second.out" || fail "the second run did not say a client is running"
grep -qi "listen" "$scratch/second.out" && fail "the second run started a server"
kill -0 "$first" 2>/dev/null || fail "the first run ended after the second"

kill -TERM "$first"
wait "$first" 2>/dev/null || true
first=""
for _ in $(seq 1 50); do
  answers || break
  sleep 0.1
done
answers && fail "the server outlived its run"
echo "PASS"
