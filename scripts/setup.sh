#!/usr/bin/env bash
# Installs build and test dependencies from Debian packages (run as root on a
# fresh machine; safe to run again).
#
#   bash scripts/setup.sh build   what the builds need: the native tree
#                                 (renderer, tests, benchmarks, LV2 bundle)
#                                 and the MinGW cross compiler for the DLL
#   bash scripts/setup.sh [test]  all of that, and what the tests run on:
#                                 Wine and a virtual display for the DLL's
#                                 tests, clang for the sanitizer builds, the
#                                 LV2 hosts and validators, JACK, the peers
#                                 that the benchmark times; then makes the
#                                 Wine prefix that the Windows tests use
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
profile=${1:-test}

build_packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsndfile1-dev libpng-dev libcli11-dev libcairo2-dev libx11-dev fonts-dejavu-core
  lv2-dev liblilv-dev
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  zip
)
test_packages=(
  wine wine32:i386 xvfb xauth x11-utils
  clang-22 libclang-rt-22-dev
  lilv-utils jalv sordi jackd2 calf-plugins mda-lv2 flac
  swh-lv2 x42-plugins lsp-plugins-lv2 sox libsox-fmt-all hydrogen-drumkits
  x11-apps imagemagick
)

case $profile in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "setup: unknown profile '$profile' (build or test)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ "$profile" = test ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$profile" = test ]; then
  # A private Wine prefix under the build directory, made once.
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win32
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$build"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  echo "setup: dependencies installed; Wine prefix at $WINEPREFIX"
else
  echo "setup: build dependencies installed"
fi
