#!/usr/bin/env bash
# Starts the program of a build folder until its window is closed: on the
# sample game unless a disc is given
# (scripts/start.sh build/release --disc path/to/game.iso). scripts/run.sh
# sets the machine up and builds first, then comes here.
set -euo pipefail
source "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/streams.sh"
[[ $# -ge 1 ]] || { echo "usage: scripts/start.sh <build folder> [--disc path/to/game.iso]" >&2; exit 2; }
# A CDPATH from the player's shell would make cd print the folder it found.
unset CDPATH
build=$(cd -- "$1" && pwd)
shift
# Stays in the caller's folder: a disc path may be relative to it.
# A machine without a GPU renders on Mesa's CPU Vulkan driver (lavapipe).
export PSQT_CPU_GPU="${PSQT_CPU_GPU:-1}"
disc_given=${PSQT_DISC:+yes}
for arg in "$@"; do
  case $arg in
    --disc | --disc=*) disc_given=yes ;;
  esac
done
args=("$@")
if [[ -z "$disc_given" ]]; then
  # The sample game, with the module built from its DOL.
  export PSQT_MODULE="$build/sample/psqt_game.so"
  args=(--disc "$build/sample/sample.gcm" "$@")
fi
exec "$build/bin/QuillonVesper" "${args[@]}"
