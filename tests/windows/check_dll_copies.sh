#!/usr/bin/env bash
# Fails when a test directory's copy of the DLL differs from the built one.
# Usage: check_dll_copies.sh <built dll> <copy>... (a copy may repeat)
set -u
built=$1; shift
status=0
count=0
while IFS= read -r copy; do
  count=$((count + 1))
  if ! cmp -s "$built" "$copy"; then
    echo "stale or missing copy: $copy"; status=1
  fi
done < <(printf '%s\n' "$@" | sort -u)
echo "$count copies checked against $built"
exit $status
