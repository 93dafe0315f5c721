#!/usr/bin/env bash
# Checks the built DLL as a file: exactly the exports GetInfo and
# CreateMachine, by name; imports only from the allowed list, none from the
# never list; at most 45 imports and 100,000 bytes; no TLS directory.
# Usage: check_exports.sh <objdump> <dll> <allowed list> <never list>
set -u
objdump=$1
dll=$2
allowed_list=$3
never_list=$4
max_imports=45
max_bytes=100000
dump=$("$objdump" -p "$dll") || { echo "cannot read $dll"; exit 1; }
status=0

# The name table of the export directory: lines "[   n] Name".
exports=$(printf '%s\n' "$dump" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([^[:space:]]*\).*/\1/p' | sort)
expected=$(printf '%s\n' CreateMachine GetInfo)
if [ "$exports" != "$expected" ]; then
  echo "exports by name:"; printf '  %s\n' $exports
  echo "expected exactly: GetInfo CreateMachine"
  status=1
fi
# Every exported address has a name: two entries, neither forwarded.
addresses=$(printf '%s\n' "$dump" | grep -c '+base\[.*Export RVA')
others=$(printf '%s\n' "$dump" | grep -c '+base\[' )
if [ "$addresses" != 2 ] || [ "$others" != 2 ]; then
  echo "export address table: $others entries, $addresses plain"; status=1
fi
if ! printf '%s\n' "$dump" | grep -q '^Name[[:space:]]*[0-9a-f]* ov kelbrin2\.dll$'; then
  echo "the export directory does not name \"ov kelbrin2.dll\""; status=1
fi

# The import tables as "DLL function" lines, the DLL name without ".dll".
# objdump prints each table as "DLL Name: X" followed by lines of hint and
# name ("<thunk> <hint> <name>"), ending at a blank line.
imports=$(printf '%s\n' "$dump" | awk '
  /^[[:space:]]*DLL Name:/ { dll = $3; sub(/\.[dD][lL][lL]$/, "", dll); inTable = 1; next }
  inTable && /^[[:space:]]*$/ { inTable = 0; next }
  inTable && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+$/ { print dll " " $3 }')
count=$(printf '%s\n' "$imports" | grep -c .)
if [ "$count" -eq 0 ]; then echo "no import table found"; status=1; fi

allowed=$(grep -v '^#' "$allowed_list" | grep . | tr 'A-Z' 'a-z')
while read -r library name; do
  [ -n "$library" ] || continue
  key=$(printf '%s %s' "$library" "$name" | tr 'A-Z' 'a-z')
  # The DLL name compares without case, the function name exactly.
  if ! printf '%s\n' "$allowed" | grep -qxF "$key" ||
     ! grep -v '^#' "$allowed_list" | grep -qE "^[^ ]+ $name\$"; then
    echo "import not allowed: $library!$name"; status=1
  fi
  while read -r never; do
    case $never in ''|'#'*) continue ;; esac
    # shellcheck disable=SC2254  # the list's '*' is a pattern
    case $name in $never)
      echo "import on the never list: $library!$name (matches $never)"; status=1 ;;
    esac
  done <"$never_list"
done <<<"$imports"

# No TLS directory: no callbacks that a loader would have to run.
if ! printf '%s\n' "$dump" | grep -qE '^Entry 9 0+ 0+ Thread Storage Directory'; then
  echo "the DLL has a TLS directory (TLS callbacks or thread-local data)"; status=1
fi

if [ "$count" -gt "$max_imports" ]; then
  echo "$count imports, more than $max_imports"; status=1
fi
bytes=$(stat -c %s "$dll")
if [ "$bytes" -gt "$max_bytes" ]; then
  echo "$bytes bytes, more than $max_bytes"; status=1
fi

echo "exports: $(echo $exports)"
echo "$count imports, $bytes bytes:"
printf '%s\n' "$imports" | sed 's/^/  /'
exit $status
