"""Train one chain of models: one amplifier voice at one channel count over all 19 gain steps.

    /usr/bin/python3 train.py --amp 1 --channels 8 --deadline 2026-12-15T08:18 [--gains 5.0]

Each gain step is warm-started from the previous (lower) one; the first step of the chain starts
from the network in the committed model file of that step when there is one (--init-from-files,
the default), otherwise from a seeded random network, and gets a longer share of the time. The time left until the
deadline is split over the unfinished models in proportion to their weights, so the whole chain
finishes on time on whatever machine runs it; the learning rate follows a cosine over each
model's share. Finished models are written to work/models/<name>-N<channels>.json and skipped on
a re-run; an interrupted model resumes from its checkpoint.
"""

import argparse
import datetime
import json
import math
import os
import sys
import time

import numpy as np
import torch

import amps
import common
from a2net import A2Net, HEAD_SCALE, RECEPTIVE_FIELD

SEGMENT = 16384
BATCH = 2
PRE_EMPHASIS = 0.85
CHECKPOINT_SECONDS = 120.0


def weight_of(gain, first):
    return 3.0 if first else 1.0 + 0.6 * (gain - 1.0) / 9.0


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


def esr_loss(y, t, ms, ms_pre):
    """Squared error over the target's mean square on the whole training signal: the validation
    ESR's own measure, and steady on batches that happen to be quiet. Plus a pre-emphasised
    term for the treble."""
    e = torch.mean((y - t) ** 2) / ms
    yp = y[:, 1:] - PRE_EMPHASIS * y[:, :-1]
    tp = t[:, 1:] - PRE_EMPHASIS * t[:, :-1]
    return e + 0.2 * torch.mean((yp - tp) ** 2) / ms_pre


def validate(net, x, t):
    """ESR on the validation signal, the model settled on silence before it (its warm-up)."""
    chunk = 131072  # long enough to amortise the receptive field, short enough for the cache
    xx = torch.cat([torch.zeros(RECEPTIVE_FIELD), torch.as_tensor(x)])
    with torch.no_grad():
        y = torch.cat([net(xx[s:s + chunk + RECEPTIVE_FIELD].unsqueeze(0))[0]
                       for s in range(0, len(x), chunk)]).numpy()
    return common.esr(y, t), y


def train_one(amp, gain, channels, net, budget, first, rng, tones=False):
    name = amps.model_name(amp, gain)
    tag = "%s-N%d" % (name, channels)
    ckpt = os.path.join(common.RESULTS, "ckpt", tag + ".pt")
    x_tr, x_va = common.load_signals()
    t_tr, t_va = common.load_targets(amp, gain)
    ms = float(np.mean(t_tr.astype(np.float64) ** 2))
    ms_pre = float(np.mean((t_tr[1:] - PRE_EMPHASIS * t_tr[:-1]).astype(np.float64) ** 2))
    if tones:
        x_to, t_to = common.load_tone_targets(amp, gain)
        x_tr, t_tr = np.concatenate([x_tr, x_to]), np.concatenate([t_tr, t_to])
    lr0 = 3e-3 if first else 1e-3
    opt = torch.optim.Adam(net.parameters(), lr=lr0)
    elapsed, steps = 0.0, 0
    if os.path.exists(ckpt):
        state = torch.load(ckpt)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        elapsed, steps, budget = state["elapsed"], state["steps"], state["budget"]
        log("%s: resumed at step %d (%.0f of %.0f s)" % (tag, steps, elapsed, budget))
    xt = torch.as_tensor(x_tr)
    tt = torch.as_tensor(t_tr)
    span = SEGMENT + RECEPTIVE_FIELD
    start = time.time() - elapsed
    last_ckpt = time.time()
    run_loss = None
    while True:
        elapsed = time.time() - start
        if elapsed >= budget:
            break
        progress = elapsed / budget
        lr = lr0 * (0.03 + 0.97 * 0.5 * (1.0 + math.cos(math.pi * progress)))
        for grp in opt.param_groups:
            grp["lr"] = lr
        idx = rng.integers(0, xt.numel() - span, size=BATCH)
        xb = torch.stack([xt[i:i + span] for i in idx])
        tb = torch.stack([tt[i + RECEPTIVE_FIELD:i + span] for i in idx])
        opt.zero_grad()
        loss = esr_loss(net(xb), tb, ms, ms_pre)
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        steps += 1
        lv = float(loss)
        run_loss = lv if run_loss is None else 0.98 * run_loss + 0.02 * lv
        if steps % 200 == 0:
            log("%s: step %d  %.0f/%.0f s  lr %.2e  loss %.4f" % (tag, steps, elapsed, budget, lr, run_loss))
        if time.time() - last_ckpt > CHECKPOINT_SECONDS:
            os.makedirs(os.path.dirname(ckpt), exist_ok=True)
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "elapsed": elapsed,
                        "steps": steps, "budget": budget}, ckpt + ".tmp")
            os.replace(ckpt + ".tmp", ckpt)
            last_ckpt = time.time()
    val_esr, _ = validate(net, x_va, t_va)
    result = {
        "amp": amp, "gain": gain, "channels": channels, "val_esr": val_esr,
        "train_seconds": elapsed, "steps": steps, "segment": SEGMENT, "batch": BATCH,
        "warm_start": not first, "tones": tones, "weights": [float(v) for v in net.to_stream()],
    }
    out = common.result_path(amp, gain, channels)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out + ".tmp", "w") as f:
        json.dump(result, f)
    os.replace(out + ".tmp", out)
    if os.path.exists(ckpt):
        os.remove(ckpt)
    log("%s: done, %d steps in %.0f s, validation ESR %.4f" % (tag, steps, elapsed, val_esr))


def load_committed(net, amp, gain, channels, folder=common.MODELS_OUT):
    """Loads the network of the model file of this step in `folder` (the committed one by
    default) into net, its head scale put back to the training value (head weights and bias take
    the file's output level, so the network computes exactly what the file does). False when
    there is no usable file."""
    return load_file(net, os.path.join(folder, amps.model_name(amp, gain) + ".wav.nam"), channels)


def load_file(net, path, channels):
    """load_committed for any model file."""
    try:
        with open(path) as f:
            doc = json.load(f)
        sub = next(s["model"] for s in doc["config"]["submodels"]
                   if s["model"]["config"]["layers"][0]["channels"] == channels)
        net.from_stream(sub["weights"])
    except (OSError, ValueError, KeyError, StopIteration):
        return False
    with torch.no_grad():
        ratio = float(net.head_scale) / HEAD_SCALE
        net.head_w.mul_(ratio)
        net.head_b.mul_(ratio)
        net.head_scale.fill_(HEAD_SCALE)
    return True


def match_level(net, amp, gain):
    """Scales the head so that the network's output meets the training target's level (a model
    file carries its exported output level, the targets their training level)."""
    x_tr, _ = common.load_signals()
    t_tr, _ = common.load_targets(amp, gain)
    n = 4 * 48000
    _, y = validate(net, x_tr[:n], t_tr[:n])
    a = float(np.dot(y, t_tr[:n]) / np.dot(y, y))
    with torch.no_grad():
        net.head_w.mul_(a)
        net.head_b.mul_(a)
    return a


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--amp", type=int, choices=amps.AMPS, required=True)
    ap.add_argument("--channels", type=int, choices=(3, 8), required=True)
    ap.add_argument("--deadline", required=True, help="UTC time, e.g. 2026-12-15T08:18")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--random-init", action="store_true",
                    help="start the chain from a seeded random network, not the committed file")
    ap.add_argument("--gains", type=float, nargs="*", default=None,
                    help="only these gain steps (default: all 19)")
    ap.add_argument("--init-dir", default=None,
                    help="fine-tune: every step starts from its own model file in this folder")
    ap.add_argument("--init-file", default=None,
                    help="the chain's first step starts from this model file (for a new gain map: "
                         "the old step nearest in drive)")
    ap.add_argument("--tones", action="store_true",
                    help="train on the steady tones of signals.make_tones as well")
    ap.add_argument("--results", default=None, help="folder of the trained networks")
    a = ap.parse_args()
    if a.results:
        common.RESULTS = os.path.abspath(a.results)
    torch.set_num_threads(a.threads)
    deadline = datetime.datetime.fromisoformat(a.deadline).replace(
        tzinfo=datetime.timezone.utc).timestamp()
    gains = a.gains or amps.GAINS
    rng = np.random.default_rng(1000 * a.amp + a.channels)
    net = A2Net(a.channels, seed=a.amp * 10 + a.channels)
    previous = None
    for i, gain in enumerate(gains):
        done = common.load_result(a.amp, gain, a.channels)
        if done is not None:
            net.from_stream(done["weights"])
            previous = gain
            continue
        first = previous is None
        if a.init_dir:
            if not load_committed(net, a.amp, gain, a.channels, a.init_dir):
                raise SystemExit("no model file of gain %.1f in %s" % (gain, a.init_dir))
            log("AMP%d N%d gain %.1f: fine-tunes %s (level x%.3f)" % (
                a.amp, a.channels, gain, a.init_dir, match_level(net, a.amp, gain)))
            first = False
        elif first and a.init_file:
            if not load_file(net, a.init_file, a.channels):
                raise SystemExit("no usable model in %s" % a.init_file)
            log("AMP%d N%d gain %.1f: starts from %s (level x%.3f)" % (
                a.amp, a.channels, gain, a.init_file, match_level(net, a.amp, gain)))
        elif first and not a.random_init and load_committed(net, a.amp, gain, a.channels):
            log("AMP%d N%d gain %.1f: starts from the committed model file" % (a.amp, a.channels, gain))
        todo = [g for g in gains[i:] if common.load_result(a.amp, g, a.channels) is None]
        weights = [weight_of(g, first and g == gain and not a.init_dir) for g in todo]
        remaining = deadline - time.time() - 15.0 * len(todo)  # validation and target time
        budget = max(30.0, remaining * weights[0] / sum(weights))
        log("AMP%d N%d gain %.1f: budget %.0f s (%d models left)" % (a.amp, a.channels, gain, budget, len(todo)))
        train_one(a.amp, gain, a.channels, net, budget, first, rng, a.tones)
        previous = gain
    log("AMP%d N%d: chain finished" % (a.amp, a.channels))


if __name__ == "__main__":
    sys.exit(main())
