# Shell helpers the launch benchmarks share; sourced, not run. The set-up
# ones end a failed run through the caller's own fail MESSAGE.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Ends a process we started: TERM, then KILL after two seconds.
stop() {
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 40); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }

# Each line stamped with the time it arrives.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# The median of numbers, one a line; nothing for none.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench_require [--hint HOW] TOOL...: exits unless each is on PATH.
bench_require() {
  local hint="bash scripts/install-deps.sh" tool
  if [[ ${1:-} == --hint ]]; then
    hint=$2
    shift 2
  fi
  for tool; do
    command -v "$tool" >/dev/null || { echo "missing $tool: $hint" >&2; exit 1; }
  done
}

# bench_require_built "TARGET..." FILE...: exits unless each is built.
bench_require_built() {
  local targets=$1 f
  shift
  for f; do
    [[ -x $f ]] || { echo "missing $f: cmake --build build --target $targets" >&2; exit 1; }
  done
}

# Runs the caller ($1) again with "--stage netns" and the rest, in a network
# namespace of its own, as root there if need be; returns if the kernel
# gives none. Only loopback exists there, and it starts down.
bench_enter_netns() {
  local self=$1
  shift
  if unshare --net true 2>/dev/null; then
    exec unshare --net -- "$self" --stage netns "$@"
  elif unshare --map-root-user --net true 2>/dev/null; then
    exec unshare --map-root-user --net -- "$self" --stage netns "$@"
  fi
}

# Runs the command again under a private D-Bus session with its own unlocked
# keyring, in a throwaway HOME that goes when it ends.
bench_enter_session() { exec "$bench_repo/tests/support/with-secret-service.sh" "$@"; }

# The keyring daemon detaches itself, so stopping the session misses it.
bench_keyring_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ { print $2 }'
}

# bench_start_xvfb DIR: a private X server on a free display, picked by the
# server itself; sets xvfb_pid and DISPLAY. Without -noreset the server
# starts over each time its last client leaves, and the next one waits.
bench_start_xvfb() {
  local dir=$1 display=""
  # Made here, so that reading it never races the server's shell.
  : >"$dir/display"
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 200); do
    display=$(tr -d '[:space:]' <"$dir/display")
    [[ -n $display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$dir/xvfb.log")"
    sleep 0.05
  done
  [[ $display =~ ^[0-9]+$ ]] || fail "Xvfb gave no display number"
  export DISPLAY=":$display"
}

# bench_watch_x DIR XEV_ARGS...: the root window's events, each line stamped
# as it arrives, in DIR/events; sets xev_pid and reader_pid. One steady
# connection instead of a poll that connects each time. Whether xev is
# connected yet is for the caller to find out.
# shellcheck disable=SC2034 # the caller stops them
bench_watch_x() {
  local dir=$1
  shift
  rm -f "$dir/xev"
  mkfifo "$dir/xev"
  : >"$dir/events"
  stdbuf -oL xev -root "$@" >"$dir/xev" 2>/dev/null &
  xev_pid=$!
  stamp <"$dir/xev" >"$dir/events" &
  reader_pid=$!
}

# bench_start_server SERVER LOG ARGS...: the development server on a free
# port, picked by the server itself; sets server_pid and base, and points
# the client there.
bench_start_server() {
  local server=$1 log=$2
  shift 2
  # Made here for the same reason as the display file.
  : >"$log"
  "$server" --port 0 --test-control "$@" >"$log" 2>&1 &
  server_pid=$!
  base=""
  for _ in $(seq 1 100); do
    base=$(sed -n 's/^\[DevServer\] Listening on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$log")
    [[ -n $base ]] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the development server did not start"
    sleep 0.1
  done
  [[ -n $base ]] || fail "the development server did not report its address"
  export ZELK_API_BASE_URL="$base" ZELK_WEB_BASE_URL="$base"
}

# bench_store_session USER: a session for USER, stored as the client's
# keychain library stores it (base64 under user/server/type); sets token.
bench_store_session() {
  local reply
  reply=$(curl -sf --noproxy '*' -X POST -H 'Content-Type: application/json' \
    -d "{\"userId\":\"$1\"}" "$base/__test/session") || fail "the development server made no session"
  [[ $reply =~ \"token\":\"([^\"]+)\" ]] || fail "the development server's session reply has no token"
  token=${BASH_REMATCH[1]}
  printf '%s' "$token" | base64 -w0 |
    secret-tool store --label=chat.zelk.app xdg:schema org.qt.keychain user sessionToken server chat.zelk.app type base64 ||
    fail "could not store the session in the keyring"
}
