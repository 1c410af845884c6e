#!/usr/bin/env bash
# Idle CPU of the client on each launch screen: its CPU time (user + system)
# over a quiet window once the screen has settled, as a share of one core,
# under the renderer the client picks for itself.
#
# Runs in a throwaway HOME under a private D-Bus session with its own keyring
# and on a private X server, against the development server on loopback.
#
#   bench/idle-cpu.sh [--seconds N] [--settle SECONDS] [--build DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/bench/idle-cpu.sh"
seconds=10
settle=6
build="$repo/build"
inner=false
args=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; args+=("$1" "$2"); shift 2 ;;
    --settle) settle=$2; args+=("$1" "$2"); shift 2 ;;
    --build) build=$(cd "$2" && pwd); args+=(--build "$build"); shift 2 ;;
    --inner) inner=true; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $seconds =~ ^[1-9][0-9]*$ && $settle =~ ^[0-9]+$ ]] || { echo "--seconds and --settle want whole seconds" >&2; exit 2; }

client="$build/src/shell/zelk"
server="$build/devserver/zelk-devserver"
source "$repo/bench/harness.sh"
if ! $inner; then
  bench_require_built "zelk zelk-devserver" "$client" "$server"
  bench_require --hint "bash scripts/install-deps.sh; apt-get install xdotool" \
    Xvfb xdotool dbus-run-session gnome-keyring-daemon secret-tool curl
  bench_enter_session "$self" --inner "${args[@]}"
fi

work="$HOME/bench"
mkdir -p "$work"
xvfb_pid="" server_pid="" client_pid=""
keyring_pid=$(bench_keyring_pid) || true
cleanup() {
  stop "$client_pid"
  stop "$server_pid"
  stop "$xvfb_pid"
  stop "$keyring_pid"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  [[ -n ${2:-} ]] && tail -n 20 "$2" >&2
  echo "idle-cpu bench: $1" >&2
  exit 1
}

bench_start_xvfb "$work"
bench_start_server "$server" "$work/server.log"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# The client's CPU over the quiet window, in % of one core.
measure() {
  local name=$1 log=$2 before after
  kill -0 "$client_pid" 2>/dev/null || fail "the client exited before \"$name\"" "$log"
  before=$(cpu_ticks "$client_pid")
  sleep "$seconds"
  after=$(cpu_ticks "$client_pid")
  awk -v n="$name" -v d="$((after - before))" -v t="$ticks" -v s="$seconds" \
    'BEGIN { printf "%-34s %6.1f %%\n", n, d * 100 / t / s }' | tee -a "$work/table"
}
launch() {
  "$client" >"$work/$1.log" 2>&1 &
  client_pid=$!
  local i
  for i in $(seq 1 200); do
    grep -qF -- "$2" "$work/$1.log" && break
    kill -0 "$client_pid" 2>/dev/null || fail "the client exited" "$work/$1.log"
    sleep 0.05
  done
  grep -qF -- "$2" "$work/$1.log" || fail "the client did not log \"$2\"" "$work/$1.log"
  sleep "$settle"
}
window() { xdotool search --class zelk | tail -n 1; }

: >"$work/table"
# Signed out: the sign-in screen, then waiting for the link.
launch signin "[Auth] No valid session"
measure "sign-in, at rest" "$work/signin.log"
id=$(window)
[[ -n $id ]] || fail "no client window"
xdotool mousemove --window "$id" 20 20 windowfocus --sync "$id" 2>/dev/null || true
xdotool type --delay 20 "ada@zelk.test"
xdotool key Return
sleep 2
measure "sign-in, waiting for the link" "$work/signin.log"
stop "$client_pid"

# A user without a profile: profile completion.
bench_store_session usr_dee
launch profile "[Auth] Session found for usr_dee"
measure "profile completion" "$work/profile.log"
stop "$client_pid"

# A complete user, first launch of this version: What's New.
bench_store_session usr_ada
launch whatsnew "[Auth] Session found for usr_ada"
measure "what's new (first launch)" "$work/whatsnew.log"
stop "$client_pid"

# The same user again: What's New seen, the signed-in window.
launch signedin "[Auth] Session found for usr_ada"
measure "signed in (second launch)" "$work/signedin.log"
stop "$client_pid"
client_pid=""

echo
echo "Idle CPU over $seconds s after $settle s settling (goals: < 5 % at rest, < 15 % while waiting)"
cat "$work/table"
echo "(renderer: the client's own choice; ${QT_QUICK_BACKEND:+QT_QUICK_BACKEND=$QT_QUICK_BACKEND; }Xvfb, $(nproc) cores)"
