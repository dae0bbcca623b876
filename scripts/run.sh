#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it until its window is
# closed: on the sample game unless a disc is given
# (scripts/run.sh --disc path/to/game.iso).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target QuillonVesper psqt_game psqt_sample_disc
exec bash scripts/start.sh build/release "$@"
