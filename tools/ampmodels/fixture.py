"""Write the small model fixture for the C++ engine tests (tests/data/models/).

    /usr/bin/python3 fixture.py [AMP1-GAIN5.0 ...]

For each named model file in resources/models/ it runs the N = 8 submodel (the one a container
runs) on a short guitar-like input, from the file's own weights, in float64:
- fixture_input.f32: 4096 float32 samples (raw little-endian), a hard power chord, a soft note,
  a bend and silence between them;
- fixture_expected_<model>.f32: the output right after the histories were cleared (every
  history zero, no warm-up), the whole input in one block of 4096;
- fixture_expected_<model>_warm.f32: the output after the warm-up on silence (ceil(6346/4096)
  blocks of 4096 zeros), then the input in one block.
Output sample i belongs to input sample i. Block size does not change the result.
The first named model file is copied next to them (the engine test reads it from there).
"""

import json
import os
import shutil
import sys

import numpy as np
import torch

import a2net
import common
import signals
import stream_forward

OUT = os.path.join(common.REPO, "tests", "data", "models")
LENGTH = 4096


def fixture_input():
    rng = np.random.default_rng(4096)
    x = np.zeros(LENGTH + 2048)
    for j, m in enumerate((40, 47, 52)):  # hard E5 power chord, strummed down
        y = signals.pluck(rng, m, 0.06, -1.0 - 2.0 * j)
        x[40 * j:40 * j + y.size] += y
    y = signals.pluck(rng, 71, 0.03, -24.0)  # soft B4
    x[2600:2600 + y.size] += y
    t = np.arange(1400)
    y = signals.warp(signals.pluck(rng, 64, 0.05, -10.0), 150.0 * np.minimum(t / 600.0, 1.0))
    x[3300:3300 + y.size] += y[: 1400]
    b, a = signals._pickup(rng)
    from scipy.signal import lfilter
    x = lfilter(b, a, x)[:LENGTH]
    x[-96:] = 0.0
    return (x * 0.7 / np.max(np.abs(x))).astype(np.float32)


def n8_stream(model):
    with open(os.path.join(common.MODELS_OUT, model + ".wav.nam")) as f:
        doc = json.load(f)
    sub = doc["config"]["submodels"][-1]
    assert sub["max_value"] == 1.0 and sub["model"]["config"]["layers"][0]["channels"] == 8
    return np.asarray(sub["model"]["weights"], dtype=np.float32)


def main(models):
    os.makedirs(OUT, exist_ok=True)
    x = fixture_input()
    x.astype("<f4").tofile(os.path.join(OUT, "fixture_input.f32"))
    shutil.copyfile(os.path.join(common.MODELS_OUT, models[0] + ".wav.nam"),
                    os.path.join(OUT, models[0] + ".wav.nam"))
    for model in models:
        s = n8_stream(model)
        cold = stream_forward.run(s, 8, x, block=None, warm=False)
        warm = stream_forward.run(s, 8, x, block=LENGTH, warm=True)
        # Cross-check against the training network and against small blocks.
        net = a2net.A2Net(8).from_stream(s)
        with torch.no_grad():
            cold_t = net(torch.as_tensor(x)[None], cold=True)[0].numpy()
            warm_t = net(torch.cat([torch.zeros(a2net.RECEPTIVE_FIELD), torch.as_tensor(x)])[None])[0].numpy()
        cold_64 = stream_forward.run(s, 8, x, block=64, warm=False)
        rms = np.sqrt(np.mean(warm ** 2))
        for name, a, b in (("torch cold", cold_t, cold), ("torch warm", warm_t, warm),
                           ("blocks of 64", cold_64, cold)):
            err = np.max(np.abs(a - b)) / rms
            assert err < 1e-4, (model, name, err)
        cold.astype("<f4").tofile(os.path.join(OUT, "fixture_expected_%s.f32" % model))
        warm.astype("<f4").tofile(os.path.join(OUT, "fixture_expected_%s_warm.f32" % model))
        print("%s: output rms %.4f, cold/warm differ by %.3f of rms" % (
            model, rms, np.max(np.abs(cold - warm)) / rms))


if __name__ == "__main__":
    main(sys.argv[1:] or ["AMP1-GAIN5.0", "AMP2-GAIN10.0"])
