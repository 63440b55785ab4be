#!/usr/bin/env bash
# Runs a command on a desktop of its own for the dictation tests: an X server
# with the openbox window manager, a session bus and an unlocked gnome-keyring
# (secrets only), in a private HOME, so parallel tests never collide and
# nothing touches the user's session. Usage: with_dictation_desktop.sh <program> [args...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
bash "$here/../app_harness/with_display.sh" \
  sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
         openbox --sm-disable >"$XDG_RUNTIME_DIR/openbox.log" 2>&1 &
         wm=$!
         "$@"; rc=$?
         kill $wm 2>/dev/null; wait $wm 2>/dev/null
         exit $rc' sh "$@"
