#!/usr/bin/env bash
# Registers the desktop entry for the current user so that zelk:// links open
# the given client binary. A desktop that cannot take it is no reason to stop
# the launch, but it is said on standard error.
# Usage: register-desktop-entry.sh <path of the zelk binary>
set -u
warn() { echo "register-desktop-entry: $*; zelk:// links will not open this client" >&2; }

binary="$(realpath "$1" 2>/dev/null)" || { warn "no client binary at '$1'"; exit 1; }
here="$(dirname "$0")/.."
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps" || { warn "cannot create $apps"; exit 1; }

# Quoted as desktop entries want: \ " ` $ escaped inside double quotes, then
# every backslash doubled once more by the string escape.
quoted=$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s" %%u\n' "$quoted" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/resources/zelk.desktop" >"$apps/zelk.desktop.tmp" &&
  mv "$apps/zelk.desktop.tmp" "$apps/zelk.desktop" || { warn "cannot write $apps/zelk.desktop"; exit 1; }

# Icon=zelk, found in the user's icon theme folder.
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"
mkdir -p "$icons" && cp "$here/resources/zelk.svg" "$icons/zelk.svg" || warn "cannot install the icon in $icons"

missing=()
command -v update-desktop-database >/dev/null 2>&1 || missing+=(update-desktop-database)
command -v xdg-mime >/dev/null 2>&1 || missing+=(xdg-mime)
if ((${#missing[@]})); then
  warn "${missing[*]} missing (install desktop-file-utils and xdg-utils)"
  exit 1
fi
update-desktop-database "$apps" >/dev/null 2>&1 || true
if ! xdg-mime default zelk.desktop x-scheme-handler/zelk >/dev/null 2>&1 ||
  [[ "$(xdg-mime query default x-scheme-handler/zelk 2>/dev/null)" != zelk.desktop ]]; then
  warn "xdg-mime could not make zelk.desktop the x-scheme-handler/zelk handler"
  exit 1
fi
exit 0
