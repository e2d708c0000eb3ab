#!/usr/bin/python3
"""Rewrites PNG pictures as small 256-colour palette PNGs (the README's screenshots).

    /usr/bin/python3 tools/gui/small_png.py <picture.png>... <output folder>
"""

import os
import sys

from PIL import Image


def save_small(image, path):
    image.convert("RGB").quantize(colors=256, method=Image.Quantize.MEDIANCUT,
                                  dither=Image.Dither.NONE).save(path, optimize=True)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = sys.argv[-1]
    os.makedirs(out, exist_ok=True)
    for picture in sys.argv[1:-1]:
        save_small(Image.open(picture), os.path.join(out, os.path.basename(picture)))
