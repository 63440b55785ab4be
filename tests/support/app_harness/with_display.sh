#!/usr/bin/env bash
# Runs a command with an X server of its own (Xvfb picks a free display and
# reports it on a pipe, so parallel tests never collide) and a session bus of
# its own. Usage: with_display.sh <program> [args...]
set -euo pipefail
work=$(mktemp -d)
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
  echo "with_display.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export NO_AT_BRIDGE=1  # no accessibility bus needed here
dbus-run-session -- "$@"
