#!/usr/bin/env bash
# Makes docs/analyzer.png: the analyzer window under Wine on a virtual X
# display, after two bars of drums through the machine.
#   bash docs/screenshot.sh [win32 build dir, default build/win32]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/win32}" && pwd)
dir="$build/tests/windows/analyzer"
cmake --build "$build" --target analyzer_screenshot >/dev/null
bmp="$dir/analyzer.bmp"
(cd "$dir" && xvfb-run -a -s "-screen 0 1600x1200x24" \
  "$here/scripts/wine-run.sh" ./analyzer_screenshot.exe analyzer.bmp)
python3 - "$bmp" "$here/docs/analyzer.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
assert bits == 24
stride = (width * 3 + 3) & ~3
rows = []
for y in range(abs(height)):
    src = height - 1 - y if height > 0 else y  # bottom-up unless negative
    line = data[offset + src * stride: offset + src * stride + width * 3]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = line[2::3], line[1::3], line[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
echo "wrote docs/analyzer.png"
