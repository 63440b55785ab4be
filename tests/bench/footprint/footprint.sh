#!/usr/bin/env bash
# Footprint benchmark of the sayloom program (memory, start-up, idle wake-ups),
# run by hand on a test build:  bash tests/bench/footprint/footprint.sh build-test-plain
# FOOTPRINT_RUNS (start-ups per figure, default 5), FOOTPRINT_SETTLE
# (seconds before a memory reading, default 5) and FOOTPRINT_ONLY=popup (the
# popup's times alone) tune it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: footprint.sh <build dir>}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
entry_helper="$build/tests/helpers/sayloom-entry-helper"
[[ -x "$entry_helper" ]] || { echo "footprint.sh: build the sayloom-entry-helper target first" >&2; exit 1; }
cc -O2 -o "$work/minimal_webview" "$here/minimal_webview.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
bash "$here/../../support/app_harness/with_display.sh" --openbox --keyring --a11y \
  python3 "$here/footprint.py" "$build/sayloom" "$work/minimal_webview" "$entry_helper"
