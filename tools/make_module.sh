#!/usr/bin/env bash
# Stand-in game-code build tool set: turns a DOL into a game module.
#
#   tools/make_module.sh -Dol <main.dol> -Out <psqt_game.so> -Work <folder>
#
# There is no PowerPC recompiler here: the module is always the sample
# game's, compiled from sample/ with the DOL's id (64-bit FNV-1a) baked in.
# Protocol on standard output: "# ..." stage lines, "# Compiling N files",
# one "compiled <file>" per finished file, "# Linking". Exit status 0 only
# when the module was written to -Out.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CXX=${CXX:-g++}
PYTHON=${PYTHON:-python3}

fail() {
  echo "error: $*" >&2
  exit 1
}

usage() {
  echo "usage: make_module.sh -Dol <dol> -Out <module> -Work <folder>" >&2
  exit 2
}

dol="" out="" work=""
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 ]] || usage
  case "${1,,}" in
    -dol) dol=$2 ;;
    -out) out=$2 ;;
    -work) work=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[[ -n "$dol" && -n "$out" && -n "$work" ]] || usage

echo "# Reading DOL $dol"
[[ -f "$dol" ]] || fail "no DOL at '$dol'"
(( $(stat -c %s -- "$dol") >= 256 )) || fail "'$dol' is too short to be a DOL"
mkdir -p -- "$work" || fail "cannot create the work folder '$work'"
obj="$work/obj"
mkdir -p -- "$obj" || fail "cannot create '$obj'"
dol_id=$("$PYTHON" "$root/tools/dol_id.py" "$dol" "$work/dol_id.cpp") || fail "cannot compute the DOL id"
echo "# DOL id $dol_id"

# Every source of the sample game (the DOL maker is a host tool, not game code).
sources=()
for src in "$root"/sample/*.cpp; do
  [[ "$(basename "$src")" == make_dol.cpp ]] || sources+=("$src")
done
sources+=("$root/src/runtime/module_rt.cpp" "$work/dol_id.cpp")
flags=(-std=c++20 -O2 -fPIC -fvisibility=hidden -Wall -I"$root" -I"$root/src" -I"$root/sample")

echo "# Compiling ${#sources[@]} files"
pids=() objects=()
for src in "${sources[@]}"; do
  o="$obj/$(basename "${src%.cpp}").o"
  objects+=("$o")
  "$CXX" "${flags[@]}" -c "$src" -o "$o" &
  pids+=($!)
done
failed=0
for i in "${!sources[@]}"; do
  if wait "${pids[$i]}"; then
    echo "compiled $(basename "${sources[$i]}")"
  else
    echo "error: compiling $(basename "${sources[$i]}") failed" >&2
    failed=1
  fi
done
(( failed == 0 )) || fail "compilation failed"

echo "# Linking"
mkdir -p -- "$(dirname -- "$out")" || fail "cannot create the folder of '$out'"
tmp="$out.tmp-$$"
"$CXX" -shared -Wl,--no-undefined -o "$tmp" "${objects[@]}" || { rm -f -- "$tmp"; fail "linking failed"; }
# -T: an -Out that names a folder fails instead of receiving the module inside.
mv -fT -- "$tmp" "$out" || { rm -f -- "$tmp"; fail "cannot write '$out'"; }
echo "# Done: $out"
