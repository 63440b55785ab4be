#!/usr/bin/env bash
# Runs a command with an X server of its own (Xvfb picks a free display and
# reports it on a pipe, so parallel tests never collide) and a session bus of
# its own; options add more of a desktop around it. All of it, and every
# service the bus activates, runs with a private HOME and XDG folders (see
# private_home.sh), so nothing touches the user's keyring or settings.
#
# Usage: with_display.sh [--openbox] [--keyring] [--a11y] [--] <program> [args...]
#   --openbox  the openbox window manager, running before the command starts
#   --keyring  an unlocked gnome-keyring (secrets only) inside the session bus
#   --a11y     the accessibility bus may start (on demand, through the session
#              bus); without it NO_AT_BRIDGE=1
set -euo pipefail
if [[ -z ${SAYLOOM_PRIVATE_HOME:-} ]]; then
  exec bash "$(dirname "$0")/../private_home.sh" bash "$0" "$@"
fi
openbox=0 keyring=0 a11y=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --openbox) openbox=1 ;;
    --keyring) keyring=1 ;;
    --a11y) a11y=1 ;;
    --) shift; break ;;
    -*) echo "with_display.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if [[ $# -eq 0 ]]; then
  echo "usage: with_display.sh [--openbox] [--keyring] [--a11y] [--] <program> [args...]" >&2
  exit 2
fi

work=$(mktemp -d)
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wm=""
cleanup() {
  if [[ -n "$wm" ]]; then kill "$wm" 2>/dev/null || true; fi
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! read -r -t 30 display <"$work/display"; then
  echo "with_display.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
if [[ $a11y == 1 ]]; then
  unset AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY NO_AT_BRIDGE
else
  export NO_AT_BRIDGE=1  # no accessibility bus needed here
fi
if [[ $openbox == 1 ]]; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm=$!
  # Ready once it has announced itself on the root window.
  for _ in $(seq 1 300); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
    sleep 0.1
  done
fi
if [[ $keyring == 1 ]]; then
  # The keyring starts inside the session bus; it makes a login keyring with
  # this password in the private XDG_DATA_HOME and unlocks it.
  dbus-run-session -- \
    sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
else
  dbus-run-session -- "$@"
fi
