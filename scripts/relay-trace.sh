#!/usr/bin/env bash
# Runs the relay driver (tests/windows/reliability/relay_driver.cpp) under
# WINEDEBUG=+relay and checks what the DLL calls between the markers
# "KELBRIN-TRACE-BEGIN" and "KELBRIN-TRACE-END", the section in which the
# driver runs only the audio path (ProcessMono, ProcessStereo, ApplyParameters,
# Reconfigure). Fails if the DLL calls, there, any heap, lock or wait, thread,
# file, window or system function, directly or through a function it calls.
# The math library's functions are fine. A second section, "KELBRIN-FORMAT-*"
# (value texts, not on the audio path), is only reported.
#
#   relay-trace.sh DRIVER.exe [LOG]   run and check (LOG: where the relay log goes;
#                                     removed afterwards unless KELBRIN_KEEP_RELAY_LOG
#                                     is set, an excerpt of the marked sections stays)
#   relay-trace.sh --check LOG OUT    check an existing log and the driver's stdout
#   relay-trace.sh --self-test        check the checker on a made-up log
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# The forbidden names are listed in scripts/relay-trace-forbidden.txt, the
# checker is scripts/relay-trace.awk.

# check LOG OUT: prints the report, returns 0 when the audio section is clean.
check() {
  local log=$1 out=$2
  local dll exe
  dll=$(tr -d '\r' <"$out" | awk '$1 == "dll" { print $2, $3 }')
  exe=$(tr -d '\r' <"$out" | awk '$1 == "exe" { print $2, $3 }')
  if [ -z "$dll" ] || [ -z "$exe" ]; then
    echo "relay-trace: the driver did not report its image ranges" >&2
    return 1
  fi
  awk -v dll="$dll" -v exe="$exe" -v names="$here/scripts/relay-trace-forbidden.txt" \
    -f "$here/scripts/relay-trace.awk" "$log"
}

self_test() {
  local dir
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  printf 'dll 64900000 64997000\nexe 00400000 00483000\ndone\n' >"$dir/out"
  # A clean section (a math call and a host memcpy), then one with a heap
  # call from the DLL, a lock nested inside an allowed call and a user32 call.
  cat >"$dir/clean" <<'EOF'
0024:Call KERNEL32.OutputDebugStringA(0041f0dd "KELBRIN-TRACE-BEGIN") ret=0041d06e
0024:Call ntdll.NtOpenSection(0068fa0c,00000006,0068fa18) ret=7b076f88
0024:Ret  ntdll.NtOpenSection() retval=00000000 ret=7b076f88
0024:Ret  KERNEL32.OutputDebugStringA() retval=00000000 ret=0041d06e
0024:Call msvcrt.pow(00000000,3ff00000,00000000,40000000) ret=64901234
0024:Ret  msvcrt.pow() retval=00000000 ret=64901234
0024:Call msvcrt.memcpy(0068f000,0068f100,0000000c) ret=0041d080
0024:Ret  msvcrt.memcpy() retval=0068f000 ret=0041d080
0044:Call ntdll.RtlAllocateHeap(00790000,00000000,00000010) ret=64901234
0044:Ret  ntdll.RtlAllocateHeap() retval=00791000 ret=64901234
0024:Call KERNEL32.OutputDebugStringA(0041f0f1 "KELBRIN-TRACE-END") ret=0041d358
EOF
  cp "$dir/clean" "$dir/dirty"
  sed -i -e '/KELBRIN-TRACE-END/i\
0024:Call msvcrt.malloc(00000010) ret=64905678\
0024:Call ntdll.RtlAllocateHeap(00b90000,00000000,00000010) ret=656a7d35\
0024:Ret  ntdll.RtlAllocateHeap() retval=00b91000 ret=656a7d35\
0024:Ret  msvcrt.malloc() retval=00b91000 ret=64905678\
0024:Call msvcrt.exp(00000000,3ff00000) ret=64905000\
0024:Call ntdll.RtlEnterCriticalSection(656f0000) ret=656a0000\
0024:Ret  ntdll.RtlEnterCriticalSection() retval=00000000 ret=656a0000\
0024:Ret  msvcrt.exp() retval=00000000 ret=64905000\
0024:Call user32.InvalidateRect(00010050,00000000,00000000) ret=64906000\
0024:Ret  user32.InvalidateRect() retval=00000001 ret=64906000' "$dir/dirty"
  local result=0
  if ! check "$dir/clean" "$dir/out" >"$dir/report"; then
    echo "relay-trace self-test: a clean section was rejected:"; cat "$dir/report"; result=1
  fi
  if check "$dir/dirty" "$dir/out" >"$dir/report"; then
    echo "relay-trace self-test: a section with forbidden calls passed:"; result=1
  fi
  for name in msvcrt.malloc ntdll.RtlAllocateHeap ntdll.RtlEnterCriticalSection user32.InvalidateRect; do
    grep -q "forbidden: $name " "$dir/report" || { echo "relay-trace self-test: $name not flagged"; result=1; }
  done
  grep -q "forbidden: msvcrt.exp" "$dir/report" && { echo "relay-trace self-test: exp flagged"; result=1; }
  # Without its list of names the checker would find nothing forbidden: it refuses.
  if awk -v dll="64900000 64997000" -v exe="00400000 00483000" -v names="$dir/no-such-list" \
      -f "$here/scripts/relay-trace.awk" "$dir/dirty" >/dev/null; then
    echo "relay-trace self-test: a missing list of forbidden names passed"; result=1
  fi
  [ $result -eq 0 ] && echo "relay-trace self-test: passed"
  cat "$dir/report"
  return $result
}

case "${1:-}" in
  --self-test) self_test; exit $? ;;
  --check) check "$2" "$3"; exit $? ;;
  "") echo "usage: $0 DRIVER.exe [LOG] | --check LOG OUT | --self-test" >&2; exit 2 ;;
esac

driver=$1
log=${2:-$(dirname "$driver")/relay.log}
out=${log%.log}.out
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=+relay
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win32
cd "$(dirname "$driver")"
if ! wine "$(basename "$driver")" >"$out" 2>"$log"; then
  echo "relay-trace: the driver failed:" >&2
  cat "$out" >&2
  exit 1
fi
tr -d '\r' <"$out" | grep -qx done || { echo "relay-trace: the driver did not finish" >&2; cat "$out" >&2; exit 1; }
echo "relay log: $log ($(wc -l <"$log") lines)"
status=0
check "$log" "$out" || status=1
# The whole log is large (every process of the Wine session); keep the lines
# from the first marker to the last, unless asked to keep everything.
excerpt=${log%.log}-sections.log
awk '/"KELBRIN-TRACE-BEGIN"/ { on = 1 } on { print } /"KELBRIN-FORMAT-END"/ { exit }' "$log" >"$excerpt"
echo "marked sections: $excerpt ($(wc -l <"$excerpt") lines)"
[ -n "${KELBRIN_KEEP_RELAY_LOG:-}" ] || rm -f "$log"
exit $status
