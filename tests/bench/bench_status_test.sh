#!/usr/bin/env bash
# The bench's exit status and its temporary files: 1 when no benchmark ran or
# one reported an error instead of figures, 0 when all gave figures, ended by
# the signal of a quit request at any moment, and nothing left in its
# temporary folder either way.
#   bench_status_test.sh <bench>
set -uo pipefail
bench=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# run <what> <expected status> <TMPDIR> <bench arguments...>
run() {
  local what=$1 expected=$2 folder=$3 status=0 left
  shift 3
  TMPDIR=$folder "$bench" --benchmark_min_time=0.001 "$@" >"$tmp/log" 2>&1 || status=$?
  left=$(find "$folder" -mindepth 1 2>/dev/null)
  if [ "$status" != "$expected" ] || [ -n "$left" ]; then
    echo "FAIL: $what: status $status (expected $expected)${left:+, left in its temporary folder:}" >&2
    [ -z "$left" ] || echo "$left" >&2
    cat "$tmp/log" >&2
    failures=$((failures + 1))
  fi
}

mkdir "$tmp/none" "$tmp/healthy"
run "a filter that matches nothing" 1 "$tmp/none" --benchmark_filter='^NoSuchBenchmark$'
# The DVD-service benchmark keeps its disc image for the run in the
# temporary folder.
run "a benchmark whose folder cannot be made" 1 "$tmp/missing" --benchmark_filter='^BM_DvdServiceRead/32768/'
if ! grep -q "no temporary folder" "$tmp/log"; then
  echo "FAIL: the benchmark does not say it has no temporary folder" >&2
  failures=$((failures + 1))
fi
run "a benchmark that gives figures" 0 "$tmp/healthy" --benchmark_filter='^BM_DvdServiceRead/32768/'

# Whether a process of the run in <folder> is still there: its command line
# names the folder (the disc generator's does), or it runs in it.
runs_in() {
  local proc
  for proc in /proc/[0-9]*; do
    if { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null | grep -qF "$1/" ||
      [[ "$(readlink "$proc/cwd" 2>/dev/null)" == "$1"* ]]; then
      return 0
    fi
  done
  return 1
}

# Whether the disc generator runs for the run in <folder>.
generating() { pgrep -f "make_disc.py.*$1/" >/dev/null; }

# Whether the run in <folder> measures: its disc images are made, the
# generator gone.
measuring() { [ -n "$(find "$1" -name disc.gcz 2>/dev/null)" ] && ! generating "$1"; }

# The state of each process below <pid> (T: stopped), a line each.
states_below() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    sed 's/.*) //' /proc/"$child"/stat 2>/dev/null | cut -d' ' -f1
    states_below "$child"
  done
}

# paused <what> <pid>: whether a Ctrl-Z to the group of the bench <pid>
# stops the benchmarks with it, and fg (SIGCONT to the group) continues them.
paused() {
  local stopped="" going=""
  kill -TSTP -- -"$2"
  for _ in $(seq 100); do
    [ -n "$(states_below "$2")" ] && ! states_below "$2" | grep -qv T && stopped=yes && break
    sleep 0.1
  done
  kill -CONT -- -"$2"
  for _ in $(seq 100); do
    ! states_below "$2" | grep -q T && going=yes && break
    sleep 0.1
  done
  [ -n "$stopped" ] || echo "FAIL: $1: the benchmarks ran on while the bench was stopped" >&2
  [ -n "$going" ] || echo "FAIL: $1: the benchmarks stayed stopped once the bench went on" >&2
  [ -n "$stopped" ] && [ -n "$going" ]
}

# interrupt <what> <expected status> <signal> <group|bench> <generating|measuring> [paused]
# Starts the disc benchmark in a process group of its own with the default
# handling of SIGINT, as an interactive shell starts a command, sends the
# signal to that group (a Ctrl-C, a closed terminal) or to the bench alone
# once the run is at that point (after a Ctrl-Z and fg when asked), and
# expects the bench to end soon with the status given and leave nothing in
# its temporary folder, nor anything of the run running.
interrupt() {
  local what=$1 expected=$2 signal=$3 to=$4 point=$5 pause=${6:-} folder status=0 pid target
  folder=$(mktemp -d "$tmp/interrupted.XXXXXX")
  setsid env --default-signal=INT TMPDIR="$folder" "$bench" --benchmark_min_time=60 --benchmark_filter='^BM_DiscReadGcm$' \
    >"$tmp/log" 2>&1 &
  pid=$!
  target=$pid
  [ "$to" = bench ] || target=-$pid
  for _ in $(seq 600); do
    "$point" "$folder" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! "$point" "$folder"; then
    echo "FAIL: $what: the run never reached that point" >&2
    kill -KILL -- -"$pid" 2>/dev/null
    wait "$pid"
    cat "$tmp/log" >&2
    failures=$((failures + 1))
    return
  fi
  [ -z "$pause" ] || paused "$what" "$pid" || failures=$((failures + 1))
  kill -s "$signal" -- "$target"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $what: still running 30 s after SIG$signal" >&2
    kill -KILL -- -"$pid" 2>/dev/null
  fi
  wait "$pid" || status=$?
  sleep 0.2  # what the bench left running, had it left anything, would still be there
  local left running=""
  left=$(find "$folder" -mindepth 1 2>/dev/null)
  runs_in "$folder" && running=yes
  if [ "$status" != "$expected" ] || [ -n "$left" ] || [ -n "$running" ]; then
    echo "FAIL: $what: status $status (expected $expected)${left:+, left in its temporary folder:}" \
      "${running:+, a process of the run still runs}" >&2
    [ -z "$left" ] || echo "$left" | head >&2
    cat "$tmp/log" >&2
    failures=$((failures + 1))
    pkill -KILL -f "$folder/" 2>/dev/null
  fi
}

interrupt "a Ctrl-C while the disc generator runs" 130 INT group generating
interrupt "SIGTERM to the bench alone while the disc generator runs" 143 TERM bench generating
interrupt "a Ctrl-C while a benchmark measures" 130 INT group measuring
interrupt "a Ctrl-C after a Ctrl-Z and fg while a benchmark measures" 130 INT group measuring paused
# A hang-up is a quit request, as in the program: SIGTERM's status.
interrupt "a closed terminal while a benchmark measures" 143 HUP group measuring
exit $((failures > 0))
