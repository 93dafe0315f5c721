#!/usr/bin/env bash
# Checks the built DLL as a file: exactly the exports GetInfo and
# CreateMachine, by name, and imports from system DLLs only.
# Usage: check_exports.sh <objdump> <dll>
set -u
objdump=$1
dll=$2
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

# Every imported DLL must come with Windows itself.
system='^(kernel32|user32|gdi32|msvcrt|ntdll|advapi32|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
if [ -z "$imports" ]; then echo "no import table found"; status=1; fi
for name in $imports; do
  lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
  if [[ ! $lower =~ $system ]]; then
    echo "non-system import: $name"; status=1
  fi
done

echo "exports: $(echo $exports)"
echo "imports: $(echo $imports)"
exit $status
