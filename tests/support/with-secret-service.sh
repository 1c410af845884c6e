#!/usr/bin/env bash
# Runs a command under a private D-Bus session bus with a fresh, unlocked
# gnome-keyring (Secret Service only), in a throwaway HOME. Nothing touches
# the user's own keyring or session.
set -euo pipefail

if [[ ${1:-} != --inner ]]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_HOME="$scratch/home/.local/share"
  export XDG_CONFIG_HOME="$scratch/home/.config"
  unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION
  dbus-run-session -- "$0" --inner "$@"
  exit $?
fi
shift

# The password only unlocks this run's throwaway keyring.
printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.05
done
exec "$@"
