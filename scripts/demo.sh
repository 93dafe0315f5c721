#!/usr/bin/env bash
# The main job in one command, on a fresh machine: installs what the builds
# need (the native tool chain and the MinGW cross compiler, nothing for the
# tests), builds the offline renderer and the machine's DLL, renders the
# demo (a drum-like test signal, rendered with the attack boosted and with
# the sustain cut, with the report and the analyzer's picture of each), and
# ends by printing where the DLL and the demo's files are.
#
#   bash scripts/demo.sh [DIR]      DIR defaults to build/kelbrin-demo
#
# BUILD_DIR (default build/) holds the two build trees; JOBS sets the
# build's parallelism.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
dir=${1:-$build/kelbrin-demo}
jobs=${JOBS:-$(nproc)}

bash "$here/scripts/setup.sh" build
cmake -S "$here" -B "$build/native" -G Ninja >/dev/null
cmake --build "$build/native" --target kelbrin -j "$jobs"
cmake -S "$here" -B "$build/win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
  -DKELBRIN_NATIVE_BUILD="$build/native" >/dev/null
cmake --build "$build/win32" --target kelbrin2_dll -j "$jobs"

dll="$build/win32/machine/ov kelbrin2.dll"
[ -f "$dll" ] || { echo "demo: the DLL was not built at $dll" >&2; exit 1; }
"$build/native/kelbrin" demo "$dir"
echo
echo "demo: the machine for the host: $(cd "$(dirname "$dll")" && pwd)/$(basename "$dll")"
echo "      (copy it into the host's folder of effect machines; it appears as \"ov kelbrin2\")"
echo "demo: the demo's files are in $(cd "$dir" && pwd)"
