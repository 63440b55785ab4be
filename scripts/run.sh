#!/usr/bin/env bash
# Builds Sayloom (release) and starts it. Needs an X11 desktop session (DISPLAY set).
#
# By default the program is built with the local backend (tools/local-backend)
# as its website and backend: this script builds it, starts it on
# 127.0.0.1:$SAYLOOM_LOCAL_BACKEND_PORT (default 48219) unless it already runs
# there, and stops it again when the program ends if it started it.
# SAYLOOM_WEBSITE_ORIGIN=https://… builds against another backend instead and
# starts no local one.
# SAYLOOM_RUN_BUILD_DIR builds in another folder than build-release (the test
# command points it at its own release build). A folder configured already
# keeps its build type; a new one is configured as Release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

port="${SAYLOOM_LOCAL_BACKEND_PORT:-48219}"
local_origin="http://127.0.0.1:${port}"
origin="${SAYLOOM_WEBSITE_ORIGIN:-$local_origin}"
build="${SAYLOOM_RUN_BUILD_DIR:-build-release}"

build_type=()
[[ -f "$build/CMakeCache.txt" ]] || build_type=(-DCMAKE_BUILD_TYPE=Release)
cmake -S . -B "$build" -G Ninja "${build_type[@]}" -DSAYLOOM_TESTS=OFF \
  -DSAYLOOM_WEBSITE_ORIGIN="$origin" >/dev/null
cmake --build "$build" -j "$(nproc)" --target sayloom sayloom-local-backend
program="$(find "$build" -maxdepth 3 -type f -name sayloom -perm -u+x | head -n1)"

# True when the local backend answers on the port (its sign-in page names it).
# The Host line names the port: the backend refuses every address but its own.
backend_answers() {
  local reply
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/${port}" &&
            printf 'GET /connect-app HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" >&3 &&
            timeout 5 cat <&3) 2>/dev/null) || return 1
  [[ "$reply" == *"Sayloom local backend"* ]]
}
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; }

backend_pid=""
if [[ "$origin" == "$local_origin" ]]; then
  if backend_answers; then
    echo "run.sh: using the local backend already running on ${local_origin}"
  elif port_taken; then
    echo "run.sh: port ${port} is taken by something else; set SAYLOOM_LOCAL_BACKEND_PORT" >&2
    exit 1
  else
    "$build/tools/local-backend/sayloom-local-backend" --port "$port" &
    backend_pid=$!
    trap '[[ -n "$backend_pid" ]] && kill "$backend_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT
    # It answers within a fraction of a second; a busy machine gets 30 s.
    answered=0
    for _ in $(seq 300); do
      if backend_answers; then answered=1; break; fi
      kill -0 "$backend_pid" 2>/dev/null || { echo "run.sh: the local backend did not start" >&2; exit 1; }
      sleep 0.1
    done
    if [[ $answered == 0 ]]; then
      echo "run.sh: the local backend does not answer on ${local_origin} yet; starting the program anyway" >&2
    fi
  fi
  # A settings file from a build for the placeholder origin still names it:
  # point it at the local backend (other addresses are the user's choice).
  config="${XDG_CONFIG_HOME:-$HOME/.config}/Sayloom/config.json"
  if [[ -f "$config" ]] && grep -q '"backend_url": "https://sayloom.invalid"' "$config"; then
    sed -i "s|\"backend_url\": \"https://sayloom.invalid\"|\"backend_url\": \"${local_origin}\"|" "$config"
  fi
  export SAYLOOM_BACKEND_URL="${SAYLOOM_BACKEND_URL:-$local_origin}"
fi

"$program" "$@"
