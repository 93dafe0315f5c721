#!/usr/bin/env bash
# Builds the DLL in a build folder of its own and packs the archive for
# musicians: ov-kelbrin2-<version>-win32.zip in the project folder, holding
# "ov kelbrin2.dll", "ov kelbrin2.txt" (what it is, where to copy it, the
# parameters) and LICENSE.txt. The same sources give the same bytes: the DLL
# carries no link time stamp, and every archive entry has a fixed date, no
# extra attributes and a fixed order.
# Usage: scripts/release.sh [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$here}"
out=$(cd "${1:-$here}" && pwd)
build=$here/build/release-win32
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELBRIN_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" -DKELBRIN_WINDOWS_TESTS=OFF >/dev/null
# The project's version, as CMake read it from the top CMakeLists.txt.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
cmake --build "$build" --target kelbrin2_dll -j "${JOBS:-4}" >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/machine/ov kelbrin2.dll" "$stage/ov kelbrin2.dll"
# Texts with Windows line ends, for Notepad.
sed "s/@VERSION@/$version/; s/\$/\r/" "$here/release/musicians.txt" >"$stage/ov kelbrin2.txt"
sed 's/$/\r/' "$here/LICENSE" >"$stage/LICENSE.txt"
chmod 644 "$stage"/*
touch -d '2000-01-01 00:00:00 UTC' "$stage"/*

archive=$out/ov-kelbrin2-$version-win32.zip
rm -f "$archive"
(cd "$stage" && TZ=UTC zip -X -D -q "$archive" "ov kelbrin2.dll" "ov kelbrin2.txt" LICENSE.txt)
echo "$archive"
