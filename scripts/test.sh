#!/usr/bin/env bash
# Runs every test: the native build (unit tests, tools), the native tests
# again under address and undefined-behaviour sanitizers, and the Windows
# build with its tests under Wine on a virtual X display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
jobs=$(nproc)

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKELBRIN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

configure build/native
configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELBRIN_SANITIZE=ON
# The Windows build compares the DLL with the reference the native build wrote.
configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DKELBRIN_NATIVE_BUILD="$here/build/native"

status=0
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" || status=1
# One display for all window tests, ended when they are done.
xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --test-dir build/win32 --output-on-failure -j 4 || status=1
# Further checks of the reliability suite (fuzzing, thread and real-time
# sanitizers), each in its own build.
if [ -f scripts/reliability.sh ]; then bash scripts/reliability.sh || status=1; fi
WINEPREFIX="$here/build/wineprefix" wineserver -k 2>/dev/null || true
exit $status
