#!/usr/bin/env bash
# Makes the README's two pictures again (docs/main-window-light.png and
# docs/main-window-dark.png) from the client's window as a person sees it:
# the client itself, its menu bar included, against the development server
# that scripts/run.sh starts, signed in as Ada with #general open. Both run
# on an X display of their own, with a home and a port of their own, so a
# client already running is left alone. ZELK_BUILD_DIR (default build) is
# the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ZELK_BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_BENCH=OFF -DZELK_FULL_DEBUG_INFO=OFF
fi
cmake --build "$build" --parallel "$(nproc)" --target zelk zelk-devserver

work=$(mktemp -d)
pids=()
stop() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # What the server and the clients said, kept when a picture failed.
  if ((status != 0)); then
    mkdir -p "$build/readme-pictures-logs"
    cp "$work"/*.log "$build/readme-pictures-logs/" 2>/dev/null || true
    echo "readme-pictures: the logs are in $build/readme-pictures-logs" >&2
  fi
  rm -rf "$work"
}
trap stop EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Waits up to $2 tenths of a second for the command in $1 to succeed.
wait_for() {
  for _ in $(seq 1 "$2"); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  echo "readme-pictures: gave up waiting for: $1" >&2
  return 1
}

# The display: Xvfb picks a free number and writes it.
Xvfb -displayfd 5 -screen 0 1400x1000x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for '[[ -s $work/display ]]' 50
export DISPLAY=":$(cat "$work/display")"

# A session bus and an unlocked keyring of their own: the client finds no
# other one, and nothing asks for a password.
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
printf 'readme-pictures' | HOME="$work" gnome-keyring-daemon --unlock --components=secrets >/dev/null

port=$(free_port)
media_port=$(free_port)
# As scripts/run.sh starts it; a sign-in is verified at once.
"$build/devserver/zelk-devserver" --port "$port" --media-port "$media_port" --answering-member --auto-verify \
  >"$work/server.log" 2>&1 &
pids+=($!)
wait_for '(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null' 100

mkdir -p docs
for mode in light dark; do
  home="$work/home-$mode"
  mkdir -p "$home/.config/zelk" "$home/run"
  chmod 700 "$home/run"
  printf '[General]\nappearanceMode=%s\n' "$mode" >"$home/.config/zelk/Zelk.conf"
  # The software renderer: the same pixels on every machine.
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=xcb \
    ZELK_RENDERER=software ZELK_API_BASE_URL="http://127.0.0.1:$port" ZELK_WEB_BASE_URL="http://127.0.0.1:$port" \
    "$build/src/shell/zelk" >"$work/client-$mode.log" 2>&1 &
  client=$!
  pids+=("$client")
  wait_for 'window=$(xdotool search --pid "$client" --onlyvisible --name Zelk 2>/dev/null | head -n 1); [[ -n $window ]]' 150
  xdotool windowfocus --sync "$window"
  # The sign-in screen: the address, Return; the server verifies it.
  sleep 2.5
  xdotool type --delay 20 "ada@zelk.test"
  xdotool key Return
  wait_for 'grep -q "Set active org" "$work/client-$mode.log"' 300
  # The notification prompt follows the sign-in, centred: "Not Now". Until it
  # shows, the spot is the empty chat pane, where a click does nothing.
  sleep 3
  xdotool mousemove 600 524 click 1
  sleep 0.5
  # Through the sidebar, chat by chat, to #general: down from the top,
  # then up from the end.
  for key in $(printf 'alt+Down %.0s' $(seq 1 25)) $(printf 'alt+Up %.0s' $(seq 1 40)); do
    grep -q "connectChat() for channel: chn_acme_general" "$work/client-$mode.log" && break
    xdotool key "$key"
    sleep 0.5
  done
  if ! grep -q "connectChat() for channel: chn_acme_general" "$work/client-$mode.log"; then
    echo "readme-pictures: #general did not open; the client said:" >&2
    tail -n 20 "$work/client-$mode.log" >&2
    exit 1
  fi
  # Its messages drawn and the pointer out of the way.
  xdotool mousemove 1390 990
  sleep 3
  gst-launch-1.0 -q ximagesrc xid="$window" use-damage=false num-buffers=1 ! videoconvert ! videoscale \
    ! video/x-raw,width=900,height=600 ! pngenc ! filesink location="docs/main-window-$mode.png"
  kill "$client"
  wait "$client" 2>/dev/null || true
done
ls -l docs/main-window-*.png
