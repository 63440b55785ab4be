#!/usr/bin/env bash
# Builds Sayloom (release) and starts it. Needs an X11 desktop session (DISPLAY set).
#
# By default the program is built with the local backend (tools/local-backend)
# as its website and backend: this script builds it, starts it on
# 127.0.0.1:$SAYLOOM_LOCAL_BACKEND_PORT (default 48219) unless it already runs
# there, and stops it again when the program ends if it started it.
# SAYLOOM_WEBSITE_ORIGIN=https://… builds against another backend instead and
# starts no local one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

port="${SAYLOOM_LOCAL_BACKEND_PORT:-48219}"
local_origin="http://127.0.0.1:${port}"
origin="${SAYLOOM_WEBSITE_ORIGIN:-$local_origin}"

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSAYLOOM_TESTS=OFF \
  -DSAYLOOM_WEBSITE_ORIGIN="$origin" >/dev/null
cmake --build build-release -j "$(nproc)" --target sayloom sayloom-local-backend
program="$(find build-release -maxdepth 3 -type f -name sayloom -perm -u+x | head -n1)"

# True when the local backend answers on the port (its sign-in page names it).
backend_answers() {
  local reply
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/${port}" &&
            printf 'GET /connect-app HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 &&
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
    build-release/tools/local-backend/sayloom-local-backend --port "$port" &
    backend_pid=$!
    trap '[[ -n "$backend_pid" ]] && kill "$backend_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
      backend_answers && break
      kill -0 "$backend_pid" 2>/dev/null || { echo "run.sh: the local backend did not start" >&2; exit 1; }
      sleep 0.1
    done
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
