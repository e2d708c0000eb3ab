#!/bin/sh
# Installs what the reference renders need (guitarix's LV2 plug-ins, lilv) and builds the small
# LV2 host into work/. Only the model tools need this; the plug-in build and CI do not.
set -eu
cd "$(dirname "$0")"
if ! command -v pkg-config >/dev/null || ! pkg-config --exists lilv-0 || [ ! -d /usr/lib/lv2/gx_amp.lv2 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
        guitarix-lv2 liblilv-dev lv2-dev pkg-config gcc python3-numpy python3-scipy python3-torch
fi
mkdir -p work
cc -O2 -Wall -o work/lv2host lv2host.c $(pkg-config --cflags --libs lilv-0)
echo "built $(pwd)/work/lv2host"
