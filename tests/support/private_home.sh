#!/usr/bin/env bash
# Runs a command with a HOME, XDG base folders and runtime folder of its own,
# made fresh and removed afterwards, and without the caller's session bus or
# keyring daemon. Everything the command starts inherits this, including the
# services a D-Bus daemon it starts activates later (gnome-keyring, the
# accessibility bus, dconf, portals): they get the bus daemon's environment,
# not that of the client asking. So no test, browser or bench reads or writes
# the user's keyring, settings, caches, profiles or downloads.
#
# Usage: private_home.sh <program> [args...]
set -euo pipefail
if [[ $# -eq 0 ]]; then
  echo "usage: private_home.sh <program> [args...]" >&2
  exit 2
fi
base=$(mktemp -d "${TMPDIR:-/tmp}/sayloom-home.XXXXXX")
# A process of the command that is still ending may write while the folder
# goes (a web process's shader cache): a second try then removes the rest.
remove_base() { rm -rf "$base" 2>/dev/null || { sleep 1; rm -rf "$base" 2>/dev/null; } || true; }
trap remove_base EXIT
mkdir -p "$base/home" "$base/config" "$base/cache" "$base/data" "$base/state" "$base/run"
chmod 700 "$base/run"
export HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache" \
       XDG_DATA_HOME="$base/data" XDG_STATE_HOME="$base/state" XDG_RUNTIME_DIR="$base/run" \
       SAYLOOM_PRIVATE_HOME="$base"
# The caller's own session: its bus, keyring daemon and agents.
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK \
      GPG_AGENT_INFO SESSION_MANAGER XAUTHORITY
"$@"
