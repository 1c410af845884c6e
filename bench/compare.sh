#!/usr/bin/env bash
# This client beside the desktop chat clients a Linux user would pick
# instead, at each one's sign-in screen: the time from launch to its first
# mapped window, and the resident memory of its process tree after 8 s.
# Rounds are interleaved (one launch of each client per round), so the
# machine's load falls on all alike; medians, and this client's ratio to
# each. A peer that is not installed is skipped with a line.
#
# Each launch has its own private X server and a throwaway HOME; the whole
# run is under a private D-Bus session in a network namespace with loopback
# only, so nothing is sent off this machine and nobody is signed in to
# anything.
#
#   bench/compare.sh [--runs N] [--settle SECONDS] [--build DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/bench/compare.sh"

runs=5
settle=8
build="$repo/build"
stage=outer
args=()
while (($#)); do
  case $1 in
    --runs) runs=$2; args+=("$1" "$2"); shift 2 ;;
    --settle) settle=$2; args+=("$1" "$2"); shift 2 ;;
    --build) build=$(cd "$2" && pwd); args+=(--build "$build"); shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a positive whole number" >&2; exit 2; }
[[ $settle =~ ^[1-9][0-9]*$ ]] || { echo "--settle wants a positive whole number of seconds" >&2; exit 2; }

client="$build/src/shell/zelk"

source "$repo/bench/harness.sh"

case $stage in
outer)
  bench_require_built zelk "$client"
  bench_require Xvfb xev xwininfo stdbuf dbus-run-session gnome-keyring-daemon unshare ip
  # Unlike our own client, the peers would reach out: without a namespace
  # of loopback only, nothing runs.
  bench_enter_netns "$self" "${args[@]}"
  echo "compare bench: this kernel gives no network namespace; not running the peers outside one" >&2
  exit 1
  ;;
netns)
  ip link set lo up
  # Nothing but loopback may be up.
  if ip -o link show up | awk -F': ' '{ print $2 }' | grep -vx lo | grep -q .; then
    echo "compare bench: the namespace has more than loopback" >&2
    exit 1
  fi
  bench_enter_session "$self" --stage session "${args[@]}"
  ;;
session) ;;
*) echo "unknown stage: $stage" >&2; exit 2 ;;
esac

work="$HOME/compare"
mkdir -p "$work"

# name, then the command; the first is this client.
names=(zelk) commands=("$client")
declare -A peer_command=([quaternion]=quaternion [neochat]=neochat [nheko]=nheko [telegram-desktop]=telegram-desktop)
for peer in quaternion neochat nheko telegram-desktop; do
  if command -v "${peer_command[$peer]}" >/dev/null; then
    names+=("$peer")
    commands+=("$(command -v "${peer_command[$peer]}")")
  else
    echo "skipped $peer: not installed (apt-get install $peer)"
  fi
done

xvfb_pid="" xev_pid="" reader_pid="" client_pid=""
# The client and whatever it started, children first.
descendants() {
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}
stop_tree() {
  local pid=$1 p
  [[ -n $pid ]] || return 0
  for p in $(descendants "$pid"); do kill -KILL "$p" 2>/dev/null || true; done
  stop "$pid"
}
stop_x() {
  stop "$xev_pid"
  stop "$reader_pid"
  stop "$xvfb_pid"
  xvfb_pid="" xev_pid="" reader_pid=""
}
cleanup() {
  stop_tree "$client_pid"
  stop_x
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "compare bench: $*" >&2
  exit 1
}


# A fresh X server with a reader of its map events, for one launch.
start_x() {
  local dir=$1
  bench_start_xvfb "$dir"
  bench_watch_x "$dir" -event substructure
  # xev has its connection once the server lists it.
  for _ in $(seq 1 100); do
    xwininfo -root -children 2>/dev/null | grep -q '^ *0x' && break
    sleep 0.05
  done
  sleep 0.2
}

# When the first window of some size was mapped: the 1x1 helpers and
# override-redirect popups that some toolkits map first are not a window.
first_window_at() {
  local dir=$1 at id size
  while read -r at id; do
    size=$(xwininfo -id "$id" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w + 0, h + 0 }')
    read -r w h <<<"$size"
    if ((w >= 100 && h >= 100)); then
      echo "$at"
      return 0
    fi
  done < <(awk '
    /MapNotify event/ { at = $1; next }
    at != "" && match($0, /, window 0x[0-9a-f]+,/) {
      if ($0 ~ /override NO/) print at, substr($0, RSTART + 9, RLENGTH - 10)
      at = ""
    }' "$dir/events")
  return 1
}

tree_rss_kb() {
  local pid=$1 total=0 p kb
  for p in "$pid" $(descendants "$pid"); do
    kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null) || kb=0
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# One launch of client $1 (index) in round $2: sets window_ms and rss_kb.
window_ms="" rss_kb=""
launch() {
  local i=$1 round=$2 name=${names[$1]} dir t0 t1="" deadline
  dir="$work/$name-$round"
  mkdir -p "$dir/home"
  start_x "$dir"
  t0=$EPOCHREALTIME
  # A throwaway HOME of its own: no earlier run's state, no sign-in.
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CACHE_HOME="$dir/home/.cache" ZELK_API_BASE_URL=http://127.0.0.1:9 ZELK_WEB_BASE_URL=http://127.0.0.1:9 \
    "${commands[$i]}" >"$dir/log" 2>&1 &
  client_pid=$!
  deadline=$(($(now_ms) + 30000))
  until t1=$(first_window_at "$dir"); do
    kill -0 "$client_pid" 2>/dev/null || { tail -n 5 "$dir/log" >&2; fail "$name exited before its window showed"; }
    (($(now_ms) < deadline)) || fail "$name showed no window in 30 s"
    sleep 0.02
  done
  local t0ms=${t0/[.,]/}
  while (($(now_ms) < t0ms / 1000 + settle * 1000)); do sleep 0.05; done
  kill -0 "$client_pid" 2>/dev/null || fail "$name exited during the run"
  rss_kb=$(tree_rss_kb "$client_pid")
  stop_tree "$client_pid"
  client_pid=""
  stop_x
  window_ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
}


load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "load average before: $(load) on a machine of $(nproc --all) cores (this run on $(nproc) of them)"

declare -A ms kb
# A warm-up round (file cache, first-run files) that is not counted.
for round in $(seq 0 "$runs"); do
  for i in "${!names[@]}"; do
    launch "$i" "$round"
    ((round == 0)) && continue
    ms[${names[$i]}]+="$window_ms "
    kb[${names[$i]}]+="$rss_kb "
    echo "  round $round ${names[$i]}: $window_ms ms, $((rss_kb / 1024)) MiB" >&2
  done
done
renderer=$(sed -n 's/.*\[App\] Renderer: \([a-z]*\).*/\1/p' "$work/zelk-1/log" | head -n 1)

declare -A mms mkb
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  mms[$name]=$(printf '%s\n' ${ms[$name]} | median)
  # shellcheck disable=SC2086
  mkb[$name]=$(printf '%s\n' ${kb[$name]} | median)
done

echo
echo "Sign-in screen, median of $runs interleaved rounds after a warm-up (load average after: $(load))"
printf '%-18s %12s %14s %14s %14s\n' client "first window" "RSS at ${settle} s" "zelk/it time" "zelk/it memory"
for name in "${names[@]}"; do
  awk -v n="$name" -v m="${mms[$name]}" -v k="${mkb[$name]}" -v zm="${mms[zelk]}" -v zk="${mkb[zelk]}" '
    BEGIN {
      if (n == "zelk") printf "%-18s %9.0f ms %10.1f MiB %14s %14s\n", n, m, k / 1024, "-", "-"
      else printf "%-18s %9.0f ms %10.1f MiB %13.2fx %13.2fx\n", n, m, k / 1024, zm / m, zk / k
    }'
done
echo "(zelk under the renderer it chose: ${renderer:-unknown}; the peers under their defaults, Mesa's software"
echo " OpenGL on Xvfb; first window: from the fork to the MapNotify of its first window of 100x100 or more;"
echo " RSS: the sum over the process tree; network: a namespace with loopback only)"
