#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a given
# time: scripts/fuzz.sh [seconds per target] [target...] (default 60 s, all),
# QV_JOBS targets at once (default: one per core).
# Each target grows its working corpus in build/fuzz/corpus/<target> (kept
# between runs) from the seeds in fuzz/corpus/<target>; a crash is written as a
# reproducer to build/fuzz/crashes/<target>/ and makes the run fail. A fixed
# fault's reproducer goes into fuzz/corpus/<target>, where the normal test run
# replays it.
set -euo pipefail
source "$(dirname "$0")/streams.sh"
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${QV_FUZZ_BUILD:-build/fuzz}

started=$SECONDS
# -O1 with line tables: what libFuzzer asks for, and a fifth less compile time
# than -O2 with full debug information.
flags="-O1 -g1 -DNDEBUG"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz -j "${QV_JOBS:-$(nproc)}"
echo "fuzz: built in $((SECONDS - started)) s"

if [ $# -eq 0 ]; then
  set -- $(cd "$build/fuzz" && ls fuzz_* | sed 's/^fuzz_//')
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_AUDIO_DRIVER=dummy
# Targets that keep files work in memory when the machine offers it.
[ -w /dev/shm ] && export TMPDIR=/dev/shm
# run_target TARGET: one target's run; prints its verdict, and a failure's log
# tail, and fails with it.
run_target() {
  local target=$1 t0=$SECONDS
  local work=$build/corpus/$target crashes=$build/crashes/$target
  mkdir -p "$work" "$crashes" "fuzz/corpus/$target"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=0 -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    echo "fuzz: $target ok in $((SECONDS - t0)) s, corpus $(ls "$work" | wc -l) inputs"
  else
    echo "fuzz: $target FAILED in $((SECONDS - t0)) s; reproducer in $crashes/, log $build/$target.log"
    tail -n 40 "$build/$target.log"
    return 1
  fi
}

# Each target fuzzes on one core, so as many run at once as there are cores;
# each verdict is printed whole when its run ends.
jobs=${QV_JOBS:-$(nproc)}
declare -A running=()
failed=()
# reap: waits for one run to end and prints its verdict.
reap() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local target=${running[$pid]}
  unset "running[$pid]"
  cat "$build/$target.verdict"
  [ "$status" = 0 ] || failed+=("$target")
}
for target in "$@"; do
  [ ${#running[@]} -lt "$jobs" ] || reap
  run_target "$target" >"$build/$target.verdict" 2>&1 &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do reap; done
echo "fuzz: finished in $((SECONDS - started)) s"
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}"; exit 1; }
