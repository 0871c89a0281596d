#!/usr/bin/env bash
# Runs a command under a private D-Bus session with its own unlocked
# gnome-keyring, so tests use a real Secret Service and never the user's.
set -euo pipefail
if ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "gnome-keyring or dbus missing: running without a Secret Service" >&2
  exec env -u DBUS_SESSION_BUS_ADDRESS "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- bash -c '
  printf "pelarin-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  PELARIN_SECRET_SERVICE=1 exec "$@"' bash "$@"
