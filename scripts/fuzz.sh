#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one briefly on its
# seed corpus fuzz/corpus/<target>/.
#   bash scripts/fuzz.sh            20 s per target
#   bash scripts/fuzz.sh 300        300 s per target
# New inputs that libFuzzer finds go to build-fuzz/corpus/<target>/ (the seeds
# in the source tree stay as they are); a crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-20}
out="$root/build-fuzz"

CXX=${FUZZ_CXX:-clang++}
if ! command -v "$CXX" >/dev/null; then
  echo "fuzz: $CXX not found (scripts/install-deps.sh installs clang)" >&2
  exit 1
fi
origin=$(sed -n 's/^set(SAYLOOM_WEBSITE_ORIGIN "\([^"]*\)".*/\1/p' CMakeLists.txt)
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$root/src" -DFMT_SHARED
       "-DSAYLOOM_WEBSITE_ORIGIN=\"${origin:-https://sayloom.invalid}\"")

# The program sources the targets need, compiled once and shared by all.
sources=(
  src/core/debug.cpp src/core/utf8.cpp src/core/os_error.cpp
  src/json/messages.cpp src/json/parse.cpp src/json/write.cpp
  src/config/config.cpp src/config/history.cpp src/config/rfc3339.cpp
  src/paths/paths.cpp
  src/hotkey/hotkey_text.cpp
  src/url/url.cpp src/url/host.cpp src/auth/redact.cpp
  src/platform/linux/update/update_feed.cpp src/platform/linux/update/semver.cpp
  src/platform/linux/update/minisign.cpp
)
targets=(config_json history_json hotkey url update_feed)

# The compiler cache, set up as the CMake builds set it up (cmake/CompilerCache.cmake).
launcher=()
if command -v ccache >/dev/null && [[ ${SAYLOOM_CCACHE:-ON} != OFF ]]; then
  launcher=(env CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${SAYLOOM_CCACHE_SIZE:-24G}" ccache)
fi

mkdir -p "$out/obj" "$out/artifacts"
# (sorted whole, then the last line: an early-closing reader would make the
# listing die of SIGPIPE, which pipefail turns into a failed run)
newest_header=$(find src \( -name '*.hpp' -o -name '*.inc' \) -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)

compile() {  # source object [extra flags...]
  local src=$1 obj=$2; shift 2
  if [[ -f "$obj" && "$obj" -nt "$src" && "$obj" -nt "$newest_header" && "$obj" -nt "$0" ]]; then
    return 0
  fi
  "${launcher[@]}" "$CXX" "${flags[@]}" "$@" -c "$src" -o "$obj"
}

echo "=== fuzz: build ($CXX)"
pids=()
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/${src//\//_}.o"
  objects+=("$obj")
  compile "$src" "$obj" -fsanitize=fuzzer-no-link & pids+=($!)
done
for t in "${targets[@]}"; do
  compile "fuzz/fuzz_$t.cpp" "$out/obj/fuzz_$t.o" -fsanitize=fuzzer-no-link & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
for t in "${targets[@]}"; do
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "$out/obj/fuzz_$t.o" "${objects[@]}" -lfmt -lsodium -lidn2 \
    -o "$out/fuzz_$t"
done

# Each target runs single-threaded for the full time; as many run at once as
# there are cores.
run_target() {  # target
  local t=$1
  mkdir -p "$out/corpus/$t"
  "$out/fuzz_$t" "$out/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len=200000 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/$t-" -print_final_stats=1 2>"$out/$t.log"
}
slots=$(nproc)
echo "=== fuzz: ${#targets[@]} targets for ${seconds} s each, $slots at a time"
declare -A running=()
failed=()
finish_one() {  # waits for any running target and records its result
  local done_pid
  wait -n -p done_pid "${!running[@]}" && status=0 || status=$?
  local t=${running[$done_pid]}
  unset "running[$done_pid]"
  if ((status != 0)); then
    tail -n 60 "$out/$t.log" >&2
    echo "fuzz: $t FAILED (log: $out/$t.log)" >&2
    failed+=("$t")
  else
    echo "=== fuzz: $t passed"
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$out/$t.log" | tail -2 || true
  fi
}
for t in "${targets[@]}"; do
  while ((${#running[@]} >= slots)); do finish_one; done
  run_target "$t" &
  running[$!]=$t
done
while ((${#running[@]} > 0)); do finish_one; done
if ((${#failed[@]} > 0)); then exit 1; fi
echo "=== fuzz: all targets passed"
