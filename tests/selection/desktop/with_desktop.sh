#!/usr/bin/env bash
# Runs a command on a desktop of its own: an X server (Xvfb picks a free
# display), the openbox window manager, a session bus (the accessibility bus
# is started on demand through it) and an unlocked gnome-keyring (secrets
# only), in a private HOME and runtime folder, so parallel tests never
# collide. Usage: with_desktop.sh <program> [args...]
set -euo pipefail
work=$(mktemp -d)
mkdir -p "$work/home" "$work/data" "$work/run"
chmod 700 "$work/run"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wm=""
cleanup() {
  [[ -n "$wm" ]] && kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! read -r -t 30 display <"$work/display"; then
  echo "with_desktop.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
unset AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY NO_AT_BRIDGE
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 1 300); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.1
done
dbus-run-session -- \
  sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
