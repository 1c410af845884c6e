#!/usr/bin/env bash
# Registers the desktop entry for the current user so that zelk:// links open
# the given client binary. Best effort: a desktop without the tools is fine.
# Usage: register-desktop-entry.sh <path of the zelk binary>
set -u
binary="$(realpath "$1" 2>/dev/null)" || exit 0
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps" || exit 0

# Quoted as desktop entries want: \ " ` $ escaped inside double quotes, then
# every backslash doubled once more by the string escape.
quoted=$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s" %%u\n' "$quoted" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$(dirname "$0")/../resources/zelk.desktop" >"$apps/zelk.desktop.tmp" &&
  mv "$apps/zelk.desktop.tmp" "$apps/zelk.desktop" || exit 0

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default zelk.desktop x-scheme-handler/zelk >/dev/null 2>&1 || true
fi
exit 0
