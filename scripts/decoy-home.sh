#!/usr/bin/env bash
# A decoy of a user's HOME, to show that the tests never touch the real one:
# it holds a login keyring locked with a password nobody else knows, with a
# Sayloom sign-in stored in it, as a user's HOME would, and a session bus of
# that "user" whose address the tests inherit (they must not use it).
#
#   decoy-home.sh make <dir>          makes the decoy in <dir> and starts its bus
#   decoy-home.sh run <dir> <cmd...>  runs a command as that user: HOME, XDG
#                                     folders and session bus of the decoy
#   decoy-home.sh check <dir>         stops the bus; fails, listing the paths,
#                                     when anything in the decoy was created,
#                                     changed or removed, or a service was
#                                     started on its bus
set -euo pipefail

usage() { echo "usage: decoy-home.sh make|check <dir> | run <dir> <cmd...>" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
action=$1 dir=$2
shift 2

# The user's environment: every XDG folder at its default under HOME.
user_env() {
  env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
      -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK -u AT_SPI_BUS_ADDRESS -u DBUS_SESSION_BUS_ADDRESS \
      HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" "$@"
}

# Every file and folder with its type, mode and content hash.
manifest() {
  (cd "$dir" && find home run -printf '%y %m %p\n' | sort &&
     find home run -type f -print0 | sort -z | xargs -0r sha256sum)
}

case $action in
  make)
    # Only ever replaces a decoy of its own (one with a stamp), never a real folder.
    if [[ -e $dir && ! -f $dir/stamp ]]; then
      echo "decoy-home: $dir exists and is no decoy; not replacing it" >&2
      exit 1
    fi
    if [[ -f $dir/bus-pid ]]; then kill "$(cat "$dir/bus-pid")" 2>/dev/null || true; fi
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/run"
    chmod 700 "$dir/run"
    password=$(head -c 24 /dev/urandom | base64)
    # The keyring daemon makes login.keyring with the password, then exits
    # with its bus: from then on the keyring is locked.
    if ! user_env dbus-run-session -- sh -c '
      printf %s "$1" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      printf %s "decoy-sign-in-token" | timeout 30 secret-tool store --label=Sayloom \
        xdg:schema org.sayloom.Credential service Sayloom user app-jwt' sh "$password" \
      >"$dir/make.log" 2>&1 || [[ ! -s $dir/home/.local/share/keyrings/login.keyring ]]; then
      echo "decoy-home: no login keyring with a sign-in was made" >&2
      cat "$dir/make.log" >&2
      exit 1
    fi
    unset password
    user_env dbus-daemon --session --fork --print-address=3 --print-pid=4 \
      3>"$dir/bus-address" 4>"$dir/bus-pid"
    manifest >"$dir/manifest"
    # Anything written from now on is newer than the stamp.
    touch "$dir/stamp" ;;
  run)
    [[ $# -gt 0 ]] || usage
    user_env DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus-address")" "$@" ;;
  check)
    failed=0
    names=$(user_env DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus-address")" \
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.ListNames | grep -o 'string "[^":][^"]*"' | grep -v '"org.freedesktop.DBus"' || true)
    kill "$(cat "$dir/bus-pid")" 2>/dev/null || true
    rm -f "$dir/bus-pid"
    if [[ -n $names ]]; then
      echo "decoy-home: services were started on the user's session bus: $names" >&2
      failed=1
    fi
    if ! changes=$(diff <(cat "$dir/manifest") <(manifest)); then
      echo "decoy-home: the tests changed the user's HOME:" >&2
      echo "$changes" >&2
      failed=1
    fi
    touched=$(cd "$dir" && find home run -newer stamp)
    if [[ -n $touched ]]; then
      echo "decoy-home: the tests wrote into the user's HOME:" >&2
      echo "$touched" >&2
      failed=1
    fi
    exit $failed ;;
  *) usage ;;
esac
