#!/usr/bin/env bash
# Quit benchmark of the client: time from Ctrl+Q at the signed-in main
# window to the end of the process, as its parent's wait sees it, against
# the goal of half a second. Polling /proc (or `kill -0`) from another
# process counts the time an exited client waits to be reaped as well, which
# is the poller's, not the client's: this script is the client's parent and
# waits for it.
#
# Everything runs in a throwaway HOME, under a private D-Bus session with its
# own keyring and on a private X server.
#
# --road ring quits 0.4 s after the first call of the launch rings, with a
# GStreamer registry built afresh (its slowest start): the ringtone's engine
# and the call media both start GStreamer while the quit comes.
#
#   bench/quit.sh [--runs N] [--settle SECONDS] [--road plain|ring] [--build DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/bench/quit.sh"
runs=5
settle=8
road=plain
build="$repo/build"
stage=outer
args=()
while (($#)); do
  case $1 in
    --runs) runs=$2; args+=("$1" "$2"); shift 2 ;;
    --settle) settle=$2; args+=("$1" "$2"); shift 2 ;;
    --road) road=$2; args+=("$1" "$2"); shift 2 ;;
    --build) build=$(cd "$2" && pwd); args+=(--build "$build"); shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

# shellcheck source=bench/harness.sh
source "$repo/bench/harness.sh"
fail() { echo "quit.sh: $*" >&2; exit 1; }

client="$build/src/shell/zelk"
server="$build/devserver/zelk-devserver"
bench_require Xvfb xdotool secret-tool curl jq dbus-send
bench_require_built "zelk zelk-devserver" "$client" "$server"

if [[ $stage == outer ]]; then
  bench_enter_session "$self" --stage session "${args[@]}"
fi

work=$(mktemp -d)
xvfb_pid="" server_pid="" keyring_pid=""
keyring_pid=$(bench_keyring_pid) || true
cleanup() {
  stop "$server_pid"
  stop "$xvfb_pid"
  stop "$keyring_pid"
  rm -rf "$work"
}
trap cleanup EXIT

bench_start_xvfb "$work"
bench_start_server "$server" "$work/server.log"
bench_store_session usr_ada

times=()
for run in $(seq 1 "$runs"); do
  GST_REGISTRY="$work/registry-$run.bin" "$client" >"$work/client-$run.log" 2>&1 &
  pid=$!
  window=$(xdotool search --sync --onlyvisible --pid "$pid" --name Zelk 2>/dev/null | tail -1)
  [[ -n $window ]] || fail "run $run: no window"
  # The sidebar, the workspace and the sockets are up by then.
  sleep "$settle"
  grep -q '\[WebSocket\] Connecting to presence' "$work/client-$run.log" || fail "run $run: not signed in"
  # No window manager: the keys go to the window given the focus.
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  if [[ $road == ring ]]; then
    ring="{\"type\":\"voice:ring\",\"payload\":{\"callId\":\"call_quit_$run\",\"callerId\":\"usr_ben\",\"callerName\":\"Ben\"}}"
    sent=$(curl -sf -X POST "$base/__test/sockets/send" -H 'Content-Type: application/json' \
      --data "$(jq -nc --arg text "$ring" '{userId: "usr_ada", text: $text}')")
    [[ $(jq -r .sent <<<"$sent") != 0 ]] || fail "run $run: the ring reached no socket"
    sleep 0.4
  fi
  start=$(now_ms)
  xdotool key ctrl+q
  status=0
  wait "$pid" || status=$?
  ms=$(($(now_ms) - start))
  # A crash on the way out is no quit, however fast.
  if ((status != 0)); then
    tail -n 20 "$work/client-$run.log" >&2
    fail "run $run: the client exited with status $status after ${ms} ms"
  fi
  times+=("$ms")
  if [[ $road == ring ]]; then
    # Whether GStreamer was still starting when the quit came.
    started="still starting"
    [[ -s $work/registry-$run.bin ]] && started="started"
    grep -q '\[MediaRoom\] Loaded' "$work/client-$run.log" || fail "run $run: the call media did not begin to load"
    echo "run $run: ${ms} ms (GStreamer $started at the quit)"
  else
    echo "run $run: ${ms} ms"
  fi
done

med=$(printf '%s\n' "${times[@]}" | median)
echo "median ${med} ms over $runs runs, road $road (goal: 500 ms)"
awk -v m="$med" 'BEGIN { exit !(m <= 500) }' && echo "goal met" || echo "goal missed"
