#!/usr/bin/env bash
# A parallel rebuild after only the DLL changed must succeed and leave every
# folder's copy equal to the new DLL. Runs in a build tree of its own, so
# that the tests running beside it keep the DLL they loaded: the tree is
# configured like the calling one, built once, and then the DLL is relinked
# (one of its objects touched) and copied at -j 8, a few times over.
# Before that it checks the rule behind it: every copy of the DLL is written
# by exactly one build step, which the build tool knows as its output.
#
# Usage: check_parallel_rebuild.sh <cmake> <source dir> <toolchain file>
#          <native build dir> <calling build dir> <scratch build dir> <the calling tree's DLL>
set -euo pipefail
cmake=$1 src=$2 toolchain=$3 native=$4 caller=$5 tree=$6 caller_dll=$7
fail() { echo "FAIL: $*"; exit 1; }
[ "${caller_dll#"$caller"/}" != "$caller_dll" ] || fail "$caller_dll is not inside $caller"
dll="$tree/${caller_dll#"$caller"/}"
dll_name=$(basename "$dll")

"$cmake" -S "$src" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DKELBRIN_NATIVE_BUILD="$native" >"$tree.configure.log" 2>&1 ||
  { cat "$tree.configure.log"; fail "configuring $tree"; }
build() {
  "$cmake" --build "$tree" -j 8 --target kelbrin_dll_copies >"$tree.build.log" 2>&1 ||
    { cat "$tree.build.log"; fail "$1"; }
}
build "the first build of the DLL and its copies"

# Where each command that copies the DLL writes (the command's words as the
# shell would split them, by xargs: nothing in them is run).
copies=()
while IFS= read -r line; do
  mapfile -t words < <(printf '%s\n' "${line##*&& }" | xargs printf '%s\n')
  n=${#words[@]}
  for ((i = 0; i + 3 < n; i++)); do
    [ "${words[i]}" = -E ] && [[ ${words[i + 1]} == copy* ]] || continue
    [ "$(basename "${words[i + 2]}")" = "$dll_name" ] || continue
    dest=${words[n - 1]}
    if [ -d "$dest" ] || [ "$(basename "$dest")" != "$dll_name" ]; then dest="$dest/$dll_name"; fi
    copies+=("$dest")
  done
done < <(ninja -C "$tree" -t commands kelbrin_dll_copies | grep -F -- "-E copy")
[ ${#copies[@]} -gt 0 ] || fail "no command copies $dll_name"
unique=$(printf '%s\n' "${copies[@]}" | sort -u | wc -l)
[ "$unique" -eq ${#copies[@]} ] ||
  fail "$((${#copies[@]} - unique)) more copy commands than folders:" \
    "$(printf '\n  %s' "${copies[@]}")"
for c in "${copies[@]}"; do
  ninja -C "$tree" -t query "$c" >/dev/null 2>&1 || fail "no build step declares $c as its output"
done

object=$(find "$(dirname "$dll")" -path '*kelbrin2_dll.dir*' -name '*.obj' | head -n 1)
[ -n "$object" ] || fail "no object of the DLL under $(dirname "$dll")"
for round in 1 2 3; do
  touch "$object"
  build "the parallel rebuild, round $round"
  [ "$dll" -nt "$object" ] || fail "round $round: the DLL was not relinked"
  for c in "${copies[@]}"; do
    [ "$c" -nt "$object" ] || fail "round $round: $c was not copied again"
    cmp -s "$dll" "$c" || fail "round $round: $c differs from the DLL"
  done
done
echo "${#copies[@]} copies, one per folder, each current after 3 parallel rebuilds"
