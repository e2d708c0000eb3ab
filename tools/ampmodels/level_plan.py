"""Fits the level plan of the factory presets on realistic playing, and writes its table.

    /usr/bin/python3 level_plan.py fit [path/to/processor_tests]
    /usr/bin/python3 level_plan.py outputs [path/to/processor_tests]
    /usr/bin/python3 level_plan.py table [path/to/processor_tests]

Both run the processor test FactoryPresetLevels (tests/processor/FactoryPresetLevelTest.cpp):
three guitar DI phrases from the plucked-string model of tests/support/ToneSignals.h (strummed
chords, palm mutes, single notes with a bend), each peaking at -12 dBFS, through every factory
preset at 48 kHz, and read the integrated loudness (LUFS) and true peak (dBTP) of each preset on
each phrase from its table, measured with libebur128 (ITU-R BS.1770, EBU R128 gating).

"fit" takes the committed models and presets as they are ("before"), and plans, the levers in
this order:

1. Each voice's model level over its gain steps, export.LEVEL_CURVE (level at gain 1.0, rise per
   gain unit): the least-squares line that brings the presets of that voice closest to their
   target, the rise kept where the host test's "higher gain steps sound more driven" holds
   (RISE_LIMITS).
2. Only for a preset that still lands off its target by more than LAND_LU on the mean of the three
   phrases, or whose true peak passes TRUE_PEAK_MAX on any phrase (the sustained test phrase
   included), or whose sample peak passes TAKE_PEAK_MAX on the takes the string model plays at
   44.1 kHz (the same three phrases, another performance): its output gain, in 0.1 dB knob steps,
   to its target (or as far as its peaks allow).

"outputs" plans lever 2 alone, the models' level curve kept as the files carry it (no re-level).

The target of a preset on phrase k is TARGET_LUFS[k] + HIGH_GAIN_LIFT x (gain step - 1) / 9:
a high-gain preset plays a little louder than a clean one, as guitarists expect.

Model levels and output gains are pure gains as far as the level goes (the gate's gain, the
tone controls, the cabinet, the effects and the output are linear after the model), so the
planned levels are the measured ones shifted. The plan goes to work/level-plan.json; apply it
(export.LEVEL_CURVE, the output gains in tools/resources/make_presets.py), re-level the models
(export.py --relevel-from ...), write the presets, rebuild, then "table" measures again, writes
LEVELS.md (before = the fit's measurement, after = this one, and the largest difference from the
plan) and the planned table of the test (between its PLANNED-TABLE markers).
"""

import json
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

PHRASES = ("chords", "mutes", "single notes")
# Played as well, for its true peak alone: the earlier test phrase (eight sustained notes of pure
# harmonics, all at full strength), far hotter below 2 kHz than real playing.
SUSTAINED = "sustained test phrase"
MEASURED = PHRASES + (SUSTAINED,)
# The loudness of a clean preset (gain step 1.0) on each phrase. Cleans follow the playing and
# keep its crest factor: on the strummed chords a clean preset's true peak sits 14 to 16 dB over
# its loudness, so -18.5 LUFS there leaves the peakiest clean preset about 2.5 dB under -1 dBTP,
# room for a harder strum than the phrase's, while a clean preset is as loud as the high-gain ones
# (which keep only 7 to 10 dB of crest), not buried under them. The mutes and the single notes
# carry less energy for the same -12 dBFS peak (short damped notes, one string at a time), so
# their targets follow from the presets' differences between the phrases (the medians of the
# measurement before: mutes 7.2 LU under the chords, single notes 0.6 LU), not one number for all.
TARGET_LUFS = (-18.5, -25.7, -19.1)
HIGH_GAIN_LIFT = 1.0         # LU from gain step 1.0 to 10.0
LAND_LU = 2.0                # a preset within this of its target (mean of the phrases) keeps its output gain
TRUE_PEAK_MAX = -1.5         # dBTP: a margin under the -1 dBTP bound
TAKE_PEAK_MAX = -1.5         # dBFS on the 44.1 kHz takes: a margin under the -1 dBFS bound
RISE_LIMITS = (0.0, 1.5)     # dB per gain unit of a voice's model level
PLAN = os.path.join(HERE, "work", "level-plan.json")
LEVELS_MD = os.path.join(HERE, "LEVELS.md")
TEST = os.path.join(REPO, "tests", "processor", "FactoryPresetLevelTest.cpp")


def measure(binary):
    # A fresh home and preset folder: the plug-in copies the factory presets into its preset
    # folder once, and a copy left from an earlier build would be measured instead.
    with tempfile.TemporaryDirectory(prefix="zel-levels-") as home:
        env = dict(os.environ, HOME=home, ZEL_PRESET_FOLDER=os.path.join(home, "presets"))
        r = subprocess.run(["xvfb-run", "-a", binary, "--gtest_filter=FactoryPresetLevels.*"],
                           capture_output=True, text=True, env=env)
    num = r"\s+(-?[\d.]+) LUFS\s+(-?[\d.]+) dBTP"
    rows = re.findall(r"^level\s+(\d+) (.+?)" + num * len(MEASURED) + r"\s*$", r.stdout, re.M)
    if len(rows) != 31:
        raise RuntimeError("no level table in the test output:\n" + r.stdout[-2000:])
    takes = {}
    for n, peak in re.findall(r"^44\.1 kHz take\s+(\d+) .*?(-?[\d.]+) dBFS\s*$", r.stdout, re.M):
        takes[int(n)] = max(takes.get(int(n), -1.0e9), float(peak))
    if len(takes) != 31:
        raise RuntimeError("no 44.1 kHz take peaks in the test output:\n" + r.stdout[-2000:])
    return [{"n": int(row[0]), "name": row[1].strip(),
             "loudness": [float(v) for v in row[2::2]],
             "true_peak": [float(v) for v in row[3::2]],
             "take_peak": takes[int(row[0])]} for row in rows]


def preset_settings():
    col = make_presets.COLUMNS
    out = []
    for row in make_presets.ROWS:
        cells = dict(zip(col, row))
        amp = 1 if cells["is amp 1"] else 2
        gain = make_presets.knob_value("amp gain", cells["amp gain"])
        step = np.floor((gain - 1.0) * 2.0 + 1e-6) / 2.0 + 1.0  # the model the gain selects
        out.append({"amp": amp, "gain": gain, "step": float(step), "output": cells["output gain"]})
    return out


def targets(s):
    return np.array(TARGET_LUFS) + HIGH_GAIN_LIFT * (s["step"] - 1.0) / 9.0


def fit_curve(settings, table):
    """The new (start, rise) of each voice: least squares over its presets of the model level each
    wants (its level now, moved by how far it is off its target on the mean of the phrases)."""
    curve = {}
    for amp in (1, 2):
        idx = [i for i, s in enumerate(settings) if s["amp"] == amp]
        g = np.array([settings[i]["step"] - 1.0 for i in idx])
        off = np.array([np.mean(np.array(table[i]["loudness"][:len(PHRASES)]) - targets(settings[i])) for i in idx])
        need = np.array([export.level_dbfs(amp, settings[i]["step"]) for i in idx]) - off
        best = None
        for rise in np.arange(RISE_LIMITS[0], RISE_LIMITS[1] + 1e-9, 0.05):
            start = float(np.mean(need - rise * g))
            err = float(np.sum((need - start - rise * g) ** 2))
            if best is None or err < best[0]:
                best = (err, round(start, 2), round(float(rise), 2))
        curve[amp] = (best[1], best[2])
    return curve


def plan(settings, table, curve):
    rows, changes = [], []
    for s, t in zip(settings, table):
        shift = curve[s["amp"]][0] + curve[s["amp"]][1] * (s["step"] - 1.0) - export.level_dbfs(s["amp"], s["step"])
        loud = np.array(t["loudness"]) + shift
        peak = np.array(t["true_peak"]) + shift
        take = t["take_peak"] + shift
        out = s["output"]
        off = float(np.mean(loud[:len(PHRASES)] - targets(s)))
        if abs(off) > LAND_LU or np.max(peak) > TRUE_PEAK_MAX or take > TAKE_PEAK_MAX:
            delta = min(-off, TRUE_PEAK_MAX - float(np.max(peak)))
            new = round(out + delta, 1)
            if TAKE_PEAK_MAX - take < delta:
                # In knob steps, never past the takes' margin.
                new = float(np.floor((out + TAKE_PEAK_MAX - take) * 10.0 + 1e-6) / 10.0)
            if new != out:
                changes.append({"n": t["n"], "name": t["name"], "old": out, "new": new})
            loud, peak, take = loud + new - out, peak + new - out, take + new - out
            out = new
        rows.append({"n": t["n"], "name": t["name"], "amp": s["amp"], "gain": s["gain"], "output": out,
                     "loudness": [round(float(v), 2) for v in loud],
                     "true_peak": [round(float(v), 2) for v in peak],
                     "take_peak": round(float(take), 2)})
    return rows, changes


def fit(binary, keep_curve=False):
    table = measure(binary)
    settings = preset_settings()
    curve = dict(export.LEVEL_CURVE) if keep_curve else fit_curve(settings, table)
    rows, changes = plan(settings, table, curve)
    print("model level curve (start, rise): %s (now %s)" % (curve, export.LEVEL_CURVE))
    for k, name in enumerate(MEASURED):
        loud = [r["loudness"][k] for r in rows]
        print("%s: planned %.2f .. %.2f LUFS (span %.2f LU), true peak at most %.2f dBTP" % (
            name, min(loud), max(loud), max(loud) - min(loud), max(r["true_peak"][k] for r in rows)))
    print("44.1 kHz takes: sample peak at most %.2f dBFS" % max(r["take_peak"] for r in rows))
    print("output gain changes (preset, old, new):")
    for c in changes:
        print("  %(n)d %(name)s: %(old)s -> %(new)s" % c)
    os.makedirs(os.path.dirname(PLAN), exist_ok=True)
    with open(PLAN, "w") as f:
        json.dump({"curve_before": {str(a): list(v) for a, v in export.LEVEL_CURVE.items()},
                   "curve": {str(a): list(v) for a, v in curve.items()},
                   "before": table, "settings_before": settings, "planned": rows, "changes": changes}, f, indent=1)


def level_rows(table, settings):
    takes = all("take_peak" in t for t in table)
    lines = ["| # | Preset | Voice, gain | Output gain | " + " | ".join(
        "%s LUFS | %s dBTP" % (p, p) for p in MEASURED) + (" | 44.1 kHz takes dBFS" if takes else "") + " |",
        "|---|---|---|---|" + "---|---|" * len(MEASURED) + ("---|" if takes else "")]
    for t, s in zip(table, settings):
        cells = " | ".join("%.1f | %.1f" % (l, p) for l, p in zip(t["loudness"], t["true_peak"]))
        if takes:
            cells += " | %.1f" % t["take_peak"]
        lines.append("| %d | %s | AMP%d %.1f | %+.1f | %s |" % (t["n"], t["name"], s["amp"], s["gain"],
                                                              s["output"], cells))
    spans = []
    for k in range(len(MEASURED)):
        loud = [t["loudness"][k] for t in table]
        spans.append("%s %.1f .. %.1f LUFS (span %.1f LU), true peak %.1f .. %.1f dBTP" % (
            MEASURED[k], min(loud), max(loud), max(loud) - min(loud),
            min(t["true_peak"][k] for t in table), max(t["true_peak"][k] for t in table)))
    if takes:
        spans.append("44.1 kHz takes: sample peak %.1f .. %.1f dBFS" % (
            min(t["take_peak"] for t in table), max(t["take_peak"] for t in table)))
    return lines + [""] + ["- " + s for s in spans]


def write_table(binary):
    with open(PLAN) as f:
        p = json.load(f)
    after = measure(binary)
    settings = preset_settings()
    gap = max(abs(a - b) for r, t in zip(p["planned"], after)
              for key in ("loudness", "true_peak") for a, b in zip(r[key], t[key]))
    gap = max([gap] + [abs(r["take_peak"] - t["take_peak"]) for r, t in zip(p["planned"], after) if "take_peak" in r])
    print("largest difference between the plan and the new measurement: %.2f dB" % gap)

    # The test's planned table: the new measurement, one row per preset.
    entries = []
    for t in after:
        levels = ", ".join("{ %.2f, %.2f }" % (l, tp) for l, tp in zip(t["loudness"], t["true_peak"]))
        entries.append('    { "%s", { %s } },' % (t["name"], levels))
    with open(TEST) as f:
        text = f.read()
    text = re.sub(r"(// PLANNED-TABLE-BEGIN\n).*?(\s*// PLANNED-TABLE-END)",
                  lambda m: m.group(1) + "\n".join(entries) + m.group(2), text, flags=re.S)
    with open(TEST, "w") as f:
        f.write(text)

    curve_before = {int(a): tuple(v) for a, v in p["curve_before"].items()}
    lines = ["# Factory preset levels", "",
             "Written by `tools/ampmodels/level_plan.py table` from the processor test FactoryPresetLevels",
             "(tests/processor/FactoryPresetLevelTest.cpp): three guitar DI phrases from the plucked-string",
             "model of tests/support/ToneSignals.h (`stringPhrase`: strummed open chords, palm-muted chugs,",
             "a single-note riff ending on a bend; soft to hard picks), each peaking at -12 dBFS, through",
             "every factory preset at 48 kHz (mono in, stereo out). Integrated loudness (ITU-R BS.1770, gated",
             "as EBU R128 meters read it) and true peak of both output channels, from libebur128, over the",
             "phrase and half a second of its tail.", "",
             "## Targets", "",
             "- A clean preset (gain step 1.0): %s LUFS on %s." % (
                 ", ".join("%.1f" % v for v in TARGET_LUFS), ", ".join(PHRASES)),
             "- Higher gain steps a little louder: +%.1f LU from gain step 1.0 to 10.0." % HIGH_GAIN_LIFT,
             "- Why these: a clean preset follows the playing and keeps its crest factor; on the strummed",
             "  chords its true peak sits 14 to 16 dB over its loudness. %.1f LUFS there leaves the peakiest" % TARGET_LUFS[0],
             "  clean preset about 2.5 dB under the -1 dBTP bound, room for a harder strum than the phrase's,",
             "  and a clean preset plays as loud as the high-gain ones (which keep only 7 to 10 dB of crest",
             "  and could play far louder), not buried under them. The mutes and the single notes carry less",
             "  energy for the same -12 dBFS peak (short damped notes, one string at a time): their targets",
             "  follow from the presets' differences between the phrases (the medians of the measurement",
             "  before), not one number for all three.",
             "- The %s (guitarPhrase, the phrase the earlier plan was fitted to: eight sustained notes" % SUSTAINED,
             "  of pure harmonics, all at full strength) is played too, for its true peak alone: it is far",
             "  hotter below 2 kHz than real playing, so it caps the dark presets (whose realistic loudness",
             "  would ask for more output gain) and keeps the first preset from clipping in the host test.",
             "- The same three phrases as the string model plays them at 44.1 kHz (its loop is counted in",
             "  samples, so they are another take of the same playing) are played at 44.1 kHz for their",
             "  sample peak: their single notes come out up to 3.5 dB hotter on the clean presets.",
             "- The test holds each preset within 1.5 LU of its loudness below and within 1.5 dB of its",
             "  true peak on all four phrases, every true peak at or below -1 dBTP, every sample of the",
             "  44.1 kHz takes at or below -1 dBFS, and on each realistic phrase the span of the presets",
             "  within 10 LU and within 1.5 LU of the span below.", "",
             "## Levers", "",
             "1. Model level curve (`export.LEVEL_CURVE`, dBFS at gain 1.0, dB per gain unit):",
             "   AMP1 %.2f, %+.2f -> %.2f, %+.2f; AMP2 %.2f, %+.2f -> %.2f, %+.2f." % (
                 curve_before[1][0], curve_before[1][1], p["curve"]["1"][0], p["curve"]["1"][1],
                 curve_before[2][0], curve_before[2][1], p["curve"]["2"][0], p["curve"]["2"][1]),
             "2. Output gain, only where a preset could not land otherwise (off its target by more than",
             "   %.1f LU on the mean of the phrases, a true peak over %.1f dBTP, or a sample peak over" % (LAND_LU, TRUE_PEAK_MAX),
             "   %.1f dBFS on the 44.1 kHz takes: the three phrases as the string model plays them at" % TAKE_PEAK_MAX,
             "   44.1 kHz, another performance whose single notes come out hotter on the clean presets):", ""]
    lines += ["| # | Preset | Output gain before (dB) | after (dB) |", "|---|---|---|---|"]
    lines += ["| %(n)d | %(name)s | %(old)+.1f | %(new)+.1f |" % c for c in p["changes"]]
    lines += ["", "Largest difference between the planned levels (the measurement before, shifted by the",
              "level changes) and the measurement after: %.2f dB." % gap, "",
              "## Before", "", "The models and presets as the plan found them.", ""]
    lines += level_rows(p["before"], p["settings_before"])
    lines += ["", "## After", ""]
    lines += level_rows(after, settings)
    with open(LEVELS_MD, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s and the planned table of %s" % (LEVELS_MD, TEST))


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("fit", "outputs", "table"):
        sys.exit(__doc__)
    binary = sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "build", "tests", "processor_tests")
    if sys.argv[1] == "table":
        write_table(binary)
    else:
        fit(binary, keep_curve=sys.argv[1] == "outputs")


if __name__ == "__main__":
    main()
