#!/usr/bin/env bash
# Builds and runs every test: a plain build, then a build with AddressSanitizer
# and UndefinedBehaviorSanitizer, then the release build of scripts/run.sh
# (which must compile without a warning) and a real run of scripts/run.sh on
# it (tests/tools/run_command.sh), then a short run of each fuzz target.
# The tests run as a user with a locked keyring; changing anything in that
# user's HOME fails the run (scripts/decoy-home.sh).
#   bash scripts/test.sh            everything
#   SAYLOOM_TEST_MODES="plain" bash scripts/test.sh   only the plain build
#   SAYLOOM_TEST_MODES="tsan" bash scripts/test.sh    the unit tests under ThreadSanitizer
#     (a third full build, so not in the default modes; run it by hand after
#     changing threads, locks or shared state)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc)
modes=${SAYLOOM_TEST_MODES:-"plain sanitize release fuzz"}

# Each step's heading carries the clock time, so a log shows where the time went.
step() { echo "=== $(date +%H:%M:%S) $*"; }

# The tests run as a user whose HOME holds a locked login keyring with a
# Sayloom sign-in; afterwards nothing in that HOME may have changed (the
# builds keep the real HOME and its compiler cache).
decoy="$root/build-test-decoy-home"
as_user() { bash "$root/scripts/decoy-home.sh" run "$decoy" "$@"; }
decoy_make() { bash "$root/scripts/decoy-home.sh" make "$decoy"; }
decoy_check() { bash "$root/scripts/decoy-home.sh" check "$decoy"; }
# A failed step leaves the decoy's bus running: stop it on the way out.
trap 'if [[ -f $decoy/bus-pid ]]; then kill "$(cat "$decoy/bus-pid")" 2>/dev/null || true; fi' EXIT

run_suite() {
  local name=$1; shift
  local dir="$root/build-test-$name"
  step "$name: configure and build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAYLOOM_WERROR=ON \
        -DSAYLOOM_LINE_TABLES_ONLY=ON "$@" >/dev/null
  if command -v ccache >/dev/null; then ccache --zero-stats >/dev/null; fi
  cmake --build "$dir" -j "$jobs"
  # How much of the build came from the compiler cache.
  if command -v ccache >/dev/null; then ccache --show-stats | grep -E '^ *(Hits|Misses):' || true; fi
  step "$name: unit tests"
  decoy_make
  (cd "$dir" && as_user ctest -L unit -j "$jobs" --output-on-failure --no-tests=error)
  # Every desktop test starts its own X server, bus, keyring and sound server,
  # so they run side by side, as many as there are cores.
  step "$name: desktop tests"
  (cd "$dir" && as_user ctest -L desktop -j "$jobs" --output-on-failure --no-tests=ignore)
  decoy_check
}

for mode in $modes; do
  case $mode in
    plain)
      run_suite plain
      # A table case without a name generator would be listed by its number.
      if (cd "$root/build-test-plain" && ctest -N) | grep -E '^ *Test +#[0-9]+: .*/[0-9]+$'; then
        echo "these table cases have no names (see tests/core/case_name.hpp)" >&2; exit 1
      fi
      step "plain: browser tests"; decoy_make; (cd "$root/build-test-plain" && as_user ctest -L browser -j "$jobs" --output-on-failure --no-tests=error); decoy_check ;;
    sanitize)
      export ASAN_OPTIONS=${ASAN_OPTIONS:-"detect_leaks=1:abort_on_error=1:strict_string_checks=1"}
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-"print_stacktrace=1:halt_on_error=1"}
      export LSAN_OPTIONS=${LSAN_OPTIONS:-"suppressions=$root/scripts/lsan.supp:print_suppressions=0"}
      # The kill test: every start of the instrumented program is several
      # times slower; the plain suite runs the full count.
      export SAYLOOM_CRASH_KILLS=${SAYLOOM_CRASH_KILLS:-40}
      # The benchmarks are built (and so checked) by the plain suite; nothing
      # runs them here.
      run_suite sanitize -DSAYLOOM_SANITIZE=ON -DSAYLOOM_BENCHMARKS=OFF
      unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS SAYLOOM_CRASH_KILLS ;;
    tsan)
      # Unit tests only: the desktop tests run GTK and WebKit, whose own
      # threads TSan cannot follow without instrumented system libraries.
      export TSAN_OPTIONS=${TSAN_OPTIONS:-"halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"}
      dir="$root/build-test-tsan"
      step "tsan: configure and build"
      cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAYLOOM_WERROR=ON -DSAYLOOM_TSAN=ON >/dev/null
      cmake --build "$dir" -j "$jobs"
      step "tsan: unit tests"
      (cd "$dir" && ctest -L unit -j "$jobs" --output-on-failure --no-tests=error)
      unset TSAN_OPTIONS ;;
    release)
      # The build of the README's run command (scripts/run.sh), with warnings
      # as errors: a newcomer's first build must print none. Line tables added
      # (they change no warning) make its objects the plain suite's, which the
      # compiler cache then serves instead of compiling the program again.
      step "release: the run command's build has no warnings"
      cmake -S "$root" -B "$root/build-test-release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DSAYLOOM_LINE_TABLES_ONLY=ON -DSAYLOOM_TESTS=OFF \
            -DSAYLOOM_WEBSITE_ORIGIN=http://127.0.0.1:48219 -DSAYLOOM_WERROR=ON >/dev/null
      cmake --build "$root/build-test-release" -j "$jobs" --target sayloom sayloom-local-backend
      # The run command configures and builds on every start: with nothing
      # changed, that must do no work (no file the configure step rewrites).
      cmake -S "$root" -B "$root/build-test-release" >/dev/null
      again=$(cmake --build "$root/build-test-release" --target sayloom sayloom-local-backend)
      if [[ $again != *"ninja: no work to do"* ]]; then
        echo "$again" >&2
        echo "release: a second build with nothing changed did work" >&2
        exit 1
      fi
      # The run command itself, on that build, on a private display and as
      # the decoy user: the program gets ready, a second run reuses the
      # backend and hands its argument over, quitting stops the backend.
      step "release: the run command starts the program and shares its backend"
      decoy_make
      as_user bash "$root/tests/tools/run_command.sh" "$root/build-test-release"
      decoy_check ;;
    fuzz)
      step "fuzz"
      if [[ -f scripts/fuzz.sh ]]; then bash scripts/fuzz.sh "${SAYLOOM_FUZZ_SECONDS:-15}"; fi ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
done
step "all test suites passed"
