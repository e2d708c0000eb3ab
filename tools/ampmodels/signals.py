"""Seeded guitar-DI-like training and validation signals at 48 kHz.

Plucked strings are an extended Karplus-Strong model (a shaped pick excitation with pick-position
comb, a delay loop with a two-tap loss filter and pitch-dependent decay), played as single notes
over E2..E6, phrases, strummed chords, palm-muted chugs and bends/vibrato, through a resonant
pickup low-pass. Dynamics span soft to hard picking; the whole signal is scaled so that the
hardest picks peak at -1 dBFS and soft notes sit 20-30 dB lower. Log sweeps and noise bursts at
several levels are mixed in so that the amplifier sees every frequency and level.
"""

import numpy as np
from scipy import signal as sps

FS = 48000
OPEN_STRINGS = [40, 45, 50, 55, 59, 64]  # E2 A2 D3 G3 B3 E4
CHORD_SHAPES = [  # frets low E .. high E, None = not played
    [0, 2, 2, 1, 0, 0], [None, 0, 2, 2, 2, 0], [None, None, 0, 2, 3, 2], [3, 2, 0, 0, 0, 3],
    [None, 3, 2, 0, 1, 0], [0, 2, 2, 0, 0, 0], [None, 0, 2, 2, 1, 0], [None, None, 0, 2, 3, 1],
    [0, 2, 2, 1, 0, 0, "barre"], [None, 0, 2, 2, 2, 0, "barre"], [0, 2, 2, 0, 0, 0, "barre"],
]


def midi_hz(m):
    return 440.0 * 2.0 ** ((m - 69) / 12.0)


def pluck(rng, midi, dur, vel_db, mute=False, bright=None):
    """One plucked string note of dur seconds at relative level vel_db (0 dB = hard pick)."""
    f0 = midi_hz(midi)
    n = max(int(dur * FS), 64)
    period = FS / f0
    hard = np.clip((vel_db + 30.0) / 30.0, 0.0, 1.0)  # 0 soft .. 1 hard
    if bright is None:
        bright = rng.uniform(0.3, 0.9)
    # Loss filter y[n-D]*a + y[n-D-1]*(1-a): a near 1 is bright, 0.5 darkest.
    a = 0.5 + 0.5 * (0.55 + 0.4 * bright if not mute else 0.15 + 0.2 * bright)
    d = max(int(round(period - (1.0 - a))), 8)
    t60 = (rng.uniform(0.12, 0.35) if mute
           else np.interp(midi, [40, 88], [6.0, 1.2]) * rng.uniform(0.6, 1.2))
    g = 10.0 ** (-3.0 * period / (t60 * FS))
    # Excitation: one period of noise, low-passed harder for soft picks, with pick-position comb.
    exc = rng.standard_normal(d + 2)
    fc = np.clip(1500.0 + 9000.0 * hard * (0.5 + bright), 800.0, 20000.0)
    b, aa = sps.butter(2, fc / (FS / 2))
    exc = sps.lfilter(b, aa, np.concatenate([exc, np.zeros(d)]))[: d + 2]
    beta = rng.uniform(0.08, 0.3)
    k = max(int(beta * d), 1)
    exc[k:] = exc[k:] - exc[:-k]
    exc *= np.hanning(exc.size) ** 0.3
    y = np.zeros(n + d + 2)
    y[: exc.size] = exc
    # Block recursion: the loop reads only samples at least d old, so d samples at a time at once.
    for s in range(d + 2, n + d + 2, d):
        e = min(s + d, n + d + 2)
        y[s:e] += g * (a * y[s - d:e - d] + (1.0 - a) * y[s - d - 1:e - d - 1])
    y = y[:n]
    # Onset and release ramps keep the note free of clicks.
    ramp = min(n // 4, int(0.004 * FS))
    y[-ramp:] *= np.linspace(1.0, 0.0, ramp)
    peak = np.max(np.abs(y)) + 1e-12
    return y / peak * 10.0 ** (vel_db / 20.0)


def warp(y, cents):
    """Time-varying pitch change (bends, vibrato): read y at a rate 2^(cents/1200)."""
    rate = 2.0 ** (cents / 1200.0)
    pos = np.cumsum(rate) - rate[0]
    pos = pos[pos < y.size - 1]
    return np.interp(pos, np.arange(y.size), y)


class Score:
    def __init__(self, total_seconds):
        self.buf = np.zeros(int(total_seconds * FS) + 10 * FS)
        self.t = 0

    def add(self, y, at):
        at = int(at)
        e = min(at + y.size, self.buf.size)
        if e > at:
            self.buf[at:e] += y[: e - at]


def velocity(rng, style):
    if style == "soft":
        return rng.uniform(-30.0, -18.0)
    if style == "hard":
        return rng.uniform(-5.0, 0.0)
    return rng.uniform(-30.0, 0.0)


def section_notes(rng, sc, seconds):
    end = sc.t + seconds * FS
    style = rng.choice(["soft", "hard", "mixed", "mixed"])
    tempo = rng.uniform(0.12, 0.9)
    while sc.t < end:
        midi = int(rng.integers(40, 89))
        dur = tempo * rng.uniform(0.7, 3.0)
        ring = dur + rng.uniform(0.0, 1.0)
        sc.add(pluck(rng, midi, ring, velocity(rng, style)), sc.t)
        sc.t += int(dur * FS)


def section_phrase(rng, sc, seconds):
    """Fast legato-ish runs over a scale."""
    end = sc.t + seconds * FS
    root = int(rng.integers(40, 70))
    scale = np.array([0, 2, 3, 5, 7, 8, 10, 12, 14, 15, 17, 19])
    step = rng.uniform(0.07, 0.2)
    base = velocity(rng, "mixed")
    i = int(rng.integers(0, 4))
    while sc.t < end:
        i = int(np.clip(i + rng.integers(-2, 3), 0, scale.size - 1))
        midi = min(root + int(scale[i]), 88)
        v = np.clip(base + rng.uniform(-6, 6), -32.0, 0.0)
        sc.add(pluck(rng, midi, step * rng.uniform(1.0, 2.5), v), sc.t)
        sc.t += int(step * FS * rng.uniform(0.8, 1.2))


def chord_notes(rng):
    shape = CHORD_SHAPES[int(rng.integers(0, len(CHORD_SHAPES)))]
    shift = int(rng.integers(1, 10)) if shape[-1] == "barre" else 0
    frets = shape[:6]
    return [(s, OPEN_STRINGS[s] + f + shift) for s, f in enumerate(frets) if f is not None]


def section_strum(rng, sc, seconds):
    end = sc.t + seconds * FS
    style = rng.choice(["soft", "hard", "mixed"])
    beat = rng.uniform(0.18, 0.6)
    notes = chord_notes(rng)
    while sc.t < end:
        if rng.random() < 0.3:
            notes = chord_notes(rng)
        down = rng.random() < 0.6
        spread = rng.uniform(0.004, 0.035)
        order = notes if down else notes[::-1]
        v = velocity(rng, style)
        hold = beat * rng.choice([1, 1, 2, 0.5])
        for j, (_, midi) in enumerate(order):
            at = sc.t + int(j * spread / max(len(order) - 1, 1) * FS)
            sc.add(pluck(rng, midi, hold + 0.05, v + rng.uniform(-4, 1)), at)
        sc.t += int(hold * FS)


def section_palm_mute(rng, sc, seconds):
    end = sc.t + seconds * FS
    root = OPEN_STRINGS[int(rng.integers(0, 2))] + int(rng.integers(0, 8))
    eighth = rng.uniform(0.09, 0.25)
    while sc.t < end:
        if rng.random() < 0.15:
            root = OPEN_STRINGS[int(rng.integers(0, 2))] + int(rng.integers(0, 8))
        v = velocity(rng, "hard" if rng.random() < 0.7 else "mixed")
        power = [root, root + 7] + ([root + 12] if rng.random() < 0.5 else [])
        accent = rng.random() < 0.2
        for j, m in enumerate(power):
            sc.add(pluck(rng, m, (0.6 if accent else eighth * 1.2), v + rng.uniform(-3, 0),
                         mute=not accent), sc.t + int(j * 0.003 * FS))
        sc.t += int(eighth * FS)


def section_bends(rng, sc, seconds):
    end = sc.t + seconds * FS
    while sc.t < end:
        midi = int(rng.integers(52, 84))
        dur = rng.uniform(0.8, 2.5)
        y = pluck(rng, midi, dur + 0.5, velocity(rng, "mixed"), bright=rng.uniform(0.5, 1.0))
        n = y.size
        t = np.arange(n) / FS
        kind = rng.integers(0, 3)
        amount = rng.choice([100.0, 200.0, 300.0])
        t0, t1 = rng.uniform(0.05, 0.3), rng.uniform(0.1, 0.4)
        bend = amount * np.clip((t - t0) / t1, 0.0, 1.0)
        if kind == 1:  # bend and release
            rel = t0 + t1 + rng.uniform(0.2, 0.6)
            bend = bend * (1.0 - np.clip((t - rel) / t1, 0.0, 1.0))
        vib = rng.uniform(10.0, 40.0) * np.sin(2 * np.pi * rng.uniform(4.5, 7.0) * t) * (t > t0 + t1)
        cents = (bend if kind != 2 else 0.0) + vib
        sc.add(warp(y, cents), sc.t)
        sc.t += int(dur * FS)


def section_sweep(rng, sc, seconds):
    n = int(seconds * FS)
    f1, f2 = rng.uniform(30.0, 80.0), rng.choice([6000.0, 12000.0, 20000.0])
    t = np.arange(n) / FS
    k = np.log(f2 / f1)
    phase = 2 * np.pi * f1 * seconds / k * (np.exp(t / seconds * k) - 1.0)
    lvl = 10.0 ** (rng.uniform(-40.0, -8.0) / 20.0)
    env = np.minimum(1.0, np.minimum(t, seconds - t) / 0.02)
    if f2 > 12000:
        lvl *= 0.3
    sc.add(lvl * env * np.sin(phase), sc.t)
    sc.t += n + int(0.1 * FS)


def section_noise(rng, sc, seconds):
    end = sc.t + seconds * FS
    while sc.t < end:
        n = int(rng.uniform(0.1, 0.5) * FS)
        x = rng.standard_normal(n)
        if rng.random() < 0.6:  # pinkish: a gentle low-pass tilt
            b, a = sps.butter(1, rng.uniform(300.0, 3000.0) / (FS / 2))
            x = sps.lfilter(b, a, x) * 3.0
        env = np.exp(-np.arange(n) / (n * rng.uniform(0.1, 0.6)))
        env[: int(0.002 * FS)] *= np.linspace(0, 1, int(0.002 * FS))
        lvl = 10.0 ** (rng.uniform(-40.0, -10.0) / 20.0)
        x = x / (np.max(np.abs(x)) + 1e-12) * lvl * env
        sc.add(x, sc.t)
        sc.t += n + int(rng.uniform(0.0, 0.2) * FS)


SECTIONS = [  # (function, share of the time, section length range in seconds)
    (section_notes, 0.25, (4, 10)),
    (section_phrase, 0.15, (3, 8)),
    (section_strum, 0.24, (4, 10)),
    (section_palm_mute, 0.12, (3, 7)),
    (section_bends, 0.10, (3, 7)),
    (section_sweep, 0.07, (2, 4)),
    (section_noise, 0.07, (1, 3)),
]


def make_signal(seconds, seed):
    """A float64 numpy array of `seconds` seconds at 48 kHz."""
    rng = np.random.default_rng(seed)
    sc = Score(seconds)
    shares = np.array([s[1] for s in SECTIONS])
    pickup_b, pickup_a = _pickup(rng)
    strings = np.zeros_like(sc.buf)
    others = np.zeros_like(sc.buf)
    # Every section kind appears at least once, then random sections fill the time.
    order = list(range(len(SECTIONS)))
    rng.shuffle(order)
    while sc.t < seconds * FS:
        idx = order.pop() if order else int(rng.choice(len(SECTIONS), p=shares / shares.sum()))
        fn, _, (lo, hi) = SECTIONS[idx]
        dest = others if fn in (section_sweep, section_noise) else strings
        keep = sc.buf
        sc.buf = dest
        fn(rng, sc, rng.uniform(lo, hi))
        sc.buf = keep
        sc.t += int(rng.uniform(0.0, 0.4) * FS)  # short pauses between sections
    n = int(seconds * FS)
    strings = sps.lfilter(pickup_b, pickup_a, strings[:n])
    # The hardest pick peaks at -1 dBFS; other hard picks land a few dB below it.
    strings *= 0.89 / (np.max(np.abs(strings)) + 1e-12)
    x = strings + others[:n]
    x += 10.0 ** (-85.0 / 20.0) * rng.standard_normal(n)  # pickup and interface hiss
    fade = int(0.01 * FS)
    x[:fade] *= np.linspace(0, 1, fade)
    x[-fade:] *= np.linspace(1, 0, fade)
    return np.clip(x, -0.999, 0.999)


def make_tones(seconds, seed):
    """Steady tones: held sines of 0.4 .. 1.0 s, log-uniform in 55 .. 1300 Hz, at peak levels
    uniform in -36 .. -3 dBFS, with 5 ms fades and short gaps. A plucked note decays before the
    amplifier has settled on it; a held one shows the harmonic levels a steady note gets, which
    a model must reproduce as well as the attack."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    x = np.zeros(n)
    t = int(0.25 * FS)  # silence first: the amplifier starts settled
    fade = int(0.005 * FS)
    while True:
        length = int(rng.uniform(0.4, 1.0) * FS)
        if t + length > n:
            break
        f = np.exp(rng.uniform(np.log(55.0), np.log(1300.0)))
        level = 10.0 ** (rng.uniform(-36.0, -3.0) / 20.0)
        y = level * np.sin(2 * np.pi * f * np.arange(length) / FS + rng.uniform(0, 2 * np.pi))
        y[:fade] *= np.linspace(0, 1, fade)
        y[-fade:] *= np.linspace(1, 0, fade)
        x[t:t + length] = y
        t += length + int(rng.uniform(0.02, 0.15) * FS)
    return x


def _pickup(rng):
    """Resonant pickup low-pass (inductance with cable capacitance) and a DC block."""
    f = 3800.0
    q = 1.6
    b, a = sps.iirfilter(2, f / (FS / 2), btype="lowpass", ftype="butter")
    w0 = 2 * np.pi * f / FS
    alpha = np.sin(w0) / (2 * q)
    b = np.array([(1 - np.cos(w0)) / 2, 1 - np.cos(w0), (1 - np.cos(w0)) / 2])
    a = np.array([1 + alpha, -2 * np.cos(w0), 1 - alpha])
    hb, ha = sps.butter(1, 20.0 / (FS / 2), btype="highpass")
    return np.convolve(b, hb) / a[0], np.convolve(a / a[0], ha)


if __name__ == "__main__":
    import sys, time
    t0 = time.time()
    x = make_signal(float(sys.argv[1]) if len(sys.argv) > 1 else 30.0, 1)
    print("%.1f s made in %.1f s; peak %.2f dBFS, rms %.1f dBFS" % (
        x.size / FS, time.time() - t0, 20 * np.log10(np.max(np.abs(x))),
        10 * np.log10(np.mean(x ** 2))))
