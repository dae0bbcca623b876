#!/usr/bin/env bash
# The bench's exit status and its temporary files: 1 when no benchmark ran or
# one reported an error instead of figures, 0 when all gave figures, ended by
# the signal that ends it at any moment (a quit request, a crash, a reader
# that has gone), and nothing left in its temporary folder either way, also
# after SIGKILL; and a debugger started on it reaches the benchmarks.
#   bench_status_test.sh <bench>
set -uo pipefail
bench=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
# A sanitizers' build reports a SIGSEGV itself and ends with 1: the status
# checked is a release build's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"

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

# The state of each process of the process group <pgid> (T: stopped), a line
# each.
group_states() { ps -e -o pgid=,state= | awk -v group="$1" '$1 == group { print $2 }'; }

# paused <what> <pid>: whether a Ctrl-Z to the group of the bench <pid> (its
# job) stops all of it, and fg (SIGCONT to the group) continues it.
paused() {
  local stopped="" going=""
  kill -TSTP -- -"$2"
  for _ in $(seq 100); do
    [ -n "$(group_states "$2")" ] && ! group_states "$2" | grep -qv T && stopped=yes && break
    sleep 0.1
  done
  kill -CONT -- -"$2"
  for _ in $(seq 100); do
    ! group_states "$2" | grep -q T && going=yes && break
    sleep 0.1
  done
  [ -n "$stopped" ] || echo "FAIL: $1: the benchmarks ran on while the bench was stopped" >&2
  [ -n "$going" ] || echo "FAIL: $1: the benchmarks stayed stopped once the bench went on" >&2
  [ -n "$stopped" ] && [ -n "$going" ]
}

# settled <folder>: whether, within ten seconds, the folder is empty and no
# process of the run in it runs (a process the bench started, or its folder's
# keeper, ends with it, not before).
settled() {
  for _ in $(seq 100); do
    [ -z "$(find "$1" -mindepth 1 2>/dev/null)" ] && ! runs_in "$1" && return 0
    sleep 0.1
  done
  return 1
}

# interrupt <what> <expected status> <signal> <group|bench> <generating|measuring> [extra...]
# Starts the disc benchmark as a job of its own (a process group in this
# shell's session, with the default handling of SIGINT), as an interactive
# shell starts a command, sends the signal to that group (a Ctrl-C, a closed
# terminal) or to the bench alone (a crash, a kill) once the run is at that
# point, and expects the bench to end soon with the status given, its
# temporary folder empty by then (after SIGKILL, soon after), and nothing of
# the run running soon after. Extras:
#   paused   the signal comes after a Ctrl-Z and fg;
#   launched a launcher starts a helper and hands it over with the bench by
#            exec: not the run's, it runs on after the bench;
#   crowded  the run's folder holds so many files that its keeper takes a
#            while to empty it: the status must wait for that.
interrupt() {
  local what=$1 expected=$2 signal=$3 to=$4 point=$5 folder status=0 pid target launcher=() helper=""
  shift 5
  local extras=" $* "
  folder=$(mktemp -d "$tmp/interrupted.XXXXXX")
  if [[ $extras == *" launched "* ]]; then
    helper=$tmp/helper
    rm -f "$helper"
    launcher=(sh -c 'sleep 300 & echo $! >"$0"; exec "$@"' "$helper")
  fi
  set -m
  env --default-signal=INT TMPDIR="$folder" "${launcher[@]}" "$bench" --benchmark_min_time=60 \
    --benchmark_filter='^BM_DiscReadGcm$' >"$tmp/log" 2>&1 &
  pid=$!
  set +m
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
  [[ $extras != *" paused "* ]] || paused "$what" "$pid" || failures=$((failures + 1))
  if [[ $extras == *" crowded "* ]]; then
    local crowd
    crowd=$(find "$folder" -mindepth 1 -maxdepth 1 -name 'qv-bench-*')/crowd
    mkdir "$crowd" && (cd "$crowd" && seq 20000 | xargs touch)
  fi
  kill -s "$signal" -- "$target"
  # Looked at often, so the folder is read as soon as the status exists.
  for _ in $(seq 3000); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $what: still running 30 s after SIG$signal" >&2
    kill -KILL -- -"$pid" 2>/dev/null
  fi
  wait "$pid" || status=$?
  local left="" unsettled="" lost=""
  [ "$signal" = KILL ] || left=$(find "$folder" -mindepth 1 2>/dev/null)
  settled "$folder" || unsettled=yes
  [ -z "$unsettled" ] || [ -n "$left" ] || left=$(find "$folder" -mindepth 1 2>/dev/null)
  if [ -n "$helper" ]; then
    local helper_pid
    helper_pid=$(cat "$helper")
    [[ "$(ps -o stat= -p "$helper_pid")" == [^Z]* ]] || lost=yes
    kill "$helper_pid" 2>/dev/null
  fi
  if [ "$status" != "$expected" ] || [ -n "$left" ] || [ -n "$unsettled" ] || [ -n "$lost" ]; then
    echo "FAIL: $what: status $status (expected $expected)${left:+, left in its temporary folder:}" \
      "${unsettled:+, not settled: a process of the run still runs or its folder is not empty}" \
      "${lost:+, the helper its launcher started was ended with it}" >&2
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
# The folder is gone before the status exists, however long emptying it takes.
interrupt "SIGTERM while a benchmark measures, its folder slow to empty" 143 TERM bench measuring crowded
# What a launcher handed over with the bench is not the run's.
interrupt "SIGTERM to the bench a launcher started with a helper" 143 TERM bench measuring launched
# A crash ends it as a crash ends any program: the shell says so.
interrupt "a crash while the disc generator runs" 139 SEGV bench generating
interrupt "a crash while a benchmark measures" 139 SEGV bench measuring
interrupt "an abort while a benchmark measures" 134 ABRT bench measuring
# Nothing runs in the bench after SIGKILL (the out-of-memory killer's too):
# its folder's keeper empties the folder, and the generator ends with it.
interrupt "SIGKILL while the disc generator runs" 137 KILL bench generating
interrupt "SIGKILL while a benchmark measures" 137 KILL bench measuring

# A reader of its output that has gone (`bench --benchmark_list_tests | head
# -1`) ends it by SIGPIPE, quietly, as it ends any program. The pipe's reader
# is closed before the bench starts, so its first write meets it gone.
mkdir "$tmp/piped"
status=$(TMPDIR="$tmp/piped" python3 -c '
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
with open(sys.argv[2], "w") as err:
    print(subprocess.run([sys.argv[1], "--benchmark_list_tests"], stdout=writer, stderr=err).returncode)
' "$bench" "$tmp/err")
left=$(find "$tmp/piped" -mindepth 1 2>/dev/null)
if [ "$status" != -13 ] || [ -s "$tmp/err" ] || [ -n "$left" ]; then
  echo "FAIL: a reader that has gone: ended by $status (expected -13, SIGPIPE), said: $(cat "$tmp/err")," \
    "left: $left" >&2
  failures=$((failures + 1))
fi

# gdb started as usual on the bench stops at a breakpoint in a benchmark; its
# kill at the end leaves nothing.
mkdir "$tmp/debugged"
TMPDIR="$tmp/debugged" timeout -k 5 300 gdb -nx -batch -ex 'break BM_AudioPathOneBlock' -ex run -ex kill \
  --args "$bench" --benchmark_filter='^BM_AudioPathOneBlock$' --benchmark_min_time=0.001 >"$tmp/log" 2>&1
if ! grep -q "^Breakpoint 1, .*BM_AudioPathOneBlock" "$tmp/log" || ! settled "$tmp/debugged"; then
  echo "FAIL: gdb: no stop at a breakpoint in a benchmark, or the run left something:" >&2
  find "$tmp/debugged" -mindepth 1 >&2
  cat "$tmp/log" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
