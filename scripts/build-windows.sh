#!/usr/bin/env bash
# Cross-builds the Windows x64 VST3 and standalone program with MinGW-w64 and
# tests them under Wine on a virtual display.
#
# Usage: scripts/build-windows.sh [build-dir] [linux-build-dir]
#   build-dir        the Windows build folder (default: build-windows); it also
#                    caches the cross-built libpng and libjpeg and the Wine prefix
#   linux-build-dir  the Linux Release tree whose host test renders the reference
#                    phrase (default: build; its host_tests must be built)
#
# Environment:
#   ZEL_JOBS               parallel jobs (default: all cores)
#   ZEL_WINDOWS=skip       skip this stage on purpose (says so loudly)
#   ZEL_WINDOWS_SCREENSHOT a .png path: also capture the standalone window there
#
# When the cross tools are missing and cannot be installed, the stage stops
# with an error on CI (CI=true) and is skipped with a warning elsewhere.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(mkdir -p "${1:-$here/build-windows}" && cd "${1:-$here/build-windows}" && pwd)"
linux_build="${2:-$here/build}"
jobs="${ZEL_JOBS:-$(nproc)}"
mingw=x86_64-w64-mingw32
wine=/usr/lib/wine/wine64

fail() { echo "build-windows: ERROR: $*" >&2; exit 1; }
note() { echo "build-windows: $*"; }

if [ "${ZEL_WINDOWS:-}" = skip ]; then
  echo "build-windows: SKIPPED on request (ZEL_WINDOWS=skip): no Windows build was made or tested" >&2
  exit 0
fi

#------------------------------------------------------------------------------
# Tools
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          libz-mingw-w64-dev wine64 xvfb xauth x11-utils x11-apps dpkg-dev python3-pil)
if ! "$here/scripts/install-deps.sh" "${packages[@]}"; then
  if [ "${CI:-}" = true ]; then
    fail "could not install ${packages[*]}; the Windows stage cannot run (set ZEL_WINDOWS=skip to skip it on purpose)"
  fi
  echo "build-windows: WARNING: could not install ${packages[*]}; the Windows stage is SKIPPED" >&2
  exit 0
fi
command -v $mingw-g++-posix >/dev/null || fail "$mingw-g++-posix not found after installing"
[ -x "$wine" ] || fail "$wine not found after installing"

#------------------------------------------------------------------------------
# libpng and libjpeg: Debian's sources, cross-built once into $build/deps.
deps="$build/deps"
prefix="$deps/prefix"

# Fetches the newest source version of a Debian source package that the
# archive still serves (a security update may be listed before it is mirrored).
fetch_source() {
  local package=$1 version
  if ! apt-cache showsrc "$package" >/dev/null 2>&1 || [ -z "$(apt-cache showsrc "$package" 2>/dev/null)" ]; then
    # The source lists come from deb-src entries for the same archive as the binaries.
    local list=/etc/apt/sources.list.d/zel-deb-src.sources
    local SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee $list >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee ${list%.sources}.list >/dev/null
    fi
    $SUDO apt-get update -qq
  fi
  for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    if (cd "$deps/src" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      echo "$version"
      return 0
    fi
  done
  fail "no source version of $package could be fetched"
}

cross_cmake() { # <source> <build> <target> [options...]: builds one library target
  local src=$1 out=$2 target=$3
  shift 3
  cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/WindowsToolchain.cmake" -DCMAKE_INSTALL_PREFIX="$out/unused" "$@" >/dev/null
  cmake --build "$out" --parallel "$jobs" --target "$target" >/dev/null
}

# Bump when the recipe below changes, so cached builds are redone.
recipe="recipe 3"
if ! grep -qs "$recipe" "$deps/done"; then
  note "cross-building libpng and libjpeg from Debian's sources (once)"
  rm -rf "$deps"
  mkdir -p "$deps/src"
  png_version=$(fetch_source libpng1.6)
  jpeg_version=$(fetch_source libjpeg-turbo)
  png_src=$(ls -d "$deps"/src/libpng1.6-*/)
  jpeg_src=$(ls -d "$deps"/src/libjpeg-turbo-*/)
  cross_cmake "$png_src" "$deps/build-png" png_static -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_INCLUDE_DIR=/usr/$mingw/include -DZLIB_LIBRARY=/usr/$mingw/lib/libz.a
  cross_cmake "$jpeg_src" "$deps/build-jpeg" jpeg-static -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$png_src"/png.h "$png_src"/pngconf.h "$deps/build-png/pnglibconf.h" "$prefix/include/"
  cp "$deps/build-png/libpng16.a" "$prefix/lib/libpng.a"
  # JUCE reads JPEG through the library's internal declarations too (jpegint.h).
  cp "$jpeg_src"/jpeglib.h "$jpeg_src"/jerror.h "$jpeg_src"/jmorecfg.h "$jpeg_src"/jpegint.h \
    "$deps/build-jpeg/jconfig.h" "$prefix/include/"
  cp "$deps/build-jpeg/libjpeg.a" "$prefix/lib/libjpeg.a"
  # JUCE includes jpeglib.h inside a namespace of its own after windows.h, whose
  # rpcndr.h has declared `boolean` globally already; the library's guard would
  # then leave that namespace without it. The type is the same unsigned char either
  # way, and C++ allows the repeated typedef, so the guard goes.
  sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* always: see scripts/build-windows.sh */|' "$prefix/include/jconfig.h"
  rm -rf "$deps/src" "$deps/build-png" "$deps/build-jpeg"
  echo "libpng1.6 $png_version, libjpeg-turbo $jpeg_version ($recipe)" > "$deps/done"
fi
note "image libraries: $(cat "$deps/done")"

#------------------------------------------------------------------------------
# The plug-in, the program and the host test, from the same CMake files as Linux.
tree="$build/tree"
ZEL_BUILD_TARGETS="ZelTrune_VST3 ZelTrune_Standalone host_tests" ZEL_JOBS=$jobs "$here/scripts/build.sh" "$tree" \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/WindowsToolchain.cmake" -DZEL_WINDOWS_DEPS="$prefix" \
  -DZEL_BUILD_BENCH=OFF -DZEL_BUILD_TESTS=ON

artefacts="$tree/ZelTrune_artefacts/Release"
vst3="$artefacts/VST3/Zel Trune.vst3"
module="$vst3/Contents/x86_64-win/Zel Trune.vst3"
exe="$artefacts/Standalone/Zel Trune.exe"
host_exe="$tree/tests/host/host_tests_artefacts/Release/host_tests.exe"
[ -f "$module" ] || fail "the VST3 bundle lacks Contents/x86_64-win/Zel Trune.vst3"
[ -f "$exe" ] || fail "Zel Trune.exe was not built"
[ -f "$host_exe" ] || fail "host_tests.exe was not built"

#------------------------------------------------------------------------------
# What the binaries need: Windows' own DLLs only, no MinGW runtime beside them;
# both kernel variants (baseline and AVX2/FMA) inside.
for binary in "$module" "$exe"; do
  dlls=$($mingw-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|comdlg32.dll|comctl32.dll|\
      imm32.dll|shlwapi.dll|rpcrt4.dll|winmm.dll|version.dll|wininet.dll|ws2_32.dll|wsock32.dll|msvcrt.dll|\
      opengl32.dll|dxgi.dll|d2d1.dll|dwrite.dll|uuid.dll|setupapi.dll|crypt32.dll|bcrypt.dll|dwmapi.dll|\
      api-ms-win-*.dll) ;;
      *) fail "$(basename "$binary") needs $dll, which Windows does not ship (the runtime must be linked in)" ;;
    esac
  done
  note "$(basename "$binary") imports only system DLLs: $(echo $dlls)"
done
fma=$($mingw-objdump -d --no-show-raw-insn "$module" | grep -c 'vfmadd' || true)
[ "$fma" -gt 0 ] || fail "the plug-in holds no AVX2/FMA kernel code"
note "the plug-in holds $fma FMA instructions (AVX2 kernels) beside the baseline ones"

#------------------------------------------------------------------------------
# Under Wine on a virtual display: the host test against the Linux reference render.
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts
# The Linux host test writes the reference; it is rendered again here so that it
# always comes from the same sources as the Windows build.
reference="$linux_build/renders/first-preset-phrase.wav"
linux_host="$linux_build/tests/host/host_tests_artefacts/Release/host_tests"
[ -x "$linux_host" ] || fail "no Linux host test at $linux_host: build the Linux tree first (scripts/build.sh build)"
note "rendering the Linux reference"
mkdir -p "$linux_build/test-home"
HOME="$linux_build/test-home" ZEL_PRESET_FOLDER="$linux_build/test-home/presets" ZEL_RENDER_OUT="$reference" \
  xvfb-run -a "$linux_host" --gtest_filter='*RendersThePhraseAsTheReferenceBuildDoes' >/dev/null \
  || fail "the Linux reference render failed"
[ -f "$reference" ] || fail "the Linux host test wrote no render to $reference"

windows_path() { echo "Z:$1" | tr / '\\'; }

# Everything Wine runs here shares one virtual display and one wineserver.
run_under_display() {
  xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

# The editor in a hosted window (HostedEditor.*) has not been tried under Wine yet: left out here.
note "host test under Wine"
test_home="$build/test-home"
rm -rf "$test_home"
mkdir -p "$test_home"
if ! run_under_display env ZEL_PRESET_FOLDER="$(windows_path "$test_home/presets")" \
    ZEL_REFERENCE_RENDER="$(windows_path "$reference")" \
    timeout 600 "$wine" "$host_exe" --gtest_color=no --gtest_filter='-HostedEditor.*'; then
  fail "the host test failed under Wine"
fi

#------------------------------------------------------------------------------
# The standalone program starts under Wine and opens its window; with
# ZEL_WINDOWS_SCREENSHOT set, the window is captured as a PNG there.
note "standalone program under Wine"
shot="${ZEL_WINDOWS_SCREENSHOT:-}"
[ -z "$shot" ] || shot="$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")"
run_under_display bash -c '
  wine=$1 exe=$2 shot=$3
  "$wine" "$exe" >/dev/null 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 90); do
    window=$(xwininfo -root -tree 2>/dev/null | grep -m1 "\"Zel Trune\"" | awk "{print \$1}")
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || { echo "build-windows: the program exited before it opened a window" >&2; exit 1; }
    sleep 1
  done
  [ -n "$window" ] || { echo "build-windows: no \"Zel Trune\" window after 90 s" >&2; kill $pid; exit 1; }
  sleep 8 # let it paint; the first window found may be a short-lived one
  kill -0 $pid 2>/dev/null || { echo "build-windows: the program exited after opening its window" >&2; exit 1; }
  xwininfo -root -tree 2>/dev/null | grep -q "\"Zel Trune\"" \
    || { echo "build-windows: the \"Zel Trune\" window closed again" >&2; kill $pid; exit 1; }
  status=0
  if [ -n "$shot" ]; then
    xwd -silent -root > "$shot.xwd" && /usr/bin/python3 - "$shot.xwd" "$shot" <<"PY" || status=1
import struct, sys
from PIL import Image
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header_size, depth, width, height, bpp, line = h[0], h[3], h[4], h[5], h[11], h[12]
byte_order, ncolors = h[7], h[19]
if bpp not in (24, 32) or depth not in (24, 32):
    sys.exit("unexpected window depth %d / %d bits per pixel" % (depth, bpp))
pixels = data[header_size + 12 * ncolors:]
if bpp == 32:
    raw = "BGRX" if byte_order == 0 else "XRGB"
else:
    raw = "BGR" if byte_order == 0 else "RGB"
Image.frombuffer("RGB", (width, height), pixels, "raw", raw, line, 1).save(sys.argv[2])
PY
    rm -f "$shot.xwd"
  fi
  kill $pid
  wait $pid 2>/dev/null
  exit $status
' _ "$wine" "$exe" "$shot" || fail "the standalone program did not start cleanly under Wine"
[ -z "$shot" ] || note "window captured in $shot"
"$(dirname "$wine")/wineserver" -w
note "Windows build and tests passed"
