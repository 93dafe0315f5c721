#!/usr/bin/env bash
# `cmake --install` puts the bundle into lib/lv2 under the prefix, and a host
# finds both plugins there, with the installed library as their binary.
#   install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --component lv2 --prefix "$prefix" >/dev/null
bundle=$prefix/lib/lv2/kelbrin2.lv2
for f in kelbrin2.so manifest.ttl kelbrin2.ttl; do
  [ -f "$bundle/$f" ] || { echo "FAIL: $bundle/$f was not installed"; exit 1; }
done
found=$(LV2_PATH=$prefix/lib/lv2 lv2ls)
[ "$found" = "$(printf 'urn:ov-kelbrin2:mono\nurn:ov-kelbrin2:stereo')" ] ||
  { echo "FAIL: lv2ls finds: $found"; exit 1; }
for kind in stereo mono; do
  LV2_PATH=$prefix/lib/lv2 lv2info "urn:ov-kelbrin2:$kind" | grep -q "Binary: *file://$bundle/kelbrin2.so" ||
    { echo "FAIL: the $kind plugin's binary is not the installed one"; exit 1; }
done
echo "installed into $prefix/lib/lv2/kelbrin2.lv2; lv2ls finds both plugins there"
