# The checker of scripts/relay-trace.sh: reads Wine's relay log and reports
# what the DLL calls between the markers "KELBRIN-TRACE-BEGIN" and
# "KELBRIN-TRACE-END" (the audio path) and between "KELBRIN-FORMAT-BEGIN"
# and "KELBRIN-FORMAT-END" (value texts, only reported). Exits 1 when the
# audio section calls a forbidden function, directly or through a function
# it calls, or when the markers or the DLL's calls are missing from the log.
#
#   awk -v dll="BEGIN END" -v exe="BEGIN END" -v names=FILE -f relay-trace.awk LOG
# dll, exe: the images' address ranges in hex, as the driver reports them;
# names: the forbidden names (scripts/relay-trace-forbidden.txt).
function hex(s,   i, c, v) {
  v = 0; s = tolower(s)
  for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 }
  return v
}
# The forbidden names, one regular expression per line of the file
# `names`, joined into two whole-word patterns: functions, and modules.
function loadNames(file,   line, f, mods, status) {
  f = ""; mods = ""
  while ((status = (getline line < file)) > 0) {
    sub(/\r$/, "", line)
    if (line ~ /^[ \t]*(#|$)/) continue
    if (line ~ /^module /) { sub(/^module +/, "", line); mods = mods (mods == "" ? "" : "|") line }
    else f = f (f == "" ? "" : "|") line
  }
  close(file)
  if (status < 0 || f == "" || mods == "") {
    print "relay-trace: cannot read the forbidden names from " file
    namesMissing = 1
    exit 2
  }
  forbidden = "^(" f ")$"
  forbidden_modules = "^(" mods ")$"
}
BEGIN {
  loadNames(names)
  split(dll, d, " "); dllBegin = hex(d[1]); dllEnd = hex(d[2])
  split(exe, e, " "); exeBegin = hex(e[1]); exeEnd = hex(e[2])
  section = ""
}
# Any call out of the DLL anywhere in the log (its entry point makes one
# at load): proof that the trace sees the DLL's imports at all.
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
  if (namesMissing) exit 2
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
