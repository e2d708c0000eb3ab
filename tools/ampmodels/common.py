"""Shared paths, cached signals and targets, and the error measure."""

import json
import os

import numpy as np

import amps
import references
import signals

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(HERE, "work")
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
MODELS_OUT = os.path.join(REPO, "resources", "models")

TRAIN_SECONDS = 200.0
TRAIN_SEED = 1
VAL_SECONDS = 25.0
VAL_SEED = 2


def _atomic_save(path, **arrays):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".%d.tmp.npz" % os.getpid()
    np.savez(tmp, **arrays)
    os.replace(tmp, path)


def load_signals():
    """(train, validation) input signals, float32, cached under work/."""
    path = os.path.join(WORK, "signals.npz")
    if not os.path.exists(path):
        tr = signals.make_signal(TRAIN_SECONDS, TRAIN_SEED).astype(np.float32)
        va = signals.make_signal(VAL_SECONDS, VAL_SEED).astype(np.float32)
        _atomic_save(path, train=tr, val=va)
    d = np.load(path)
    return d["train"], d["val"]


def load_targets(amp, gain, reference=references):
    """(train, validation) reference outputs of one model, normalised, float32, cached. The
    reference is the guitarix chain of references.py; `amps` gives the earlier home-made one
    (kept for the comparison in the report)."""
    folder = "targets" if reference is references else "targets-" + reference.__name__
    path = os.path.join(WORK, folder, amps.model_name(amp, gain) + ".npz")
    if not os.path.exists(path):
        tr, va = load_signals()
        yt = reference.run_amp(tr.astype(np.float64), amp, gain)
        yv = reference.run_amp(va.astype(np.float64), amp, gain)
        s = amps.output_scale(yt)
        _atomic_save(path, train=(yt * s).astype(np.float32), val=(yv * s).astype(np.float32))
    d = np.load(path)
    return d["train"], d["val"]


TONES_SECONDS = 24.0
TONES_SEED = 3
TONES_LEAD = 10 * 48000  # training signal rendered before the tones, to read the target scale


def load_tone_targets(amp, gain):
    """(tones input, reference output) of one model, float32, cached: the steady tones of
    signals.make_tones through the reference, on the same output scale as load_targets. The scale
    is read off the first seconds of the training signal rendered in the same run."""
    path = os.path.join(WORK, "targets-tones", amps.model_name(amp, gain) + ".npz")
    if not os.path.exists(path):
        tr, _ = load_signals()
        t_tr, _ = load_targets(amp, gain)
        tones = signals.make_tones(TONES_SECONDS, TONES_SEED)
        lead = tr[:TONES_LEAD].astype(np.float64)
        y = references.run_amp(np.concatenate([lead, tones]), amp, gain)
        head = y[:TONES_LEAD]
        scale = float(np.dot(head, t_tr[:TONES_LEAD]) / np.dot(head, head))
        _atomic_save(path, x=tones.astype(np.float32), t=(y[TONES_LEAD:] * scale).astype(np.float32))
    d = np.load(path)
    return d["x"], d["t"]


def esr(y, t):
    y = np.asarray(y, dtype=np.float64)
    t = np.asarray(t, dtype=np.float64)
    return float(np.sum((y - t) ** 2) / np.sum(t ** 2))


RESULTS = os.path.join(WORK, "models")  # trained networks; train.py and export.py take --results


def result_path(amp, gain, channels):
    return os.path.join(RESULTS, "%s-N%d.json" % (amps.model_name(amp, gain), channels))


def load_result(amp, gain, channels):
    p = result_path(amp, gain, channels)
    if not os.path.exists(p):
        return None
    with open(p) as f:
        return json.load(f)
