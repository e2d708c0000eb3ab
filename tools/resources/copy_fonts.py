#!/usr/bin/python3
"""Copies the free fonts that stand in for Arial and Impact, with their licence
texts, from Debian's font packages into resources/fonts/.

  Liberation Sans (fonts-liberation2): metric-compatible with Arial, regular and bold
  Open Sans Condensed Bold (fonts-open-sans): a bold condensed face with lower case,
    in place of Impact in the editor
  Bebas Neue (fonts-bebas-neue): a condensed display face in capitals, for the
    lettering that make_images.py draws into the interface images

Liberation Sans and Bebas Neue are under the SIL Open Font License 1.1, Open Sans
under the Apache License 2.0; the Debian copyright files hold the licence texts. The fonts are embedded in their own table (EmbeddedFonts),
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
    ("/usr/share/fonts/truetype/open-sans/OpenSans-CondBold.ttf", "OpenSans-CondBold.ttf"),
    ("/usr/share/doc/fonts-liberation2/copyright", "LICENSE-LiberationSans.txt"),
    ("/usr/share/doc/fonts-bebas-neue/copyright", "LICENSE-BebasNeue.txt"),
    ("/usr/share/doc/fonts-open-sans/copyright", "LICENSE-OpenSans.txt"),
    ("/usr/share/common-licenses/Apache-2.0", "LICENSE-Apache-2.0.txt"),
]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for source, name in FILES:
        if not os.path.isfile(source):
            sys.exit("missing %s: apt-get install fonts-liberation2 fonts-bebas-neue fonts-open-sans" % source)
        shutil.copyfile(source, os.path.join(OUT_DIR, name))
        print(name)


if __name__ == "__main__":
    main()
