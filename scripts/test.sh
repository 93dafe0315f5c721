#!/usr/bin/env bash
# Runs every test: the native build (unit tests, tools), the native tests
# again under address and undefined-behaviour sanitizers, the Windows build
# with its tests under Wine on a virtual X display, and the reliability
# suite (scripts/reliability.sh); prints the totals and fails if any failed.
# JOBS sets the parallelism of the builds and the native tests here
# (default: every processor; the reliability suite chooses its own).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh test
jobs=${JOBS:-$(nproc)}

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKELBRIN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

configure build/native
configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELBRIN_SANITIZE=ON
# The Windows build compares the DLL with the reference the native build wrote.
configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DKELBRIN_WINDOWS_TESTS=ON \
  -DKELBRIN_NATIVE_BUILD="$here/build/native"

status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one ctest invocation and adds its counts to the totals.
suite() {
  local rc=0
  "$@" 2>&1 | tee "$log" || rc=1  # pipefail: the status is ctest's
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local bad total
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif [ $rc -ne 0 ]; then
    failed=$((failed + 1))
  fi
  [ $rc -eq 0 ] || status=1
}

suite ctest --test-dir build/native --output-on-failure -j "$jobs"
suite env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
# One display for all window tests, ended when they are done. Every test
# passes at its first run or fails.
suite xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --test-dir build/win32 --output-on-failure -j 4
# Further checks of the reliability suite (fuzzing, thread and real-time
# sanitizers), each in its own build; counted as one test.
if bash scripts/reliability.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
WINEPREFIX="$here/build/wineprefix" wineserver -k 2>/dev/null || true
echo "all: $passed passed, $failed failed"
exit $status
