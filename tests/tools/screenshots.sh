#!/usr/bin/env bash
# Saves a PNG of every window of the program, in its typical states, with
# realistic data: the pages run in the real WebKitGTK shell behind a scripted
# core, on an Xvfb of their own with openbox (a window manager without a
# compositor, so the overlays show how they look without transparency); then
# the overlays again with the xcompmgr compositor, as the screen shows them
# over its grey desktop ("*-composited.png").
#
# Usage: tests/tools/screenshots.sh [build-dir] [out-dir]
#   build-dir defaults to build-test-plain; out-dir to <build-dir>/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-test-plain}
out=${2:-$build/screenshots}
cmake --build "$build" --target sayloom_pages_tests >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
binary="$build/tests/ui/sayloom_pages_tests"

inner=$(mktemp)
trap 'rm -f "$inner"' EXIT
cat >"$inner" <<'INNER'
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do  # until openbox has taken the screen
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; then break; fi
  sleep 0.1
done
rc=0
"$@" --gtest_also_run_disabled_tests --gtest_filter='*Screenshots*' || rc=$?
kill "$wm" 2>/dev/null || true
exit $rc
INNER
SAYLOOM_SCREENSHOT_DIR="$out" bash "$root/tests/support/app_harness/with_display.sh" bash "$inner" "$binary"
ls -1 "$out"
