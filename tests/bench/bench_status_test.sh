#!/usr/bin/env bash
# The bench's exit status and its temporary files: 1 when no benchmark ran or
# one reported an error instead of figures, 0 when all gave figures, and
# nothing left in its temporary folder either way.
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
exit $((failures > 0))
