#!/usr/bin/env bash
# Runs a command with an X server, a session bus and an unlocked gnome-keyring
# of its own (secrets only), in a private HOME, so parallel tests never collide
# and nothing touches the user's keyring. Usage: with_keyring.sh <program> [args...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
# The keyring starts inside the session bus that with_display.sh opens.
bash "$here/../../support/app_harness/with_display.sh" \
  sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
