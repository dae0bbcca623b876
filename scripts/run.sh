#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it until its window is
# closed: on the sample game unless a disc is given
# (scripts/run.sh --disc path/to/game.iso).
#
# QV_RUN_BUILT=<build folder> starts the program built there as it is, with
# no set-up and no build (the tests run this script's other lines that way).
set -euo pipefail
# The repository of this script, also when it is started through a link
# (no cd: a CDPATH from the player's shell would make it print the folder).
script=$(readlink -f -- "${BASH_SOURCE[0]}")
repo=$(dirname -- "$(dirname -- "$script")")
source "$repo/scripts/streams.sh"
if [[ -n "${QV_RUN_BUILT:-}" ]]; then
  build=$QV_RUN_BUILT
else
  # Builds in a subshell: the program starts in the caller's folder, where a
  # relative disc path points.
  (
    # The set-up and the build go on when the reader of their output ends
    # (`run.sh 2>&1 | head`): what they say is lost, the game still comes.
    trap '' PIPE
    cd -- "$repo"
    bash scripts/setup.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
    # Ninja itself: cmake --build starts it with SIGPIPE's default again.
    ninja -C build/release -j "$(nproc)" QuillonVesper psqt_game psqt_sample_disc
  )
  build=$repo/build/release
fi
exec bash "$repo/scripts/start.sh" "$build" "$@"
