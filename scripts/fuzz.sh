#!/usr/bin/env bash
# Builds the libFuzzer programs (clang 16, ASan + UBSan) in their own folder and runs each one.
#   scripts/fuzz.sh           every program for FUZZ_SECONDS (default 60) from its starting inputs;
#                             what it learns is kept in build-fuzz/corpus/, findings in build-fuzz/findings/
#   scripts/fuzz.sh --smoke   every program for FUZZ_SMOKE_SECONDS (default 3): it still builds, and every
#                             checked-in starting input passes
# FUZZ_TARGETS="link_fuzz ..." limits the run; JOBS sets how many run side by side (and build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=full
[ "${1:-}" = "--smoke" ] && mode=smoke
BUILD_DIR=${FUZZ_BUILD:-build-fuzz}
JOBS=${JOBS:-$(nproc)}
SECONDS_EACH=${FUZZ_SECONDS:-60}
[ "$mode" = smoke ] && SECONDS_EACH=${FUZZ_SMOKE_SECONDS:-3}

mkdir -p "$BUILD_DIR"
flock "$BUILD_DIR/.build-lock" sh -c "CC=clang-16 CXX=clang++-16 cmake -S . -B '$BUILD_DIR' -DVEXLO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build '$BUILD_DIR' -j$JOBS >/dev/null"

targets=${FUZZ_TARGETS:-$(cd "$BUILD_DIR/fuzzers" && ls)}
run_dir="$BUILD_DIR/runs"
rm -rf "$run_dir"
mkdir -p "$run_dir"

run_one() {
  local name=$1
  local starting="fuzz/corpus/$name"
  local learned="$BUILD_DIR/corpus/$name"
  local findings="$BUILD_DIR/findings/$name"
  # New inputs go to the first folder: the checked-in starting inputs are only read.
  if [ "$mode" = smoke ]; then learned="$run_dir/$name.corpus"; fi
  mkdir -p "$learned" "$findings"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1 "$BUILD_DIR/fuzzers/$name" "$learned" "$starting" \
    -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=1024 -malloc_limit_mb=512 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" >"$run_dir/$name.log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_dir/$name.log")
  if [ "$status" -ne 0 ]; then
    echo "FAIL $name (exit $status after ${runs:-?} runs): see $run_dir/$name.log and $findings/"
    grep -E "ERROR|SUMMARY|property failed" "$run_dir/$name.log" | head -5 | sed 's/^/    /'
    return 1
  fi
  echo "ok   $name: ${runs} runs in ${SECONDS_EACH}s"
}
export -f run_one
export mode BUILD_DIR SECONDS_EACH run_dir

printf '%s\n' $targets | xargs -P "$JOBS" -I{} bash -c 'run_one {}'
