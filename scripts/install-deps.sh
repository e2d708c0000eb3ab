#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need, or,
# given package names, just those (other stages use it for their own tools).
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

default_packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  juce-modules-source libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  libasound2-dev libjack-jackd2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxcomposite-dev libxext-dev libfreetype-dev libfontconfig1-dev libgl-dev
  xvfb xauth x11-apps x11-utils libxtst6 openbox
  python3-numpy python3-scipy python3-torch python3-pil
  fonts-liberation2 fonts-bebas-neue fonts-open-sans
  fonts-noto-cjk fonts-noto-color-emoji fonts-symbola
)
if [ $# -gt 0 ]; then packages=("$@"); else packages=("${default_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
