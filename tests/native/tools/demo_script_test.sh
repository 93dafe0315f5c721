#!/usr/bin/env bash
# scripts/demo.sh in build trees of its own: it must build the DLL as well as
# the renderer, render the demo, and name both at the end.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/stdout.txt"
BUILD_DIR="$work/build" JOBS=${JOBS:-2} bash "$source/scripts/demo.sh" "$work/demo" >"$out" 2>"$work/stderr.txt" || {
  cat "$work/stderr.txt" >&2
  exit 1
}
dll="$work/build/win32/machine/ov kelbrin2.dll"
fail() { echo "demo_script_test: $*" >&2; cat "$out" >&2; exit 1; }
[ -f "$dll" ] || fail "no DLL at $dll"
[ "$(head -c 2 "$dll")" = MZ ] || fail "the DLL is not a Windows executable"
grep -qF "demo: the machine for the host: $dll" "$out" || fail "the DLL's path is not printed"
grep -qF "demo: the demo's files are in $work/demo" "$out" || fail "the demo's folder is not printed"
for f in input.wav attack-boost.wav attack-boost-report.png sustain-cut.wav sustain-cut-analyzer.png; do
  [ -s "$work/demo/$f" ] || fail "no $f"
  grep -qF "$f" "$out" || fail "$f is not listed"
done
# The setup it runs is the build profile only.
grep -q 'setup.sh" build' "$source/scripts/demo.sh" || fail "demo.sh does not use the build profile"
echo "demo_script_test: passed"
