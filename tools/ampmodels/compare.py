"""Old (home-made, amps.py) and new (guitarix chain, references.py) reference amplifiers side by
side, and the trained model's error spectrum, for REPORT.md.

    /usr/bin/python3 compare.py      # writes work/compare.json, read by report.py

For gain steps 1.0, 5.5 and 10.0 of each voice:
- harmonics: a 110 Hz sine at -30, -18 and -6 dBFS peak, 1 s settled, then H1..H5 over 1 s;
  H1 in dB relative to H1 at the middle level (so +12 dB of input shows the compression), H2..H5
  in dB relative to H1 of the same level;
- frequency response at a low level: white noise at -40 dBFS RMS, cross-spectrum over input
  spectrum, in octave bands from 63 Hz to 8 kHz, dB relative to the 1 kHz band;
- error spectrum of the committed N = 8 model on the validation signal against the reference it
  learned: error power over target power per octave band, dB.
"""

import json
import os

import numpy as np
import torch
from scipy import signal as sps

import a2net
import amps
import common
import export
import references
import train

FS = 48000
STEPS = (1.0, 5.5, 10.0)
LEVELS_DB = (-30.0, -18.0, -6.0)
BANDS = (63, 125, 250, 500, 1000, 2000, 4000, 8000)
OUT = os.path.join(common.WORK, "compare.json")


def harmonics(run):
    t = np.arange(2 * FS) / FS
    table = []
    for lvl in LEVELS_DB:
        y = run(10.0 ** (lvl / 20.0) * np.sin(2 * np.pi * 110.0 * t))[FS:]
        tt = t[FS:]
        table.append([2.0 * abs(np.mean(y * np.exp(-2j * np.pi * 110.0 * k * tt))) for k in range(1, 6)])
    table = np.array(table)
    db = 20.0 * np.log10(table + 1e-15)
    return {"h1_re_middle": [float(v) for v in db[:, 0] - db[1, 0]],
            "h2_h5_re_h1": [[float(v) for v in row[1:] - row[0]] for row in db]}


def band_db(f, p):
    out = []
    for b in BANDS:
        sel = (f >= b / np.sqrt(2.0)) & (f < b * np.sqrt(2.0))
        out.append(float(np.mean(p[sel])))
    return np.array(out)


def response(run):
    rng = np.random.default_rng(11)
    x = 0.01 * rng.standard_normal(4 * FS)
    y = run(x)
    f, sxy = sps.csd(x, y, fs=FS, nperseg=8192)
    _, sxx = sps.welch(x, fs=FS, nperseg=8192)
    mag = band_db(f, np.abs(sxy / sxx) ** 2)
    db = 10.0 * np.log10(mag)
    return [float(v) for v in db - db[BANDS.index(1000)]]


def error_spectrum(amp, gain):
    """Error over target power per band of the committed N = 8 model on the validation signal,
    against the reference it learned, the model's
    output brought to the reference's level by a least-squares gain (the level is set at export,
    the error is the shape)."""
    path = os.path.join(common.MODELS_OUT, export.file_name(amp, gain))
    with open(path) as f:
        doc = json.load(f)
    sub = next(s["model"] for s in doc["config"]["submodels"] if s["model"]["config"]["layers"][0]["channels"] == 8)
    net = a2net.A2Net(8).from_stream(sub["weights"])
    _, x_val = common.load_signals()
    t = references.run_amp(x_val.astype(np.float64), amp, gain)
    _, y = train.validate(net, x_val, t.astype(np.float32))
    y = y.astype(np.float64)
    y *= np.dot(y, t) / np.dot(y, y)
    f, pe = sps.welch(y - t, fs=FS, nperseg=8192)
    _, pt = sps.welch(t, fs=FS, nperseg=8192)
    return [float(v) for v in 10.0 * np.log10(band_db(f, pe) / band_db(f, pt))]


def main():
    torch.set_num_threads(1)
    result = {}
    for amp in amps.AMPS:
        for gain in STEPS:
            key = amps.model_name(amp, gain)
            old = lambda x: amps.run_amp(x, amp, gain)  # noqa: E731
            new = lambda x: references.run_amp(x, amp, gain)  # noqa: E731
            result[key] = {"old": {"harmonics": harmonics(old), "response": response(old)},
                           "new": {"harmonics": harmonics(new), "response": response(new)},
                           "error_db": error_spectrum(amp, gain)}
            print(key, "compared", flush=True)
    with open(OUT, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
