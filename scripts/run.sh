#!/usr/bin/env bash
# Builds Sayloom (release) and starts it. Needs an X11 desktop session (DISPLAY set).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSAYLOOM_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)" --target sayloom
exec "$(find build-release -maxdepth 3 -type f -name sayloom -perm -u+x | head -n1)" "$@"
