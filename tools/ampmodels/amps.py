"""Reference amplifier simulations that the factory models learn.

Two voices, each a chain of short linear filters and static waveshapers, run at 4x the model rate
(polyphase up- and down-sampling with long Kaiser-window filters), so the targets carry no
aliasing. All filters settle within a few milliseconds (lowest corner 20 Hz, about 8 ms), well
inside the network's 6346-sample (132 ms) receptive field; nothing holds a longer envelope.

"AMP1": clean to edge of breakup, American style - input coupling, bright shelf, one triode stage,
a scooped bright tone stack and a push-pull power stage whose drive rises with the gain so that it
breaks up only at the top steps.

"AMP2": crunch to high gain, British style - three cascaded triode stages with coupling
high-passes and Miller low-passes, a mid-forward tone stack with presence, and a power stage.

The triode curve tanh(v + b) - tanh(b) is asymmetric (b != 0), so even harmonics appear from
the smallest levels up. Each training target is scaled to one RMS level on the training signal;
export.py sets the final output level of every model file.
"""

import numpy as np
from scipy import signal as sps

FS = 48000
OS = 4
FS_OS = FS * OS
GAINS = [1.0 + 0.5 * i for i in range(19)]
AMPS = (1, 2)
TARGET_RMS_DB = -23.0
GAIN_RANGE_DB = 40.0

# Resampling filter at the oversampled rate: pass to 20 kHz, stop from 28 kHz (~-90 dB).
_RS_TAPS = sps.firwin(48 * OS + 1, 23500.0, window=("kaiser", 9.0), fs=FS_OS)


def upsample(x):
    return sps.resample_poly(x, OS, 1, window=_RS_TAPS)


def downsample(x):
    return sps.resample_poly(x, 1, OS, window=_RS_TAPS)


def model_name(amp, gain):
    return "AMP%d-GAIN%.1f" % (amp, gain)


# -- filters at the oversampled rate (RBJ biquads and first-order sections) -----------------------

def _bilinear1(b_s, a_s):
    return sps.bilinear(b_s, a_s, FS_OS)


def hp1(f):
    w = 2 * np.pi * f
    return _bilinear1([1.0, 0.0], [1.0, w])


def lp1(f):
    w = 2 * np.pi * f
    return _bilinear1([w], [1.0, w])


def shelf1_high(f, db):
    """First-order high shelf: unity at DC, 10^(db/20) at high frequencies, corner f."""
    g = 10.0 ** (db / 20.0)
    w = 2 * np.pi * f
    return _bilinear1([g, w * np.sqrt(g)], [1.0, w * np.sqrt(g)])


def _rbj(kind, f, q, db=0.0):
    A = 10.0 ** (db / 40.0)
    w0 = 2 * np.pi * f / FS_OS
    cw, sw = np.cos(w0), np.sin(w0)
    al = sw / (2 * q)
    if kind == "lp":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        a = [1 + al, -2 * cw, 1 - al]
    elif kind == "peak":
        b = [1 + al * A, -2 * cw, 1 - al * A]
        a = [1 + al / A, -2 * cw, 1 - al / A]
    elif kind == "lowshelf":
        s = 2 * np.sqrt(A) * al
        b = [A * ((A + 1) - (A - 1) * cw + s), 2 * A * ((A - 1) - (A + 1) * cw),
             A * ((A + 1) - (A - 1) * cw - s)]
        a = [(A + 1) + (A - 1) * cw + s, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - s]
    elif kind == "highshelf":
        s = 2 * np.sqrt(A) * al
        b = [A * ((A + 1) + (A - 1) * cw + s), -2 * A * ((A - 1) + (A + 1) * cw),
             A * ((A + 1) + (A - 1) * cw - s)]
        a = [(A + 1) - (A - 1) * cw + s, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - s]
    else:
        raise ValueError(kind)
    b, a = np.array(b), np.array(a)
    return b / a[0], a / a[0]


def filt(x, *sections):
    for b, a in sections:
        x = sps.lfilter(b, a, x)
    return x


def triode(v, bias):
    return np.tanh(v + bias) - np.tanh(bias)


def gain_db(gain):
    return (gain - 1.0) / 9.0 * GAIN_RANGE_DB


# -- the two voices ---------------------------------------------------------------------------------

def amp1_os(x, gain):
    g1 = 10.0 ** ((-24.0 + gain_db(gain)) / 20.0)
    power_drive = 0.45 * 10.0 ** (gain_db(gain) / GAIN_RANGE_DB * 13.0 / 20.0)
    x = filt(x, hp1(25.0), shelf1_high(2500.0, 6.0))
    x = triode(g1 * x, 0.25)
    x = filt(x, lp1(12000.0), hp1(20.0))
    x = filt(x, _rbj("lowshelf", 120.0, 0.7, 3.0), _rbj("peak", 550.0, 0.6, -7.0),
             _rbj("highshelf", 2800.0, 0.7, 4.0))
    x = triode(power_drive * x, 0.08)
    x = filt(x, hp1(40.0), _rbj("lp", 10000.0, 0.707))
    return x


def amp2_os(x, gain):
    g1 = 10.0 ** ((-18.0 + gain_db(gain)) / 20.0)
    x = filt(x, hp1(30.0))
    x = triode(g1 * x, 0.35)
    x = filt(x, hp1(150.0), lp1(10000.0))
    x = triode(8.0 * x, -0.25)
    x = filt(x, hp1(60.0), lp1(7000.0))
    x = triode(3.0 * x, 0.2)
    x = filt(x, lp1(8000.0))
    x = filt(x, _rbj("lowshelf", 150.0, 0.7, -2.0), _rbj("peak", 750.0, 0.8, 5.0),
             _rbj("highshelf", 3500.0, 0.7, 3.0))
    x = triode(1.2 * x, 0.1)
    x = filt(x, hp1(50.0), _rbj("lp", 9000.0, 0.707))
    return x


def run_amp(x, amp, gain):
    """The reference amplifier at 48 kHz in, 48 kHz out (unnormalised), computed oversampled."""
    y = (amp1_os if amp == 1 else amp2_os)(upsample(np.asarray(x, dtype=np.float64)), gain)
    return downsample(y)[: len(x)]


def output_scale(y_train):
    """The factor that brings a model's output on the training signal to TARGET_RMS_DB."""
    return 10.0 ** (TARGET_RMS_DB / 20.0) / np.sqrt(np.mean(y_train ** 2))
