#!/usr/bin/env bash
# Installs what is missing, builds, and runs the client against the local
# development server on loopback. The server stops when the client exits.
# ZELK_BUILD_DIR (default build), ZELK_DEV_PORT (default 8640) and
# ZELK_MEDIA_PORT (the voice server's, default 7880) move them;
# ZELK_SKIP_INSTALL=1 leaves the packages alone.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ZELK_BUILD_DIR:-build}"
port="${ZELK_DEV_PORT:-8640}"
media_port="${ZELK_MEDIA_PORT:-7880}"
client="$build/src/shell/zelk"
export ZELK_API_BASE_URL="http://127.0.0.1:$port" ZELK_WEB_BASE_URL="http://127.0.0.1:$port"

# One run owns the server: the lock is held while this script, its server or
# its client lives, so a second run never starts a second server. A second
# run hands its links to the first run's client, once that client is up.
mkdir -p "$build"
client_file="$build/.run.client"
instance_socket="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -un)}/zelk/instance.sock"
exec 9>"$build/.run.lock"
if ! flock -n 9; then
  said="" alive=0
  while :; do
    pid=$(cat "$client_file" 2>/dev/null || true)
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then alive=$((alive + 1)); else alive=0; fi
    # Up once its socket is newer than the record of its start; a client
    # alive for 10 s without one runs without it, so the launch decides.
    if ((alive > 0)) && [[ -S $instance_socket && $instance_socket -nt $client_file ]] || ((alive > 20)); then
      if (($#)); then
        echo "run.sh: a client is already running (pid $pid); handing it $# link(s) and bringing its window to the front."
      else
        echo "run.sh: a client is already running (pid $pid); bringing its window to the front."
      fi
      exec "$client" "$@"
    fi
    # The first run ended: this one carries on as the owner.
    flock -n 9 && break
    if [[ -z $said ]]; then
      echo "run.sh: another run is still starting (building or starting its server); waiting for its client..."
      said=1
    fi
    sleep 0.5
  done
fi
rm -f "$client_file"

[[ ${ZELK_SKIP_INSTALL:-} == 1 ]] || bash scripts/install-deps.sh
# The build files re-run CMake by themselves when a CMake file changed. A
# configured folder is left as it is: one the test script made keeps its
# line tables, as reconfiguring it would rebuild the libraries under a
# running test suite.
if [[ ! -f "$build/CMakeCache.txt" || ! (-f "$build/build.ninja" || -f "$build/Makefile") ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel "$(nproc)" --target zelk zelk-devserver
# So that zelk:// sign-in links from the browser reach this build.
bash scripts/register-desktop-entry.sh "$client" || true

server=""
app=""
stop() {
  rm -f "$client_file"
  [[ -n "$app" ]] && kill "$app" 2>/dev/null
  [[ -n "$server" ]] && kill "$server" 2>/dev/null
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Toni answers calls with a tone, so that a call can be heard alone.
"$build/devserver/zelk-devserver" --port "$port" --media-port "$media_port" --answering-member &
server=$!
# Wait until the server answers (any status will do).
for _ in $(seq 1 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then echo "development server did not start" >&2; exit 1; fi
  sleep 0.1
done

# In the background, so that a signal to this script ends both.
"$client" "$@" &
app=$!
echo "$app" >"$client_file"
status=0
wait "$app" || status=$?
app=""
exit "$status"
