"""Check every exported model file the way the plug-in's loader will see it.

    /usr/bin/python3 check_files.py

Per file: a "SlimmableContainer" of version "0.7.0" at 48000 Hz with an empty "weights" array;
two submodels with "max_value" 0.5 and 1.0; each a "WaveNet" file whose configuration has the
fixed A2 shape (so the fast model runs it) with 3 and 8 channels, a weight stream of exactly
1871 and 12146 finite float32 values, and numeric metadata. Exits non-zero on the first fault.
"""

import json
import math
import os
import sys

import numpy as np

import a2net
import amps
import common
import export

FILMS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def a2_channels(cfg):
    """The channel count when cfg has the A2 shape, else None (mirrors the loader's shape test)."""
    layers = cfg.get("layers")
    if not isinstance(layers, list) or len(layers) != 1:
        return None
    if cfg.get("head") is not None or cfg.get("condition_dsp") is not None or cfg.get("gated", False):
        return None
    if not isinstance(cfg.get("head_scale"), (int, float)) or cfg.get("in_channels", 1) != 1:
        return None
    L = layers[0]
    n = L.get("channels", 0)
    if L.get("input_size", 0) != 1 or L.get("condition_size") != 1:
        return None
    if L.get("bottleneck", 0) != n or n not in (3, 8):
        return None
    ks, ds = L.get("kernel_sizes"), L.get("dilations")
    if not (isinstance(ks, list) and len(ks) == 23 and all(is_int(v) for v in ks) and ks == a2net.KERNEL_SIZES):
        return None
    if not (isinstance(ds, list) and len(ds) == 23 and all(is_int(v) for v in ds) and ds == a2net.DILATIONS):
        return None
    act = L.get("activation")
    if not (isinstance(act, list) and len(act) == 23):
        return None
    for a in act:
        if not isinstance(a, dict) or a.get("type", "") != "LeakyReLU":
            return None
        if abs(np.float32(a.get("negative_slope", 0.0)) - np.float32(0.01)) > np.float32(1e-7):
            return None
    gm = L.get("gating_mode")
    if gm is not None and not (isinstance(gm, list) and len(gm) == 23 and all(g == "none" for g in gm)):
        return None
    sa = L.get("secondary_activation")
    if sa is not None and not (isinstance(sa, list) and len(sa) == 23 and all(v is None for v in sa)):
        return None
    h1 = L.get("head1x1")
    if isinstance(h1, dict) and h1.get("active", False):
        return None
    l1 = L.get("layer1x1")
    if not (isinstance(l1, dict) and l1.get("active", False) and l1.get("groups", 1) == 1):
        return None
    hd = L.get("head")
    if not (isinstance(hd, dict) and hd.get("out_channels", 0) == 1 and hd.get("kernel_size", 0) == 16
            and hd.get("bias") is True):
        return None
    for f in FILMS:
        v = L.get(f)
        if not (v is None or v is False or (isinstance(v, dict) and v == {"active": False})):
            return None
    if L.get("groups_input", 1) != 1 or L.get("groups_input_mixin", 1) != 1:
        return None
    if L.get("slimmable") is not None:
        return None
    return n


def check_metadata(md, where):
    assert isinstance(md, dict), where
    for k in ("loudness", "input_level_dbu", "output_level_dbu"):
        assert isinstance(md.get(k), (int, float)) and math.isfinite(md[k]), (where, k)


def check_file(path):
    with open(path) as f:
        doc = json.load(f)
    name = os.path.basename(path)
    assert doc["version"] == "0.7.0" and doc["architecture"] == "SlimmableContainer", name
    assert doc["sample_rate"] == 48000 and doc["weights"] == [], name
    check_metadata(doc.get("metadata"), name)
    subs = doc["config"]["submodels"]
    assert [s["max_value"] for s in subs] == [0.5, 1.0], name
    for s, n in zip(subs, (3, 8)):
        m = s["model"]
        assert m["version"] == "0.7.0" and m["architecture"] == "WaveNet" and m["sample_rate"] == 48000, name
        assert a2_channels(m["config"]) == n, (name, "not the A2 shape", n)
        w = np.asarray(m["weights"], dtype=np.float64)
        assert w.size == a2net.stream_length(n), (name, n, w.size)
        assert np.all(np.isfinite(w.astype(np.float32))), (name, n)
        # Each value must be the 9-digit rendering of a float32, so it reads back to that float.
        again = np.array([float("%.9g" % v) for v in w.astype(np.float32)])
        assert np.array_equal(again, w), (name, "weights are not float32 renderings")
        check_metadata(m.get("metadata"), name)
    return os.path.getsize(path)


def main():
    sizes = []
    for amp in amps.AMPS:
        for gain in amps.GAINS:
            p = os.path.join(common.MODELS_OUT, export.file_name(amp, gain))
            if os.path.exists(p):
                sizes.append(check_file(p))
    print("%d files checked, %d .. %d bytes" % (len(sizes), min(sizes or [0]), max(sizes or [0])))
    return 0 if len(sizes) == 2 * len(amps.GAINS) else 1


if __name__ == "__main__":
    sys.exit(main())
