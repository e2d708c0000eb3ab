#!/usr/bin/env bash
# Makes the README's pictures in docs/images/: the window at its three scales rendered
# by the GUI tests in their own process, and photographed from the built standalone
# program (with its settings dialog). Run after a build: scripts/screenshots.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="$here/docs/images"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The pictures show paths in the home folder (a cabinet in ~/Cabinets): a home as a user's
# looks, made for the run where the script may, else one in the temporary folder.
home="/home/guitarist"
made_home=""
if [ ! -e "$home" ] && mkdir -p "$home" 2>/dev/null; then
  made_home="$home"
else
  home="$tmp/home"
  mkdir -p "$home"
fi
trap 'rm -rf "$tmp"; [ -n "$made_home" ] && rm -rf "$made_home"' EXIT
HOME="$home" ZEL_PRESET_FOLDER="$tmp/presets" ZEL_SCREENSHOT_DIR="$tmp" \
  xvfb-run -a "$build/tests/gui_tests" --gtest_filter='EditorScreenshot.*:PanelScreenshot.*:PanelScreenshotWithPresets.*'
/usr/bin/python3 "$here/tools/gui/small_png.py" "$tmp"/editor-*.png "$tmp"/panel-*.png "$out"
# The clip lamp is a few red pixels, which a 256-colour palette loses: kept in full colour.
cp "$tmp/meter-clip.png" "$out/meter-clip.png"
# The large knob's top edge at scale 1.0, four times enlarged: the whole round bezel.
/usr/bin/python3 -c 'import sys; from PIL import Image
Image.open(sys.argv[1]).crop((370, 280, 610, 340)).resize((960, 240), Image.NEAREST).save(sys.argv[2], optimize=True)' \
  "$tmp/editor-100.png" "$out/knob-top-edge.png"
xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 "$here/tools/gui/standalone_screenshots.py" \
  "$build/ZelTrune_artefacts/Release/Standalone/Zel Trune" "$out"
ls -l "$out"
