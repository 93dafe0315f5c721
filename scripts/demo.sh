#!/usr/bin/env bash
# The main job in one command, on a fresh machine: installs the dependencies,
# builds the native tree and runs the offline renderer's demo, which writes a
# drum-like test signal, two renders of it (attack boosted, sustain cut) and
# the analyzer's picture of each.
#
#   bash scripts/demo.sh [DIR]      DIR defaults to build/kelbrin-demo
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build/kelbrin-demo}

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build/native" -G Ninja >/dev/null
cmake --build "$here/build/native" --target kelbrin
"$here/build/native/kelbrin" demo "$dir"
echo "demo: the files are in $(cd "$dir" && pwd)"
