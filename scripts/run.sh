#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it until its window is
# closed: on the sample game unless a disc is given
# (scripts/run.sh --disc path/to/game.iso).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target QuillonVesper psqt_game psqt_sample_disc
# A machine without a GPU renders on Mesa's CPU Vulkan driver (lavapipe).
export PSQT_CPU_GPU="${PSQT_CPU_GPU:-1}"
args=("$@")
if [[ -z "${PSQT_DISC:-}" && " $* " != *" --disc "* ]]; then
  # The sample game, with the module built from its DOL.
  export PSQT_MODULE="$PWD/build/release/sample/psqt_game.so"
  args=(--disc "$PWD/build/release/sample/sample.gcm" "$@")
fi
exec build/release/bin/QuillonVesper "${args[@]}"
