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

# Functions that have no place on the audio path, by name (module-less).
forbidden='^(Rtl(Allocate|ReAllocate|Free|Size|Create|Destroy|Lock|Unlock|Walk|Compact|Validate)Heap|Heap[A-Za-z]*|Global[A-Za-z]*|Local(Alloc|ReAlloc|Free|Lock|Unlock|Size|Flags|Handle)|Virtual[A-Za-z]*|malloc|calloc|realloc|free|_msize|_expand|_aligned_[a-z_]*|_?strdup|[?][?][23_]@.*'\
'|(Rtl)?(Enter|Leave|TryEnter|Initialize|InitializeEx|Delete)CriticalSection[A-Za-z]*|Rtl[A-Za-z]*(SRW|ConditionVariable|RunOnce|WaitOnAddress|WakeAddress)[A-Za-z]*|(Acquire|Release|TryAcquire|Initialize)SRW[A-Za-z]*|(Sleep|Wake)ConditionVariable[A-Za-z]*|InitOnce[A-Za-z]*|WaitFor[A-Za-z]*|MsgWaitFor[A-Za-z]*|SignalObjectAndWait|Sleep|SleepEx|SwitchToThread|Create(Event|Mutex|Semaphore|WaitableTimer)[A-Za-z]*|Open(Event|Mutex|Semaphore)[A-Za-z]*|(Set|Reset|Pulse)Event|Release(Mutex|Semaphore)|_lock|_unlock|_lock_file|_unlock_file'\
'|CreateThread|CreateRemoteThread[A-Za-z]*|_beginthread(ex)?|_endthread(ex)?|ExitThread|TerminateThread|SuspendThread|ResumeThread|Tls(Alloc|Free|GetValue|SetValue)|Fls(Alloc|Free|GetValue|SetValue)|QueueUserAPC|GetCurrentThread(Id)?|SetThread[A-Za-z]*|GetThread[A-Za-z]*'\
'|Create(File|Directory|Pipe|NamedPipe)[A-Za-z]*|(Read|Write)File[A-Za-z]*|CloseHandle|DuplicateHandle|DeleteFile[A-Za-z]*|FlushFileBuffers|SetFilePointer[A-Za-z]*|GetFile[A-Za-z]*|SetFile[A-Za-z]*|FindFirstFile[A-Za-z]*|FindNextFile[A-Za-z]*|GetStdHandle|WriteConsole[A-Za-z]*|ReadConsole[A-Za-z]*|OutputDebugString[A-Za-z]*|Reg[A-Z][A-Za-z]*|GetEnvironment[A-Za-z]*|getenv|_?w?fopen|_?w?fsopen|fclose|fread|fwrite|fputc|fputs|fputws|fgetc|fgets|fflush|fseek|ftell|f?printf|vf?printf|puts|putchar|_write|_read|_open|_close|_lseek'\
'|Load(Library|Module|Resource|Cursor|Icon|Image|String)[A-Za-z]*|FreeLibrary[A-Za-z]*|GetProcAddress|GetModule(Handle|FileName)[A-Za-z]*|QueryPerformance[A-Za-z]*|GetTickCount[A-Za-z]*|GetSystemTime[A-Za-z]*|GetLocalTime|timeGetTime|Nt[A-Z][A-Za-z]*|Zw[A-Z][A-Za-z]*|RaiseException|Rtl(Raise|Unwind)[A-Za-z]*|abort|exit|_exit|signal|raise|localeconv|setlocale)$'
# Every function of these modules is a window-system call.
forbidden_modules='^(user32|gdi32|win32u|comctl32|uxtheme|imm32|dwmapi|opengl32|ddraw|d3d[0-9a-z]*|dxgi)$'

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
  awk -v dll="$dll" -v exe="$exe" -v forbidden="$forbidden" -v forbidden_modules="$forbidden_modules" '
    function hex(s,   i, c, v) {
      v = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 }
      return v
    }
    BEGIN {
      split(dll, d, " "); dllBegin = hex(d[1]); dllEnd = hex(d[2])
      split(exe, e, " "); exeBegin = hex(e[1]); exeEnd = hex(e[2])
      section = ""
    }
    # Any call out of the DLL anywhere in the log (its entry point makes one
    # at load): proof that the trace sees the DLL'"'"'s imports at all.
    /:Call / { r = $0; sub(/.* ret=/, "", r); r = hex(r); if (r >= dllBegin && r < dllEnd) anyDll++ }
    # Marker calls: the section opens after the BEGIN call has returned and
    # closes at the END call, on the marker thread only.
    /Call [A-Za-z0-9_.]*OutputDebugStringA\(.*"KELBRIN-(TRACE|FORMAT)-BEGIN"/ {
      tid = substr($0, 1, index($0, ":") - 1)
      pending = ($0 ~ /TRACE-BEGIN/) ? "audio" : "format"
      seen[pending] = 1
      next
    }
    /Call [A-Za-z0-9_.]*OutputDebugStringA\(.*"KELBRIN-(TRACE|FORMAT)-END"/ {
      if (section != "") closed[section] = 1
      section = ""; depth = 0
      next
    }
    tid == "" || substr($0, 1, length(tid) + 1) != tid ":" { next }
    pending != "" && /Ret  [A-Za-z0-9_.]*OutputDebugStringA\(\)/ { section = pending; pending = ""; depth = 0; next }
    section == "" { next }
    {
      line = substr($0, length(tid) + 2)
      if (line ~ /^Ret  /) { if (depth > 0) depth--; next }
      if (line !~ /^Call /) next
      name = line; sub(/^Call /, "", name); sub(/\(.*/, "", name)
      module = tolower(name); sub(/\..*/, "", module)
      fn = name; sub(/^[^.]*\./, "", fn)
      ret = line; sub(/.* ret=/, "", ret); ret = hex(ret)
      if (depth == 0) {
        if (ret >= dllBegin && ret < dllEnd) origin = "dll"
        else if (ret >= exeBegin && ret < exeEnd) origin = "host"
        else origin = "other"
        top = name
      }
      depth++
      key = section SUBSEP origin SUBSEP (depth == 1 ? name : top " -> " name)
      count[key]++
      calls[section, origin]++
      if (origin != "host" && (fn ~ forbidden || module ~ forbidden_modules)) bad[section, name]++
    }
    END {
      status = 0
      if (!seen["audio"] || !closed["audio"]) { print "relay-trace: markers of the audio section not found"; status = 1 }
      printf "calls out of the DLL anywhere in the log: %d\n", anyDll
      if (anyDll == 0) { print "relay-trace: no call out of the DLL traced at all"; status = 1 }
      for (s = 1; s <= 2; s++) {
        sec = (s == 1) ? "audio" : "format"
        printf "section %s: %d calls attributed to the DLL, %d to the host program, %d other\n", sec, calls[sec, "dll"], calls[sec, "host"], calls[sec, "other"]
        for (k in count) {
          split(k, p, SUBSEP)
          if (p[1] == sec) printf "  %-5s %6d  %s\n", p[2], count[k], p[3] | "sort -k3"
        }
        close("sort -k3")
        nbad = 0
        for (k in bad) {
          split(k, p, SUBSEP)
          if (p[1] == sec) { printf "  forbidden: %s (%d)\n", p[2], bad[k]; nbad++ }
        }
        printf "section %s: %d forbidden functions called\n", sec, nbad
        if (sec == "audio" && nbad > 0) status = 1
      }
      exit status
    }
  ' "$log"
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
