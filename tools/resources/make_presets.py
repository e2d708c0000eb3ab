#!/usr/bin/python3
"""Writes the 31 factory presets, resources/presets/1.preset ... 31.preset.

Each file is the plug-in's state tree as text XML (root "RORadaraDod", one
"PARAM" element per parameter), with LF line ends, two-space indentation, the
root element on the line after the XML declaration and no line end after the
closing tag.

Float values are the single-precision values the knobs produce: the knob snaps
to start + n x step, computed in double with the step as a float, and the
result is stored as a float; the text is that float written as JUCE writes a
double. Elements whose value a preset never set carry no "value" attribute, and
values that the buttons stored as integers are written as integers.

Run: /usr/bin/python3 tools/resources/make_presets.py   (well under a second)
"""

import math
import os
import struct

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT_DIR = os.path.join(ROOT, "resources", "presets")

NAMES = ["Neo Soul", "Electric Gypsy", "Bliss", "Tokyo Kissa", "Beautiful Day", "Slap Rock", "Afterglow",
         "The Message", "Solstice", "Chorus Overload", "Hard Rock Chorus", "Dark Tone", "Queen Killer", "Moonlit",
         "Warm Waves", "Azure", "Golden Hour", "Zelara", "Tidal", "Endless Summer", "Tranquility", "Dreamscape",
         "Amo Kesta Trune", "Sun Kissed", "Acoustic Oasis", "Tropical Rain", "Paradise", "Heatwave", "Clean as Folk",
         "Canyonaro Delay", "Jamz"]

# Columns of the factory table. None marks a PARAM without "value"; MISSING an
# element (or the currentFxMode attribute) that the preset does not have.
MISSING = object()
N = None
COLUMNS = ["currentFxMode", "amp gain", "is amp 1", "ir selection", "input gain", "output gain", "noise gate",
           "eq1", "eq2", "compressor", "chorus mix", "delay mix", "reverb", "is eq 1", "is pre gate",
           "gain state", "gate state", "eq state", "fx state", "p1 state", "p2 state", "p4 state"]
M = MISSING
ROWS = [
    (0, 1.7, 1, 10, 0, 10, -76.4, -0.9, 1.9, 0.78, 0.09, 0, 0.14, 0, 0, 1, 0, 0, 0, 1, 0, 0),
    (1, 2.9, 0, 0, 0.4, -0.5, -70.4, -0.8, 3.5, 0.16, N, 0, 0.16, 0, N, 0, 0, 0, 1, 0, 0, 1),
    (1, 8, 0, 12, 0.4, 0.3, -80.5, 2.2, -4.1, 0.17, 0, 0, 0.22, 0, 0, 0, 0, 0, 1, 0, 0, 1),
    (1, 7.1, 1, 16, 0.4, -1, -88.1, -3.3, 3.7, 0.77, 0.12, 0.23, 0.14, 0, 0, 1, 0, 0, 0, 1, 0, 0),
    (0, 7, 0, 0, 0, 0, -100, -0.8, 2.2, 0.2, N, 0.39, 0.32, 0, M, 0, 1, 0, 0, 1, 0, 0),
    (0, 1.6, 0, 2, 0, 4.7, -76.4, 4, -6, 0.35, 0, 0.17, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1),
    (1, 10, 0, 13, 0.4, 2.1, -70.4, 4, -5.4, 0.19, 0.39, 0.03, 0.26, 0, 0, 1, 0, 0, 0, 1, 0, 0),
    (1, 3.5, 1, 13, 0.4, 10.3, -70.4, 4, -5.4, 0.52, 0.83, 0.21, 0.37, 0, N, 0, 0, 0, 1, 0, 1, 0),
    (2, 3.8, 1, 9, 0.4, 4.8, -70.4, 0.4, 1.1, 0, N, 0.12, 0.17, 0, N, 0, 0, 0, 0, 0, 1, 0),
    (2, 4.4, 1, 17, 0, 4.9, -57.6, 3.1, 0.9, 0.34, 0.9, 0.23, 0.07, 1, 1, 1, 0, 0, 0, 0, 0, 1),
    (2, 9.6, 0, 14, 0, -2.2, -66, -1.5, 1.2, 0.34, 0.43, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1),
    (0, 10, 1, 7, 0.4, -4, -79.7, 6, -4.6, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1),
    (0, 3.5, 0, 13, 0.4, -2.2, -70.4, -0.1, 3.5, 0.52, N, 0.12, 0.17, 1, N, 0, 0, 0, 1, 0, 0, 1),
    (2, 1.8, 1, 6, 0, 2.9, -100, -2.6, 6, 0.39, 0, N, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0),
    (1, 4.1, 1, 10, 0, 6.6, -76.4, -0.9, 1.9, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0),
    (1, 8.6, 0, 6, 0.4, -1.8, -80.5, -2.7, -4.8, 0.17, 0, 0.53, 0.09, 1, 0, 0, 0, 0, 1, 0, 0, 1),
    (1, 10, 0, 6, 0.4, -3.7, -79.7, -2.9, 0.5, 0, 0, 0.34, 0.17, 1, 1, 0, 0, 0, 1, 0, 0, 1),
    (2, 7.1, 1, 5, 0.4, 1.2, -88.1, 2.6, -1.5, 0, 0.12, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1),
    (0, 5.7, 0, 13, 0, -1.7, -76.4, 1.4, -3.1, 0.34, 0, 0.31, 0.16, 0, 1, 0, 0, 0, 1, 1, 0, 0),
    (0, 1.1, 1, 0, 0, 9, -76.4, -1.6, 4.4, 0.93, 0.57, 0.19, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0),
    (1, 7.1, 1, 16, 0.4, -1, -88.1, -3.3, 3.7, 0.77, 0.12, 0.23, 0.14, 0, 0, 0, 0, 1, 0, 0, 0, 1),
    (0, 7.5, 0, 14, 0.4, 0, -64.1, 2.6, -1.5, 0, 0.42, 0.3, 0.24, 1, 1, 0, 0, 0, 1, 0, 0, 1),
    (0, 7, 0, 16, 0, -2.2, -100, -0.8, 2.2, 0.2, N, 0.73, 0.32, 1, 0, 0, 0, 0, 0, 1, 0, 0),
    (1, 9.5, 1, 7, 0, -2.6, -76.4, -1.6, 4.4, 0.93, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0),
    (2, 1.8, 1, 1, 0, 4.3, -100, 0.9, 3, 0, 0, N, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0),
    (2, 5.4, 0, 5, 0, 3, -76.4, 0.9, -0.4, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0),
    (1, 10, 1, 12, 0.4, -2, -88.1, -3.8, -1.8, 0.77, 0, 0.44, 0.38, 1, 0, 0, 0, 0, 1, 0, 0, 1),
    (1, 9.6, 0, 6, 0, -5.9, -66, -3.9, -3.8, 0.34, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0),
    (0, 3.5, 1, 13, 0.4, 2.6, -70.4, -0.1, 3.5, 0.52, N, 0, 0.17, 1, N, 0, 0, 0, 1, 0, 0, 1),
    (0, 7, 0, 0, 0, 0, -100, -0.8, 2.2, 0.2, N, 0.73, 0.32, 0, M, 0, 0, 0, 1, 1, 0, 0),
    (M, 5.7, 1, 13, 0, 2.1, -72.4, -2.2, 3.8, N, N, N, 0.26, N, M, 0, 0, 1, 0, 0, 1, 0),
]

# Knob ranges (start, step) of the float parameters.
KNOBS = {"amp gain": (1.0, 0.1), "input gain": (-20.0, 0.1), "output gain": (-24.0, 0.1),
         "noise gate": (-100.0, 0.1), "eq1": (-6.0, 0.1), "eq2": (-6.0, 0.1), "compressor": (0.0, 0.01),
         "chorus mix": (0.0, 0.01), "delay mix": (0.0, 0.01), "reverb": (0.0, 0.01)}
INTEGERS = {"ir selection"}  # an integer parameter: its float value is written as a double

# Element order of every factory file; the fixed texts are the same in all 31.
ORDER = ["amp gain", "amp smooth", "boost gain", "custom ir selection", "eq state", "gain state", "gate state",
         "input gain", "ir selection", "ir visibility", "is amp 1", "is boost", "model id", "noise gate",
         "output gain", "p1 state", "p2 state", "p3 state", "p4 state", "p5 state", "eq2", "reverb",
         "reverb state", "eq1", "back state", "chorus mix", "compressor", "delay feedback", "delay mix",
         "delay state", "delay timing", "fx state", "is eq 1", "is fx 1", "is pre gate"]
FIXED = {"amp smooth": "0", "boost gain": "1.0", "custom ir selection": "1.0", "ir visibility": "0.0",
         "is boost": "0.0", "model id": "0.0", "p3 state": "0", "p5 state": "0", "reverb state": "0",
         "back state": None, "delay feedback": None, "delay state": None, "delay timing": None, "is fx 1": None}


def as_float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def knob_value(param, value):
    start, step = KNOBS[param]
    n = round((value - start) / step)
    return as_float32(start + as_float32(step) * n)


def reduce_float_string(text):
    """Drops trailing zeros of the fraction (keeping one) and the exponent's
    sign and leading zeros, as JUCE does when it writes a double."""
    mantissa, _, exponent = text.partition("e")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0")
        if mantissa.endswith("."):
            mantissa += "0"
    if not exponent:
        return mantissa
    sign = "-" if exponent.startswith("-") else ""
    digits = exponent.lstrip("+-").lstrip("0")
    return mantissa + ("e" + sign + digits if digits else "")


def serialise_double(x):
    """A double as JUCE's XML and var code write it."""
    a = abs(x)
    if a >= 1.0e6 or a <= 1.0e-5:
        return reduce_float_string("%.15e" % x)
    if float(int(x)) == x:
        return "%.1f" % x
    if a < 1.0:
        places = 16 if a >= 1e-1 else 17 if a >= 1e-2 else 18 if a >= 1e-3 else 19 if a >= 1e-4 else 20
    else:
        places = 15 if a < 1e1 else 14 if a < 1e2 else 13 if a < 1e3 else 12 if a < 1e4 else 11 if a < 1e5 else 10
    return reduce_float_string("%.*f" % (places, x))


def value_text(param, value):
    if value is None:
        return None
    if param in KNOBS:
        return serialise_double(knob_value(param, value))
    if param in INTEGERS:
        return serialise_double(float(value))
    return str(int(value))  # buttons store their state as an integer


def preset_text(row):
    cells = dict(zip(COLUMNS, row))
    root = '<RORadaraDod version="1.0.0" lastTouchedDropdown="1"'
    if cells["currentFxMode"] is not MISSING:
        root += ' currentFxMode="%d"' % cells["currentFxMode"]
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', root + ">"]
    for param in ORDER:
        if param in FIXED:
            text = FIXED[param]
        else:
            if cells[param] is MISSING:
                continue
            text = value_text(param, cells[param])
        if text is None:
            lines.append('  <PARAM id="%s"/>' % param)
        else:
            lines.append('  <PARAM id="%s" value="%s"/>' % (param, text))
    lines.append("</RORadaraDod>")
    return "\n".join(lines)


def main():
    assert len(ROWS) == len(NAMES) == 31 and all(len(r) == len(COLUMNS) for r in ROWS)
    os.makedirs(OUT_DIR, exist_ok=True)
    sizes = []
    for n, row in enumerate(ROWS, start=1):
        data = preset_text(row).encode("utf-8")
        with open(os.path.join(OUT_DIR, "%d.preset" % n), "wb") as f:
            f.write(data)
        sizes.append(len(data))
    print("31 presets, %d to %d bytes; 1.preset %d bytes" % (min(sizes), max(sizes), sizes[0]))


if __name__ == "__main__":
    main()
