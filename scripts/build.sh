#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh <build-dir> [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
shift || true
jobs="${ZEL_JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths below the checkout's parent are hashed relative to the build folder, so
  # sibling checkouts share one cache.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
# ZEL_BUILD_TARGETS limits the build to some targets (space-separated).
cmake --build "$build" --parallel "$jobs" ${ZEL_BUILD_TARGETS:+--target $ZEL_BUILD_TARGETS}
