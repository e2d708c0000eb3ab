#!/usr/bin/python3
"""Measures the factory cabinets' level on a guitar and prints the constant the
cabinet stage bounds user cabinets by (dsp/ImpulseResponse.h,
kLoudestFactoryBroadbandGain).

The level of a cabinet on a guitar is the RMS gain of its taps (the response
times the stage's -18 dB, as dsp::ImpulseResponse builds them at 48 kHz) on a
signal with a guitar's long-term spectrum: equal power in every octave from
100 Hz to 3.5 kHz, falling by 12 dB an octave outside (second-order edges).
A DI guitar's strings, pick and pickup spread its power that way over chords,
mutes and single notes. The spectrum is read at the same bins as
dsp::ImpulseResponse::broadbandGain reads it (a zero-padded transform of at
least 16384 points and four times the taps), so the two agree to rounding.

Run: /usr/bin/python3 tools/resources/cabinet_level.py   (under a second)
"""

import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
IR_FOLDER = os.path.join(HERE, "..", "..", "resources", "ir")
RATE = 48000.0
MAX_TAPS = 8192
LOW_EDGE = 100.0
HIGH_EDGE = 3500.0


def stage_taps(samples):
    """The taps dsp::ImpulseResponse builds at 48 kHz, in time order, as float32."""
    gain = np.float32(10.0 ** -0.9 * 48000.0 / RATE)
    return (gain * samples[:MAX_TAPS].astype(np.float32)).astype(np.float32)


def guitar_weights(frequencies):
    f = np.maximum(frequencies, 1.0e-9)
    low = (f / LOW_EDGE) ** 4
    return (1.0 / f) * low / (1.0 + low) / (1.0 + (f / HIGH_EDGE) ** 4)


def broadband_gain(taps, rate):
    n = 16384
    while n < 4 * len(taps):
        n *= 2
    spectrum = np.abs(np.fft.rfft(taps.astype(np.float64), n)) ** 2
    k = np.arange(1, n // 2 + 1)
    w = guitar_weights(k * rate / n)
    return float(np.sqrt(np.sum(spectrum[1:] * w) / np.sum(w)))


def main():
    levels = []
    for i in range(1, 19):
        data = np.fromfile(os.path.join(IR_FOLDER, "Zel %d.bin" % i), dtype="<f4", offset=8)
        levels.append(broadband_gain(stage_taps(data), RATE))
        print("Zel %2d  %+.2f dB" % (i, 20.0 * np.log10(levels[-1])))
    loudest = int(np.argmax(levels))
    print("loudest: Zel %d, %+.3f dB" % (loudest + 1, 20.0 * np.log10(levels[loudest])))
    print("    static constexpr double kLoudestFactoryBroadbandGain = %.9g;" % levels[loudest])


if __name__ == "__main__":
    main()
