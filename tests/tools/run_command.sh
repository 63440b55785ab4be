#!/usr/bin/env bash
# The README's run command (`bash scripts/run.sh`), run for real on a private
# display with openbox, in a private HOME (tests/support/app_harness/with_display.sh):
#   1. it starts its local backend and the program, and the program gets
#      ready (the time from the command to the ready program is printed);
#   2. a second run while the first runs reuses that backend, hands its
#      argument to the running program and ends with 0;
#   3. quitting the program (SIGTERM, as the tray's Quit) ends the first run,
#      which stops the backend it started: the port is free again;
#   4. a backend started on its own, as the README's autostart entry does, is
#      reused, and it runs on after the program quits.
# The run command builds in the given folder (SAYLOOM_RUN_BUILD_DIR), which
# must hold a build of it already, so that it finds nothing to do.
#
# Usage: tests/tools/run_command.sh <build-dir>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $# -ne 1 || ! -f $1/CMakeCache.txt ]]; then
  echo "usage: run_command.sh <build-dir> (a configured build of the run command)" >&2
  exit 2
fi
if [[ -z ${SAYLOOM_RUN_CHECK_DESKTOP:-} ]]; then
  SAYLOOM_RUN_CHECK_DESKTOP=1 exec bash "$root/tests/support/app_harness/with_display.sh" --openbox -- \
    bash "$0" "$(cd "$1" && pwd)"
fi

export SAYLOOM_RUN_BUILD_DIR=$1
port=48219  # the run command's default
origin="http://127.0.0.1:$port"
backend_bin="$SAYLOOM_RUN_BUILD_DIR/tools/local-backend/sayloom-local-backend"
log="$XDG_CONFIG_HOME/Sayloom/handler.log"
out="$SAYLOOM_PRIVATE_HOME/run-check"
mkdir -p "$out"
# The program's start-up is complete once its page engine is loaded.
ready_line="web engine loaded in"
# A guard against a hanging run, not a timing check.
patience=120

# Everything this check started, by process id, stopped on the way out.
started=()
cleanup() {
  for pid in "${started[@]}"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "run command check: $*" >&2
  for file in "$out"/*.out "$log"; do
    [[ -f $file ]] && { echo "--- $file" >&2; tail -n 40 "$file" >&2; }
  done
  exit 1
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
backend_answers() {
  local reply
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$port" &&
            printf 'GET /connect-app HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3 &&
            timeout 5 cat <&3) 2>/dev/null) || return 1
  [[ $reply == *"Sayloom local backend"* ]]
}
# Polls a command until it succeeds; fails after the patience.
wait_until() {
  local what=$1; shift
  local deadline=$((SECONDS + patience))
  until "$@"; do
    ((SECONDS < deadline)) || fail "gave up waiting: $what"
    sleep 0.05
  done
}
count_in_log() { if [[ -f $log ]]; then grep -cF -- "$1" "$log" || true; else echo 0; fi; }
# A run of the command in the background: its pid in $run_pid, its output in
# $out/<name>.out.
start_run() {
  local name=$1; shift
  (cd "$root" && exec bash scripts/run.sh "$@") >"$out/$name.out" 2>&1 &
  run_pid=$!
  started+=("$run_pid")
}
# The program a run started (its child of that name).
program_of() { pgrep -P "$1" -x sayloom || true; }
# Waits until the program of run $1 is ready (the ready line count passes $2).
wait_ready() {
  local run=$1 before=$2
  local deadline=$((SECONDS + patience))
  until (($(count_in_log "$ready_line") > before)); do
    kill -0 "$run" 2>/dev/null || fail "the run command ended before the program was ready"
    ((SECONDS < deadline)) || fail "the program was not ready after ${patience} s"
    sleep 0.05
  done
}
# Quits the program of run $1 as the tray's Quit does; the run's exit code
# in $run_rc.
quit_program_of() {
  local run=$1 program
  program=$(program_of "$run")
  [[ -n $program ]] || fail "no program runs under the run command"
  kill -TERM "$program"
  run_rc=0
  wait "$run" || run_rc=$?
}

port_taken && fail "port $port is in use before the check starts (a backend or program of someone else)"

# 1. First run: backend and program start.
start=$(date +%s%N)
start_run first
first=$run_pid
wait_ready "$first" 0
ready=$(date +%s%N)
echo "run command: program ready $(( (ready - start) / 1000000 )) ms after the command (build up to date)"
backend=$(pgrep -P "$first" -f sayloom-local-backend || true)
[[ -n $backend ]] || fail "the first run started no local backend"
if grep -q " 421$" "$out/first.out"; then
  fail "the run command's probe of its own backend was refused"
fi

# 2. Second run, with an argument, while the first runs.
link="sayloom://run-command-check"
second_rc=0
(cd "$root" && timeout "$patience" bash scripts/run.sh "$link") >"$out/second.out" 2>&1 || second_rc=$?
((second_rc == 0)) || fail "the second run ended with $second_rc"
grep -qF "run.sh: using the local backend already running on $origin" "$out/second.out" ||
  fail "the second run did not reuse the running backend"
handed() { grep -F "second instance: argv=" "$log" | grep -qF "\"$link\""; }
wait_until "the running program logs the handed-over argument" handed
! grep -q "listening on" "$out/second.out" || fail "the second run started a backend of its own"

# 3. Quitting the program ends the first run and stops its backend.
quit_program_of "$first"
((run_rc == 0)) || fail "the first run ended with $run_rc after the program quit"
! kill -0 "$backend" 2>/dev/null || fail "the backend the first run started still runs"
! port_taken || fail "port $port is still taken after the first run ended"

# 4. A backend started on its own (the README's autostart entry) is reused
# and outlives the program.
"$backend_bin" --port "$port" >"$out/autostart-backend.out" 2>&1 &
own_backend=$!
started+=("$own_backend")
wait_until "the backend started on its own answers" backend_answers
before=$(count_in_log "$ready_line")
start_run third
third=$run_pid
wait_ready "$third" "$before"
grep -qF "run.sh: using the local backend already running on $origin" "$out/third.out" ||
  fail "a backend started on its own was not reused"
[[ -z $(pgrep -P "$third" -f sayloom-local-backend) ]] || fail "a run with a backend running started another"
quit_program_of "$third"
((run_rc == 0)) || fail "the run with the backend started on its own ended with $run_rc"
{ kill -0 "$own_backend" 2>/dev/null && backend_answers; } || fail "the backend started on its own was stopped"
kill -TERM "$own_backend"
wait "$own_backend" || true
echo "run command: started, reused its backend, handed over an argument, stopped its own backend only"
