#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it until its window is
# closed: on the sample game unless a disc is given
# (scripts/run.sh --disc path/to/game.iso).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
# Builds in a subshell: the program starts in the caller's folder, where a
# relative disc path points.
(
  cd "$repo"
  bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
  cmake --build build/release -j "$(nproc)" --target QuillonVesper psqt_game psqt_sample_disc
)
exec bash "$repo/scripts/start.sh" "$repo/build/release" "$@"
