#!/usr/bin/env bash
# Frames drawn at rest by the signed-in window, started from a warm cache of
# Studio Side with 50, 200, 1,000 and 5,000 conversations (its last open chat
# restored): the frames of each second from the first frame with the
# sidebar's rows (the client's own frame counter, ZELK_BENCH_MARKS), and its
# CPU over the quiet seconds. From two seconds after the rows show nothing
# moves, so nothing may be drawn: the run fails when a frame is.
#
# Everything runs in a throwaway HOME, under a private D-Bus session with its
# own keyring, on a private X server, against the development server on
# loopback.
#
#   bench/idle-frames.sh [--sizes "50 200 1000 5000"] [--watch SECONDS] [--runs N]
#                        [--build DIR] [--client NAME=FILE]...
#
# Several --client options run those builds of the client (one kept from
# before a change, say) one after another in each round.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/bench/idle-frames.sh"
sizes="50 200 1000 5000"
watch=16
rest_from=2
quiet=5
runs=1
build="$repo/build"
clients=()
inner=false
args=()
while (($#)); do
  case $1 in
    --sizes) sizes=$2; args+=("$1" "$2"); shift 2 ;;
    --watch) watch=$2; args+=("$1" "$2"); shift 2 ;;
    --runs) runs=$2; args+=("$1" "$2"); shift 2 ;;
    --build) build=$(cd "$2" && pwd); args+=(--build "$build"); shift 2 ;;
    --client)
      [[ $2 == *=* ]] || { echo "--client wants NAME=FILE" >&2; exit 2; }
      clients+=("${2%%=*}=$(realpath "${2#*=}")"); args+=(--client "${clients[-1]}"); shift 2 ;;
    --inner) inner=true; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $watch =~ ^[0-9]+$ ]] && ((watch >= rest_from + quiet)) || { echo "--watch wants at least $((rest_from + quiet)) s" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs wants a positive whole number" >&2; exit 2; }
((${#clients[@]})) || clients=("client=$build/src/shell/zelk")
server="$build/devserver/zelk-devserver"

source "$repo/bench/harness.sh"
if ! $inner; then
  for c in "${clients[@]}"; do bench_require_built zelk "${c#*=}"; done
  bench_require_built zelk-devserver "$server"
  bench_require Xvfb dbus-run-session gnome-keyring-daemon secret-tool curl sqlite3
  bench_enter_session "$self" --inner "${args[@]}"
fi

work="$HOME/bench"
mkdir -p "$work"
xvfb_pid="" server_pid="" client_pid="" keyring_pid=""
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
  echo "idle-frames bench: $1" >&2
  exit 1
}

bench_start_xvfb "$work"
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
mark_at() { sed -n "s/^\[Bench\] $1 at \([0-9]*\)$/\1/p" "$2" | head -n 1 | grep .; }

# launch FILE LOG: the client until its sidebar's rows are drawn; sets rows_at.
launch() {
  local deadline
  ZELK_BENCH_MARKS=1 "$1" >"$2" 2>&1 &
  client_pid=$!
  deadline=$(($(now_ms) + 30000))
  until rows_at=$(mark_at "Sidebar rows drawn" "$2"); do
    kill -0 "$client_pid" 2>/dev/null || fail "the client exited" "$2"
    (($(now_ms) < deadline)) || fail "no sidebar rows after 30 s" "$2"
    sleep 0.05
  done
}

failed=false
: >"$work/table"
for size in $sizes; do
  bench_start_server "$server" "$work/server-$size.log" --seed-conversations "$size"
  bench_store_session usr_ada
  store=$(find "$XDG_DATA_HOME" -name default.store -print -quit)
  [[ -n $store ]] && rm -rf "$(dirname "$store")"
  # The first launch signs in and caches the first workspace; then the cache
  # says that Studio Side and its first group were open last, and the next
  # launch fills their cache.
  first=${clients[0]#*=}
  launch "$first" "$work/first-$size.log"
  sleep 3
  stop "$client_pid"
  store=$(find "$XDG_DATA_HOME" -name default.store -print -quit)
  [[ -n $store ]] || fail "the client left no local store under $XDG_DATA_HOME"
  sqlite3 "$store" "UPDATE \"AppPreferences\" SET \"activeOrganizationId\" = 'org_studio', \"activeConversationId\" = 'chn_studio_001'" ||
    fail "could not mark Studio Side as the last one open"
  launch "$first" "$work/warm-$size.log"
  sleep 4
  stop "$client_pid"
  for run in $(seq 1 "$runs"); do
    for c in "${clients[@]}"; do
      name=${c%%=*}
      log="$work/$name-$size-$run.log"
      launch "${c#*=}" "$log"
      # The CPU over the quiet seconds, read from the process itself.
      until (($(now_ms) >= rows_at + rest_from * 1000)); do sleep 0.02; done
      before=$(cpu_ticks "$client_pid")
      until (($(now_ms) >= rows_at + (rest_from + quiet) * 1000)); do sleep 0.02; done
      after=$(cpu_ticks "$client_pid")
      until (($(now_ms) >= rows_at + watch * 1000)); do sleep 0.05; done
      rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$client_pid/status")
      stop "$client_pid"
      client_pid=""
      # Frames per second from the rows' frame, and those from rest on.
      read -r seconds late last < <(sed -n 's/^\[Bench\] Frame at \([0-9]*\)$/\1/p' "$log" | awk -v t="$rows_at" \
        -v w="$watch" -v r="$rest_from" '
        { s = int(($1 - t) / 1000); if (s >= 0 && s < w) { n[s]++; if (s >= r) late++; last = s } }
        END { for (i = 0; i < w; i++) out = out (i ? "," : "") (n[i] + 0); print out, late + 0, (last == "" ? -1 : last) }')
      awk -v n="$name" -v s="$size" -v f="$seconds" -v l="$late" -v z="$last" -v d="$((after - before))" \
        -v k="$ticks" -v q="$quiet" -v m="$rss" -v r="$rest_from" '
        BEGIN { printf "%-10s %5d conversations  frames at rest %4d  last busy second %3d  CPU %5.2f %% (%d-%d s)  %6.1f MiB   per second: %s\n",
                n, s, l, z, d * 100 / k / q, r, r + q, m / 1024, f }' | tee -a "$work/table"
      ((late == 0)) || failed=true
    done
  done
  stop "$server_pid"
  server_pid=""
done

echo
echo "Frames drawn from the first frame with the sidebar's rows; at rest from $rest_from s after it, watched to $watch s"
echo "(Studio Side from a warm cache, its first group restored; Xvfb, load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
cat "$work/table"
if $failed; then
  echo "FAIL: frames drawn at rest"
  exit 1
fi
echo "PASS: no frame drawn at rest"
