#!/usr/bin/env bash
# CI: sets up the machine, then
#   1. builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build/ci: every target a plain configure makes, the benchmarks too),
#      runs every test once and every benchmark once in a short form (which
#      must leave its temporary folder empty);
#   2. builds the threaded test programs with ThreadSanitizer (build/tsan) and
#      runs the tests labelled "threaded".
# One run is one verdict: no test is ever retried. Each stage prints its time.
#
# The label "threaded" marks the suites that run the project's threads (guest
# threads, interrupt delivery, the FIFO processor, the render worker, the frame
# cycle, the GPU device): a new suite that starts or drives such threads is added
# to the QV_THREADED_<test program> lists in tests/CMakeLists.txt, and the
# ThreadSanitizer stage runs it from then on.
#
# Extra arguments go to both ctest runs (for example -R Scheduler).
set -euo pipefail
source "$(dirname "$0")/streams.sh"
cd "$(dirname "$0")/.."
root=$PWD
build=${QV_TEST_BUILD:-build/ci}
tsan_build=${QV_TSAN_BUILD:-build/tsan}
jobs=$(nproc)

# stage NAME COMMAND...: runs the command and prints how long it took.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "[ci] $name..."
  "$@" || status=$?
  echo "[ci] $name: $((SECONDS - start)) s$([ "$status" = 0 ] || echo ", FAILED ($status)")"
  return "$status"
}

# A virtual display for the whole ctest run. Without -noreset the server resets
# whenever its last client leaves, and a test connecting meanwhile is refused.
with_display() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}

# Line tables are all a sanitizer report needs for its file:line frames; full
# debug information makes every object and link slower.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "$@" >/dev/null
}

run_tests() {
  (cd "$1" && shift && with_display ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
}

# Each benchmark runs about once: the figures mean nothing under the
# sanitizers, but one that crashes, hangs or reports an error instead of
# figures fails the run. Its output is shown when it fails. The bench gets a
# temporary folder of its own, which it must leave empty: a machine that runs
# CI again and again would otherwise fill its own.
run_bench() {
  local log=$1/bench-short.log status=0 tmp left
  tmp=$(mktemp -d)
  with_display env TMPDIR="$tmp" timeout -k 10 600 "$1/bin/bench" --benchmark_min_time=0.001 >"$log" 2>&1 ||
    status=$?
  [ "$status" = 0 ] || cat "$log"
  left=$(find "$tmp" -mindepth 1 -maxdepth 2)
  if [ -n "$left" ]; then
    echo "[ci] the bench left in its temporary folder:" $left
    [ "$status" != 0 ] || status=1
  fi
  rm -rf "$tmp"
  return "$status"
}

export SDL_AUDIO_DRIVER=dummy PSQT_CPU_GPU=1
# GCC 12's leak checker guesses the extent of a library's dynamic TLS block from
# a header glibc no longer writes; a block that happens to start 16 bytes into
# a page then yields a wild range and the checker crashes at exit ("Tracer
# caught signal 11"). Those blocks are heap chunks reachable from the thread's
# TLS anyway, so nothing is lost by not tracking them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A report ends the process at once with a failing status: a scenario child
# that leaves by _exit would otherwise hide its reports behind status 0.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1}

total=$SECONDS
stage "set-up" bash scripts/setup.sh
stage "configure (ASan+UBSan)" configure "$build" -DQV_SANITIZE=ON -DQV_TSAN=OFF -DQV_BENCH=ON
stage "build (ASan+UBSan)" cmake --build "$build" -j "$jobs"
stage "tests (ASan+UBSan)" run_tests "$build" "$@"
stage "benchmarks, short run (ASan+UBSan)" run_bench "$build"
stage "configure (TSan)" configure "$tsan_build" -DQV_SANITIZE=OFF -DQV_TSAN=ON -DQV_BENCH=OFF
stage "build (TSan, threaded tests)" cmake --build "$tsan_build" -j "$jobs" --target qv_threaded_tests
stage "tests (TSan, threaded)" run_tests "$tsan_build" -L threaded "$@"
echo "[ci] test stages: $((SECONDS - total)) s"
