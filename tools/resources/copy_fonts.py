#!/usr/bin/python3
"""Copies the free fonts that stand in for Arial and Impact, with their licence
texts, from Debian's font packages into resources/fonts/.

  Liberation Sans (fonts-liberation2): metric-compatible with Arial, regular and bold
  Bebas Neue (fonts-bebas-neue): a bold condensed display face in place of Impact

Both are under the SIL Open Font License 1.1; the Debian copyright files hold
the licence texts. The fonts are embedded in their own table (EmbeddedFonts),
not in the table of the other resources.

Run: /usr/bin/python3 tools/resources/copy_fonts.py   (well under a second)
"""

import os
import shutil
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT_DIR = os.path.join(ROOT, "resources", "fonts")

FILES = [
    ("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", "LiberationSans-Regular.ttf"),
    ("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", "LiberationSans-Bold.ttf"),
    ("/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf", "BebasNeue-Regular.otf"),
    ("/usr/share/doc/fonts-liberation2/copyright", "LICENSE-LiberationSans.txt"),
    ("/usr/share/doc/fonts-bebas-neue/copyright", "LICENSE-BebasNeue.txt"),
]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for source, name in FILES:
        if not os.path.isfile(source):
            sys.exit("missing %s: apt-get install fonts-liberation2 fonts-bebas-neue" % source)
        shutil.copyfile(source, os.path.join(OUT_DIR, name))
        print(name)


if __name__ == "__main__":
    main()
