"""Fits the level plan of the factory presets from a measured level table.

    /usr/bin/python3 level_plan.py [path/to/processor_tests]

Runs the processor test FactoryPresetLevels (a plucked guitar phrase peaking at -12 dBFS through
every factory preset, see tests/processor/FactoryPresetLevelTest.cpp) and reads the peak and the
loudness (RMS over the phrase) of each preset from its table. Then, the levers in this order:

1. The models' own output levels: per voice, the straight line export.LEVEL_CURVE over the gain
   steps (level at gain 1.0, rise per gain unit, the rise kept between 0 and 1.5 dB) that brings
   the presets of that voice closest (least squares) to one loudness, chosen so that the median
   preset peaks at -6.5 dBFS, the middle of the -12 .. -1 dBFS window.
2. Only for a preset that still lands outside the window (peak outside -11 .. -2 dBFS, or loudness
   more than 3.5 dB from the common one), its output gain, moved in 0.1 dB knob steps to the
   common loudness (or as far as its peak allows).

Model levels and output gains are pure gains after the model as far as the level goes, so the
predicted levels are the measured ones shifted; the test is then run again on the regenerated
models and presets to confirm. Prints the new curve and every output gain it would change.
"""

import os
import re
import subprocess
import sys
import tempfile

import numpy as np

import export

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools", "resources"))
import make_presets  # noqa: E402

PEAK_WINDOW = (-11.0, -2.0)  # a margin inside -12 .. -1 dBFS
LOUDNESS_HALF_SPAN = 3.5     # inside the 8 dB allowed
MEDIAN_PEAK = -6.5
RISE_LIMITS = (0.0, 1.5)


def measure(binary):
    # A fresh home and preset folder: the plug-in copies the factory presets into its preset
    # folder once, and a copy left from an earlier build would be measured instead.
    with tempfile.TemporaryDirectory(prefix="zel-levels-") as home:
        env = dict(os.environ, HOME=home, ZEL_PRESET_FOLDER=os.path.join(home, "presets"))
        r = subprocess.run(["xvfb-run", "-a", binary, "--gtest_filter=FactoryPresetLevels.*"],
                           capture_output=True, text=True, env=env)
    rows = re.findall(r"^\s*(\d+) (.+?)\s+peak\s+(-?[\d.]+) dBFS\s+loudness\s+(-?[\d.]+) dBFS$", r.stdout, re.M)
    if len(rows) != 31:
        raise RuntimeError("no level table in the test output:\n" + r.stdout[-2000:])
    return [(int(n), name, float(p), float(l)) for n, name, p, l in rows]


def preset_settings():
    col = make_presets.COLUMNS
    out = []
    for row in make_presets.ROWS:
        cells = dict(zip(col, row))
        amp = 1 if cells["is amp 1"] else 2
        gain = make_presets.knob_value("amp gain", cells["amp gain"])
        step = np.floor((gain - 1.0) * 2.0 + 1e-6) / 2.0 + 1.0  # the model the gain selects
        out.append({"amp": amp, "gain": gain, "step": step, "output": cells["output gain"]})
    return out


def fit_curve(settings, table):
    """New (start, rise) per voice and the common loudness."""
    base = np.array([t[3] - export.level_dbfs(s["amp"], s["step"]) for s, t in zip(settings, table)])
    crest = np.array([t[2] - t[3] for t in table])
    target = MEDIAN_PEAK - float(np.median(crest))
    curve = {}
    for amp in (1, 2):
        idx = [i for i, s in enumerate(settings) if s["amp"] == amp]
        g = np.array([settings[i]["step"] - 1.0 for i in idx])
        need = target - base[idx]  # the model level each preset wants
        best = None
        for rise in np.arange(RISE_LIMITS[0], RISE_LIMITS[1] + 1e-9, 0.05):
            start = float(np.mean(need - rise * g))
            err = float(np.sum((need - start - rise * g) ** 2))
            if best is None or err < best[0]:
                best = (err, round(start, 2), round(float(rise), 2))
        curve[amp] = (best[1], best[2])
    return curve, target, base


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build", "tests", "processor_tests")
    table = measure(binary)
    settings = preset_settings()
    curve, target, base = fit_curve(settings, table)
    print("common loudness %.2f dBFS; model level curve: %s" % (target, curve))
    changes = []
    print("| # | Preset | Voice, gain | Peak now | Loudness now | Peak planned | Loudness planned | Output gain |")
    print("|---|---|---|---|---|---|---|---|")
    for s, (n, name, peak, loud) in zip(settings, table):
        shift = curve[s["amp"]][0] + curve[s["amp"]][1] * (s["step"] - 1.0) - export.level_dbfs(s["amp"], s["step"])
        p, l = peak + shift, loud + shift
        out = s["output"]
        if not (PEAK_WINDOW[0] <= p <= PEAK_WINDOW[1]) or abs(l - target) > LOUDNESS_HALF_SPAN:
            delta = target - l
            delta = min(max(delta, PEAK_WINDOW[0] - p), PEAK_WINDOW[1] - p)
            new = round(out + delta, 1)
            changes.append((n, name, out, new))
            p, l = p + new - out, l + new - out
            out = new
        print("| %d | %s | AMP%d %.1f | %.2f | %.2f | %.2f | %.2f | %s |" % (
            n, name, s["amp"], s["gain"], peak, loud, p, l, out))
    print("output gain changes (preset, old, new):")
    for c in changes:
        print("  %d %s: %s -> %s" % c)


if __name__ == "__main__":
    main()
