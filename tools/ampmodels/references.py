"""Circuit-level reference amplifiers: chains of Debian's guitarix LV2 plug-ins.

The factory models learn these. `lv2host` (lv2host.c, built by setup.sh) runs a signal through a
chain of plug-ins offline at 48 kHz, in fixed blocks of BLOCK frames, after a second of silence
that lets worker-applied switches and smoothed controls settle. The plug-ins run at their own
internal rates (the JCM800 preamp solves its circuit at 96 kHz and resamples); their delay is
measured once per voice (measure_delay) and removed, so output sample i answers input sample i.

AMP1, American, clean to the edge of break-up: guitarix's amplifier with a 12AX7 preamp into a
push-pull 6V6 power stage and the Fender tone stack, its own cabinet off (the plug-in's
impulse responses do that). The gain step turns the amplifier's own pre-gain (-8 .. +16 dB) and
drive (0.1 .. 0.7) up together. On a 110 Hz sine at -16.5 dBFS peak the share of the output that
is not the fundamental then rises from about 1 % at gain 1.0 through 6 % at 5.5 to 11 % at 10.0,
where the power stage starts to break up. (A range from -20 dB stayed below 2 % up to gain 5.5:
the lower half of the knob changed nothing one could hear, nor anything a model reproduces to
that precision.)

AMP2, British, crunch to high gain: the JCM800 preamp (a DK-method circuit model of the preamp
and its tone stack) into a 12AX7 tube stage of the guitarix amplifier, tone stack and cabinet
off there. The gain step turns the JCM800's preamp control (0.45 .. 1.0) and the tube stage's
pre-gain (-12 .. 0 dB) up together.

Both gain maps are linear in the step, so drive rises evenly from step to step (REPORT.md shows
the harmonic levels). Tone controls sit at noon.
"""

import os
import subprocess
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(HERE, "work", "lv2host")
FS = 48000
BLOCK = 128
PREROLL = 48000

GX_AMP = "http://guitarix.sourceforge.net/plugins/gx_amp#GUITARIX"
JCM800 = "http://guitarix.sourceforge.net/plugins/gx_jcm800pre_#_jcm800pre_"
TUBE_12AX7, TUBE_12AX7_PP_6V6 = 0, 14
TONESTACK_FENDER, TONESTACK_OFF = 23, 26
CABINET_OFF = 18


def _step(gain):
    """0 at gain 1.0, 1 at gain 10.0."""
    return (gain - 1.0) / 9.0


def chain(amp, gain):
    """The plug-in chain of one model: a list of (URI, {port symbol: value})."""
    u = _step(gain)
    if amp == 1:
        return [(GX_AMP, {"model": TUBE_12AX7_PP_6V6, "t_model": TONESTACK_FENDER, "c_model": CABINET_OFF,
                          "PreGain": -8.0 + 24.0 * u, "Drive": 0.1 + 0.6 * u, "MasterGain": 0.0,
                          "Bass": 0.5, "Middle": 0.5, "Treble": 0.5})]
    return [(JCM800, {"P6v": 0.45 + 0.55 * u, "Bass": 0.5, "Middle": 0.5, "Treble": 0.5, "WET_DRY": 50.0,
                      "GAIN": 0.0}),
            (GX_AMP, {"model": TUBE_12AX7, "t_model": TONESTACK_OFF, "c_model": CABINET_OFF,
                      "PreGain": -12.0 + 12.0 * u, "MasterGain": 0.0})]


def render_raw(x, plugins):
    """x (float) through the chain, with the plug-ins' own delay still in it."""
    with tempfile.TemporaryDirectory(prefix="zel-lv2-") as tmp:
        src, dst = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
        np.asarray(x, dtype="<f4").tofile(src)
        args = [HOST, str(FS), str(BLOCK), str(PREROLL), src, dst]
        for i, (uri, controls) in enumerate(plugins):
            if i:
                args.append("--")
            args.append(uri)
            args += ["%s=%.9g" % (k, v) for k, v in controls.items()]
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("lv2host failed: " + r.stderr.strip())
        y = np.fromfile(dst, dtype="<f4").astype(np.float64)
    if y.size != len(x) or not np.all(np.isfinite(y)):
        raise RuntimeError("lv2host returned %d samples for %d, or non-finite ones" % (y.size, len(x)))
    return y


def measure_delay(plugins, taps=400, max_delay=64):
    """The chain's pure delay in samples: the largest shift d for which a causal linear filter of
    `taps` taps, fitted by least squares from the input to the output moved d samples earlier,
    still explains a quiet noise probe within 1.25 times the best fit's error. A linear-phase
    resampler's pre-ringing is given up; the causal part of the response is kept whole."""
    rng = np.random.default_rng(7)
    x = 0.003 * rng.standard_normal(24000)
    y = render_raw(x, plugins)
    idx = np.arange(taps + max_delay, x.size - max_delay)
    X = np.lib.stride_tricks.sliding_window_view(x, taps)[idx - taps + 1][:, ::-1]
    gram = X.T @ X  # the same for every shift: solve the normal equations once per shift
    errors = []
    for d in range(max_delay + 1):
        t = y[idx + d]
        w = np.linalg.solve(gram, X.T @ t)
        errors.append(float(np.sum((X @ w - t) ** 2) / np.sum(t ** 2)))
    best = min(errors)
    return max(d for d, e in enumerate(errors) if e <= 1.25 * best), errors


_delays = {}


def delay_of(amp):
    """One delay per voice, measured at its lowest gain step (the chain's delay does not depend
    on the gain controls), so every step of a voice is aligned alike."""
    if amp not in _delays:
        path = os.path.join(HERE, "work", "delay-AMP%d.txt" % amp)
        if os.path.exists(path):
            with open(path) as f:
                _delays[amp] = int(f.read())
        else:
            d, _ = measure_delay(chain(amp, 1.0))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("%d\n" % d)
            _delays[amp] = d
    return _delays[amp]


def run_amp(x, amp, gain):
    """The reference amplifier at 48 kHz in, 48 kHz out (unnormalised), delay removed."""
    d = delay_of(amp)
    x = np.asarray(x, dtype=np.float64)
    y = render_raw(np.concatenate([x, np.zeros(d)]), chain(amp, gain))
    return y[d:d + x.size]


if __name__ == "__main__":
    for a in (1, 2):
        d, e = measure_delay(chain(a, 1.0))
        print("AMP%d: delay %d samples; fit error by shift: %s" % (
            a, d, " ".join("%d:%.1e" % (i, v) for i, v in enumerate(e))))
