#!/usr/bin/env bash
# Runs a command under a private D-Bus session bus with a fresh, unlocked
# gnome-keyring (Secret Service only), in a throwaway HOME. Nothing touches
# the user's own keyring or session.
# With --prompting first, the keyring has no default collection, so the first
# save opens a prompt, and the prompter holds it until the test releases it
# (tests/support/holding-prompter.py): a keyring waiting on a person.
# With --answering first, the keyring is unlocked as without an option, and a
# prompter that talks as the desktop's does answers each prompt the keyring
# opens (once a test has locked it) after ZELK_PROMPT_DELAY seconds, or
# dismisses it (tests/support/answering-prompter.py).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mode=unlocked
if [[ ${1:-} == --prompting || ${1:-} == --answering ]]; then
  mode=${1#--}
  shift
fi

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
  args=(--inner "$@")
  [[ $mode != unlocked ]] && args=("--$mode" "${args[@]}")
  dbus-run-session -- "$0" "${args[@]}"
  exit $?
fi
shift

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
# Until the service answers as asked: a loaded machine takes its time, and a
# test that starts before the keyring is ready would meet another keyring
# (started by the bus on first use) or a prompt.
wait_for() {
  for _ in $(seq 1 400); do
    "$@" && return 0
    sleep 0.05
  done
  echo "with-secret-service.sh: gave up waiting for: $*" >&2
  exit 1
}
default_collection() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q 'collection/'
}

if [[ $mode == prompting ]]; then
  /usr/bin/python3 "$here/holding-prompter.py" &
  wait_for has_owner org.gnome.keyring.SystemPrompter
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
  wait_for has_owner org.freedesktop.secrets
else
  if [[ $mode == answering ]]; then
    /usr/bin/python3 "$here/answering-prompter.py" &
    wait_for has_owner org.gnome.keyring.SystemPrompter
  fi
  # The password only unlocks this run's throwaway keyring.
  printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  wait_for has_owner org.freedesktop.secrets
  wait_for default_collection
fi
exec "$@"
