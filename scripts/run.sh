#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the standalone program
# (under a virtual display when there is none).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build" -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
app="$here/build/ZelTrune_artefacts/Release/Standalone/Zel Trune"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$app" "$@"
fi
exec "$app" "$@"
