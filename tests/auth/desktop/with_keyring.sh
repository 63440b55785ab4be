#!/usr/bin/env bash
# Runs a command with an X server, a session bus and an unlocked gnome-keyring
# of its own (secrets only), in a private HOME, so parallel tests never collide
# and nothing touches the user's keyring. Usage: with_keyring.sh <program> [args...]
set -euo pipefail
work=$(mktemp -d)
mkdir -p "$work/home" "$work/data" "$work/run"
chmod 700 "$work/run"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! read -r -t 30 display <"$work/display"; then
  echo "with_keyring.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export NO_AT_BRIDGE=1
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
