#!/usr/bin/env bash
# The stand-in tool set's contract: protocol lines, the module at -Out with
# the DOL's id inside, and a non-zero exit status whenever no module is made.
#   make_module_test.sh <make_module.sh> <main.dol>
set -uo pipefail
tool=$1 dol=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 passed=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

# A good build prints the stages in order and writes the module.
"$tool" -Dol "$dol" -Out "$tmp/out/psqt_game.so" -Work "$tmp/work" >"$tmp/log" 2>&1
check "good build exits 0" test $? -eq 0
check "module written" test -s "$tmp/out/psqt_game.so"
compiling=$(sed -n 's/^# Compiling \([0-9][0-9]*\) files$/\1/p' "$tmp/log")
check "compiling line" test -n "$compiling"
check "one compiled line per file" test "$(grep -c '^compiled ' "$tmp/log")" -eq "${compiling:-0}"
check "the game sources and the runtime's module support compiled" \
  grep -qx 'compiled module_rt.cpp' "$tmp/log"
check "linking line" grep -qx '# Linking' "$tmp/log"
check "compiling comes before linking" test "$(grep -n -m1 '^# Compiling' "$tmp/log" | cut -d: -f1)" -lt \
  "$(grep -n -m1 '^# Linking' "$tmp/log" | cut -d: -f1)"
id=$(python3 -c 'import sys
h=0xcbf29ce484222325
for b in open(sys.argv[1],"rb").read(): h=((h^b)*0x100000001b3)&(2**64-1)
print("%016x"%h)' "$dol")
check "DOL id baked into the module" grep -qa "$id" "$tmp/out/psqt_game.so"

# Where only the tool's handling of its parameters and output is checked, a
# compiler that writes each output file at once stands in for the real one.
cat >"$tmp/cxx" <<'EOF'
#!/bin/sh
while [ $# -gt 0 ]; do
  if [ "$1" = -o ]; then out=$2; fi
  shift
done
echo object >"$out"
EOF
chmod +x "$tmp/cxx"

# Parameter names are case-insensitive, as PowerShell's are.
CXX="$tmp/cxx" "$tool" -dol "$dol" -out "$tmp/lower.so" -work "$tmp/work2" >/dev/null 2>&1
check "lower-case parameters accepted" test -s "$tmp/lower.so"

# Failing builds exit non-zero and leave no module behind.
CXX=false "$tool" -Dol "$dol" -Out "$tmp/broken/psqt_game.so" -Work "$tmp/work3" >"$tmp/log3" 2>&1
check "failed compile exits non-zero" test $? -ne 0
check "failed compile writes no module" test ! -e "$tmp/broken/psqt_game.so"
"$tool" -Dol "$tmp/missing.dol" -Out "$tmp/m.so" -Work "$tmp/work4" >/dev/null 2>&1
check "missing DOL exits non-zero" test $? -ne 0
"$tool" -Dol "$dol" -Out "$tmp/m.so" >/dev/null 2>&1
check "missing -Work exits non-zero" test $? -ne 0
check "no module without -Work" test ! -e "$tmp/m.so"

# An -Out that names a folder is not a module written there.
mkdir -p "$tmp/folder.so"
CXX="$tmp/cxx" "$tool" -Dol "$dol" -Out "$tmp/folder.so" -Work "$tmp/work5" >/dev/null 2>&1
check "-Out naming a folder exits non-zero" test $? -ne 0
check "nothing left inside the folder" test -z "$(ls -A "$tmp/folder.so")"

echo "$passed passed, $failures failed"
test "$failures" -eq 0
