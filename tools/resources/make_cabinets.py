#!/usr/bin/python3
"""Synthesises the eighteen factory cabinet impulse responses.

Each cabinet is described physically: one to four 12" speakers in an open or
closed box, the speaker's in-box resonance, its cone modes (in-phase rings give
peaks, anti-phase rings give dips; how strongly a mode shows depends on where
over the cone the microphone sits), the voice-coil and cone mass roll-off, the
microphone (type, distance, angle, proximity effect) and the paths by which
sound reaches it: the speaker in front of it, the other speakers of the box,
the floor, the rear wave of an open back and the first reflections of the room.

Every path is built as a minimum-phase response from its magnitude, delayed by
its travel time and summed. The result is normalised so that a guitar-amp
spectrum (pink noise through a typical amplifier response, K-weighted) comes
out 18 dB louder, which the cabinet stage's fixed -18 dB gain takes back, and
written as:
  resources/ir/Zel N.bin  8-byte little-endian double 48000.0, 24,000 float32
  resources/ir/Zel N.wav  the same samples, 24-bit mono PCM with broadcast-wave
                          metadata ("bext" before the samples, "LIST" after)

Run: /usr/bin/python3 tools/resources/make_cabinets.py   (a few seconds)
"""

import os
import struct
import sys

import numpy as np
from scipy import special

RATE = 48000
LENGTH = 24000          # samples stored per impulse response (half a second)
ACTIVE = 2048           # everything from this sample on is exactly zero
TAPER_START = 576       # 12 ms: from here a raised-cosine taper ends the response at ACTIVE
NFFT = 1 << 15
SPEED_OF_SOUND = 343.0
CONE_RADIUS = 0.125     # effective radiating radius of a 12" cone (m)
TARGET_GAIN_DB = 18.0   # loudness gain over the reference spectrum
WAV_SIZE = 73984        # exact size of every WAV recording (bytes)
WAV_SCALE = 0.25        # the recordings sit 12 dB lower, so their peaks fit 24-bit full scale
SEED = 20240611

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT_DIR = os.path.join(ROOT, "resources", "ir")

freqs = np.fft.rfftfreq(NFFT, 1.0 / RATE)
f_safe = np.maximum(freqs, 1e-3)
s = 1j * f_safe  # Laplace variable in Hz units (the 2*pi cancels in ratios)


# ---------------------------------------------------------------- building blocks
def highpass2(fc, q):
    w = fc
    return s * s / (s * s + s * w / q + w * w)


def lowpass2(fc, q):
    w = fc
    return w * w / (s * s + s * w / q + w * w)


def highpass1(fc):
    return s / (s + fc)


def lowpass1(fc):
    return fc / (s + fc)


def bandpass(fc, q):
    """Resonator with unit gain at fc."""
    return (s * fc / q) / (s * s + s * fc / q + fc * fc)


def peaking(fc, gain_db, q):
    """Analogue peaking section (magnitude only is used)."""
    a = 10.0 ** (gain_db / 40.0)
    return (s * s + s * (a * fc / q) + fc * fc) / (s * s + s * (fc / (a * q)) + fc * fc)


def shelf_high(fc, gain_db):
    g = 10.0 ** (gain_db / 20.0)
    return (g * s + fc) / (s + fc)


def piston_directivity(angle_deg, radius=CONE_RADIUS, depth=0.75):
    """|2 J1(x)/x| of a rigid piston, blended with a constant: a real cone beams
    less than a flat piston."""
    if angle_deg <= 0.0:
        return np.ones_like(freqs)
    k = 2.0 * np.pi * f_safe / SPEED_OF_SOUND
    x = k * radius * np.sin(np.radians(angle_deg))
    d = np.abs(np.where(x < 1e-6, 1.0, 2.0 * special.j1(x) / np.maximum(x, 1e-6)))
    return (1.0 - depth) + depth * d


def proximity(distance_m, pattern, lowcut):
    """Near-field bass lift of a pressure-gradient microphone.

    pattern: share of pressure-gradient pickup (0 omni, 0.5 cardioid, 1 figure-8);
    lowcut: corner of the capsule's built-in bass roll-off that tames the lift."""
    k = 2.0 * np.pi * f_safe / SPEED_OF_SOUND
    grad = 1.0 + 1.0 / (1j * k * distance_m)
    resp = (1.0 - pattern) + pattern * grad
    if lowcut > 0.0:
        resp = resp * highpass1(lowcut)
    return resp * highpass2(35.0, 0.7)


MICS = {
    # presence lift, top end, gradient share
    "dynamic": dict(presence=(5200.0, 4.0, 1.2), top=(13000.0, 0.8), pattern=0.5, lowcut=500.0),
    "ribbon": dict(presence=(3000.0, -1.5, 0.6), top=(8000.0, 0.6), pattern=1.0, lowcut=300.0),
    "condenser": dict(presence=(9000.0, 2.0, 1.0), top=(18000.0, 0.7), pattern=0.5, lowcut=120.0),
    "omni": dict(presence=(8000.0, 1.0, 1.0), top=(18000.0, 0.7), pattern=0.0, lowcut=0.0),
}


def mic_response(kind, distance_m):
    m = MICS[kind]
    f0, g, q = m["presence"]
    top_f, top_q = m["top"]
    return peaking(f0, g, q) * lowpass2(top_f, top_q) * proximity(distance_m, m["pattern"], m["lowcut"])


# ---------------------------------------------------------------- speaker model
class Speaker:
    """One 12" guitar loudspeaker: in-box resonance, cone modes and roll-off."""

    def __init__(self, fs, qtc, modes, cutoff, box="closed", lift_db=3.0):
        self.fs = fs
        self.qtc = qtc
        self.modes = modes      # (frequency Hz, strength, Q, ring order)
        self.cutoff = cutoff    # start of the steep upper roll-off
        self.box = box
        self.lift_db = lift_db  # rising upper-mid response of a stiff paper cone

    def response(self, mic_radius, jitter=1.0):
        """Complex response for a microphone over the cone at mic_radius (0 at the
        dust cap, 1 at the surround)."""
        h = highpass2(self.fs, self.qtc)
        if self.box == "open":
            # Front and rear waves cancel below the baffle's dipole corner.
            h = h * highpass1(self.fs * 0.6)
        # The cone moves as one piston up to its first break-up; above that, ring
        # modes radiate in or out of phase with the piston. Each mode's share at
        # the microphone follows its ring shape across the cone.
        cone = np.ones_like(s)
        for f0, strength, q, order in self.modes:
            zero = special.jn_zeros(0, order)[-1]
            shape = 0.4 + 0.6 * special.j0(zero * mic_radius * 0.92)
            cone = cone + strength * shape * bandpass(f0 * jitter, q)
        h = h * cone
        h = h * shelf_high(1800.0, self.lift_db + 3.0)
        # Voice-coil inductance and cone mass: a steep fall above the cut-off; it
        # comes lower the further out the microphone sits.
        fc = self.cutoff * (1.0 - 0.28 * mic_radius ** 1.5)
        h = h * lowpass2(fc, 0.52) * lowpass2(fc, 0.71) * lowpass2(fc, 1.93)
        return h


# Speaker families (modes chosen like measured guitar speakers: an anti-phase
# low-mid ring, presence rings between 1 and 5 kHz, and anti-phase rings
# between them that cut the narrow notches).
def speaker_greenback(box):
    return Speaker(82.0, 1.7, [(550, -0.35, 1.5, 1), (1250, 0.8, 4.0, 1), (2100, 1.8, 4.5, 2),
                               (2900, -0.8, 7.0, 2), (3600, 2.0, 5.5, 3), (4400, -0.75, 8.0, 3)], 4700.0, box, 3.0)


def speaker_v30(box):
    return Speaker(96.0, 1.8, [(600, -0.45, 1.4, 1), (1400, -0.45, 4.0, 1), (2500, 2.6, 4.0, 2),
                               (3300, -0.8, 8.0, 2), (4100, 2.2, 6.0, 3), (5100, -0.7, 9.0, 3)], 5600.0, box, 4.0)


def speaker_alnico_blue(box):
    return Speaker(90.0, 1.55, [(500, -0.25, 1.5, 1), (1100, 0.7, 3.5, 1), (1900, -0.65, 6.0, 2),
                                (2700, 2.2, 4.0, 2), (3800, 1.6, 5.0, 3), (4700, -0.7, 9.0, 3)], 6000.0, box, 3.5)


def speaker_american_ceramic(box):
    return Speaker(104.0, 1.5, [(450, -0.3, 1.2, 1), (1300, -0.55, 3.0, 1), (2200, 1.4, 3.5, 2),
                                (3200, 1.8, 4.0, 2), (4200, -0.8, 7.0, 3), (5000, 1.5, 6.0, 3)], 6100.0, box, 2.5)


def speaker_modern(box):
    return Speaker(112.0, 1.9, [(650, -0.55, 1.3, 1), (1600, 0.9, 4.0, 2), (2800, 2.8, 4.0, 2),
                                (3600, -0.95, 9.0, 3), (4400, 2.4, 7.0, 3)], 5200.0, box, 4.0)


def speaker_vintage_ceramic(box):
    return Speaker(76.0, 1.6, [(700, 0.5, 2.0, 1), (1600, -0.6, 6.0, 2), (2300, 1.6, 4.5, 2),
                               (3100, -0.7, 7.0, 3), (3800, 1.4, 6.0, 3)], 4200.0, box, 2.0)


# ---------------------------------------------------------------- the cabinets
# speakers: 1, 2 or 4 (2x12 side by side, 4x12 square, 0.34 m apart);
# mic: kind, radius over the cone (0 cap .. 1 edge), distance (m), angle (deg);
# height: speaker centre above the floor; back: wall distance behind an open back;
# room: (width, depth, height, reflection gain) or None; blend: a second mic path.
CABINETS = [
    dict(name="1x12 open-back combo, American ceramic, dynamic on the cap at 2 cm",
         make=speaker_american_ceramic, box="open", speakers=1, mic=("dynamic", 0.0, 0.02, 0.0),
         height=0.45, back=0.5, room=None, thump=(180.0, 1.0)),
    dict(name="2x12 open-back, alnico blue, dynamic at the cap edge at 2.5 cm",
         make=speaker_alnico_blue, box="open", speakers=2, mic=("dynamic", 0.25, 0.025, 0.0),
         height=0.42, back=0.4, room=None, thump=(160.0, 1.0)),
    dict(name="4x12 closed-back, greenback, dynamic between cap and cone at 2.5 cm",
         make=speaker_greenback, box="closed", speakers=4, mic=("dynamic", 0.4, 0.025, 0.0),
         height=0.3, back=None, room=None, thump=(110.0, 2.0)),
    dict(name="4x12 closed-back, V30, dynamic on the cap at 1 cm",
         make=speaker_v30, box="closed", speakers=4, mic=("dynamic", 0.05, 0.01, 0.0),
         height=0.3, back=None, room=None, thump=(120.0, 2.0)),
    dict(name="4x12 closed-back, V30, dynamic at the cone edge at 2.5 cm",
         make=speaker_v30, box="closed", speakers=4, mic=("dynamic", 0.85, 0.025, 0.0),
         height=0.3, back=None, room=None, thump=(120.0, 2.0)),
    dict(name="2x12 closed-back, greenback, dynamic 30 degrees off-axis at 3 cm",
         make=speaker_greenback, box="closed", speakers=2, mic=("dynamic", 0.3, 0.03, 30.0),
         height=0.4, back=None, room=None, thump=(140.0, 1.5)),
    dict(name="1x12 closed-back compact box, V30, dynamic on the cap at 2 cm",
         make=lambda box: Speaker(122.0, 1.55, speaker_v30(box).modes, 6000.0, box, 3.0),
         box="closed", speakers=1, mic=("dynamic", 0.1, 0.02, 0.0),
         height=0.35, back=None, room=None, thump=(150.0, -1.5)),
    dict(name="4x12 closed-back, greenback, condenser at 30 cm (floor comb)",
         make=speaker_greenback, box="closed", speakers=4, mic=("condenser", 0.3, 0.30, 0.0),
         height=0.3, back=None, room=None, thump=(110.0, 2.0)),
    dict(name="2x12 open-back, alnico blue, omni room mic at 1.5 m",
         make=speaker_alnico_blue, box="open", speakers=2, mic=("omni", 0.0, 1.5, 0.0),
         height=0.42, back=0.5, room=(5.5, 4.2, 2.7, 0.62), thump=(160.0, 1.0)),
    dict(name="4x12 closed-back, V30, condenser room mic at 2 m",
         make=speaker_v30, box="closed", speakers=4, mic=("condenser", 0.3, 2.0, 0.0),
         height=0.3, back=None, room=(6.5, 5.0, 3.0, 0.55), thump=(95.0, 2.5)),
    dict(name="1x12 open-back, alnico blue, dynamic near the edge 40 degrees off-axis",
         make=speaker_alnico_blue, box="open", speakers=1, mic=("dynamic", 0.7, 0.03, 40.0),
         height=0.45, back=0.6, room=None, thump=(190.0, 1.0)),
    dict(name="2x12 closed-back, vintage ceramic, ribbon at 10 cm",
         make=speaker_vintage_ceramic, box="closed", speakers=2, mic=("ribbon", 0.2, 0.10, 0.0),
         height=0.4, back=None, room=None, thump=(140.0, 1.5)),
    dict(name="4x12 closed-back, modern high-gain speaker, dynamic on the cap at 1 cm",
         make=speaker_modern, box="closed", speakers=4, mic=("dynamic", 0.0, 0.01, 0.0),
         height=0.3, back=None, room=None, thump=(125.0, 2.5)),
    dict(name="1x12 open-back, alnico blue, dynamic at the cap edge at 5 cm, small room",
         make=speaker_alnico_blue, box="open", speakers=1, mic=("dynamic", 0.3, 0.05, 0.0),
         height=0.45, back=0.4, room=(3.5, 3.0, 2.4, 0.45), thump=(185.0, 1.0)),
    dict(name="2x12 open-back, American ceramic, close dynamic blended with a 60 cm condenser",
         make=speaker_american_ceramic, box="open", speakers=2, mic=("dynamic", 0.2, 0.025, 0.0),
         height=0.42, back=0.5, room=None, thump=(160.0, 1.0),
         blend=(("condenser", 0.3, 0.6, 0.0), 0.5)),
    dict(name="4x12 closed-back, greenback, close dynamic blended with a ribbon at the edge",
         make=speaker_greenback, box="closed", speakers=4, mic=("dynamic", 0.15, 0.02, 0.0),
         height=0.3, back=None, room=None, thump=(110.0, 2.0),
         blend=(("ribbon", 0.75, 0.05, 0.0), 0.7)),
    dict(name="1x12 closed-back, modern speaker, condenser 10 degrees off-axis at 15 cm",
         make=speaker_modern, box="closed", speakers=1, mic=("condenser", 0.0, 0.15, 10.0),
         height=0.4, back=None, room=None, thump=(210.0, 2.0)),
    dict(name="4x12 closed-back, vintage ceramic, condenser at 40 cm in a live room",
         make=speaker_vintage_ceramic, box="closed", speakers=4, mic=("condenser", 0.3, 0.4, 0.0),
         height=0.3, back=None, room=(4.5, 3.8, 2.6, 0.7), thump=(105.0, 2.0)),
]


def speaker_positions(count):
    if count == 1:
        return [(0.0, 0.0)]
    if count == 2:
        return [(0.0, 0.0), (0.34, 0.0)]
    return [(0.0, 0.0), (0.34, 0.0), (0.0, -0.34), (0.34, -0.34)]


def minimum_phase(magnitude):
    """Minimum-phase spectrum with the given magnitude (real cepstrum folding)."""
    log_mag = np.log(np.maximum(magnitude, 1e-9))
    cep = np.fft.irfft(log_mag, NFFT)
    fold = np.zeros(NFFT)
    fold[0] = cep[0]
    fold[1:NFFT // 2] = 2.0 * cep[1:NFFT // 2]
    fold[NFFT // 2] = cep[NFFT // 2]
    return np.exp(np.fft.rfft(fold))


def delay(seconds):
    return np.exp(-2j * np.pi * freqs * seconds)


def effective_distance(d):
    # A cone is no point source: close up, the pressure stays bounded.
    return np.sqrt(d * d + (0.5 * CONE_RADIUS) ** 2)


def mic_paths(cab, mic, rng):
    """All paths from the cabinet to one microphone: (complex spectrum)."""
    kind, radius, dist, angle = mic
    spk_proto = cab["make"](cab["box"])
    positions = speaker_positions(cab["speakers"])
    mic_resp = mic_response(kind, dist)
    # The microphone stands in front of the first speaker, offset over the cone.
    mic_x = radius * CONE_RADIUS + dist * np.tan(np.radians(angle))
    mic_y = 0.0
    r0 = effective_distance(dist)
    total = np.zeros_like(s)
    thump_f, thump_db = cab["thump"]
    box = peaking(thump_f, thump_db, 1.8)
    if cab["box"] == "closed":
        # Standing wave across the box depth leaks through the cones.
        box = box * peaking(SPEED_OF_SOUND / (2 * 0.30), -1.5, 4.0) * peaking(SPEED_OF_SOUND / 0.30, 1.0, 5.0)
    direct_arrival = None
    for i, (sx, sy) in enumerate(positions):
        jitter = 1.0 + 0.03 * rng.standard_normal() if i else 1.0
        lateral = np.hypot(mic_x - sx, mic_y - sy)
        path = np.hypot(dist, lateral)
        ang = np.degrees(np.arctan2(lateral, dist)) if i else angle
        over = min(lateral / CONE_RADIUS, 1.0) if i == 0 else 0.35
        spk = Speaker(spk_proto.fs, spk_proto.qtc, spk_proto.modes, spk_proto.cutoff, cab["box"], spk_proto.lift_db)
        mag = np.abs(spk.response(over, jitter) * box * mic_resp) * piston_directivity(ang)
        gain = r0 / effective_distance(path)
        if direct_arrival is None:
            direct_arrival = path
        total = total + gain * minimum_phase(mag) * delay((path - direct_arrival) / SPEED_OF_SOUND)
    base = np.abs(spk_proto.response(0.35) * box * mic_resp)
    # Floor bounce: an image source mirrored below the floor.
    h = cab["height"]
    floor_path = np.hypot(dist, 2 * h)
    floor_angle = np.degrees(np.arctan2(2 * h, dist))
    floor = 0.8 * r0 / effective_distance(floor_path) * base * piston_directivity(floor_angle) * np.abs(lowpass1(6000.0))
    total = total + minimum_phase(floor) * delay((floor_path - dist) / SPEED_OF_SOUND)
    # Open back: the inverted rear wave bounces off the wall behind the box.
    if cab["back"] is not None:
        rear_path = dist + 2 * cab["back"] + 0.25
        rear = 0.7 * r0 / effective_distance(rear_path) * base * np.abs(lowpass2(1400.0, 0.7))
        total = total - minimum_phase(rear) * delay((rear_path - dist) / SPEED_OF_SOUND)
    # The room: first- and second-order image sources of a shoebox room.
    if cab["room"] is not None:
        width, depth, height, refl = cab["room"]
        src = np.array([width * 0.5 + rng.uniform(-0.3, 0.3), 1.0 + rng.uniform(-0.2, 0.2), h])
        mic_pos = src + np.array([mic_x, dist, 0.0])
        dims = np.array([width, depth, height])
        for nx in range(-2, 3):
            for ny in range(-2, 3):
                for nz in range(-2, 3):
                    order = abs(nx) + abs(ny) + abs(nz)
                    if order == 0 or order > 2:
                        continue
                    img = np.empty(3)
                    for axis, n in enumerate((nx, ny, nz)):
                        l_ax = dims[axis]
                        img[axis] = n * l_ax + (src[axis] if n % 2 == 0 else l_ax - src[axis])
                    d_img = np.linalg.norm(img - mic_pos)
                    back_angle = np.degrees(np.arccos(np.clip((img - src)[1] / max(d_img, 1e-6), -1, 1)))
                    g = (refl ** order) * r0 / effective_distance(d_img)
                    absorb = np.abs(lowpass1(5000.0 / order)) * piston_directivity(min(back_angle, 90.0), depth=0.5)
                    total = total + g * minimum_phase(base * absorb) * delay((d_img - dist) / SPEED_OF_SOUND)
        # Late diffuse build-up: decaying, darkening noise; gone well before the end.
        n = np.arange(ACTIVE)
        tail_start = int(0.004 * RATE)
        env = np.where(n >= tail_start, np.exp(-(n - tail_start) / (0.0045 * RATE)), 0.0)
        env *= np.clip((n - tail_start) / (0.006 * RATE), 0, 1)
        noise = rng.standard_normal(ACTIVE) * env
        tail = np.fft.rfft(noise, NFFT) * lowpass2(3500.0, 0.7) * base
        total = total + 0.35 * refl * r0 / effective_distance(3 * dist + 1.0) * tail
    return total


def synthesise(cab, rng):
    spectrum = mic_paths(cab, cab["mic"], rng)
    if "blend" in cab:
        mic2, share = cab["blend"]
        second = mic_paths(cab, mic2, rng)
        # Align the second mic's arrival with the first, as an engineer would.
        spectrum = spectrum / rms_gain(spectrum) + share * second / rms_gain(second)
    ir = np.fft.irfft(spectrum, NFFT)[:ACTIVE].copy()
    # The low resonance rings on for tens of milliseconds; the taper brings it
    # smoothly under -60 dB well before the end, as a trimmed measurement would.
    taper = 0.5 * (1.0 + np.cos(np.linspace(0.0, np.pi, ACTIVE - TAPER_START)))
    ir[TAPER_START:] *= taper
    out = np.zeros(LENGTH)
    out[:ACTIVE] = ir
    return out


# ---------------------------------------------------------------- loudness
def k_weighting():
    """ITU-R BS.1770 pre-filter (high shelf) and RLB high-pass at 48 kHz."""
    return ([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585],
            [1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])


def biquad_response(b, a, f):
    z = np.exp(-2j * np.pi * f / RATE)
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)


def rbj(kind, f0, q, gain_db=0.0):
    w = 2 * np.pi * f0 / RATE
    alpha = np.sin(w) / (2 * q)
    c = np.cos(w)
    if kind == "hp":
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        a = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "lp":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        a = [1 + alpha, -2 * c, 1 - alpha]
    else:
        A = 10 ** (gain_db / 40)
        b = [1 + alpha * A, -2 * c, 1 - alpha * A]
        a = [1 + alpha / A, -2 * c, 1 - alpha / A]
    return [x / a[0] for x in b], [x / a[0] for x in a]


# The reference programme: pink noise through a typical amplifier response
# (the same sections are used by the tests that check the committed data).
AMP_SECTIONS = [("hp", 80.0, 0.707, 0.0), ("pk", 700.0, 0.8, 3.0), ("lp", 7000.0, 0.707, 0.0)]


def reference_weight(f):
    w = 1.0 / np.maximum(f, 20.0)
    for kind, f0, q, g in AMP_SECTIONS:
        b, a = rbj(kind, f0, q, g)
        w = w * np.abs(biquad_response(b, a, f)) ** 2
    kb1, ka1, kb2, ka2 = k_weighting()
    w = w * np.abs(biquad_response(kb1, ka1, f) * biquad_response(kb2, ka2, f)) ** 2
    w[(f < 20.0) | (f > 20000.0)] = 0.0
    return w


REF_W = reference_weight(freqs)


def rms_gain(spectrum):
    return np.sqrt(np.sum(np.abs(spectrum) ** 2 * REF_W) / np.sum(REF_W))


def loudness_gain_db(ir):
    return 20 * np.log10(rms_gain(np.fft.rfft(ir, NFFT)))


# ---------------------------------------------------------------- checks
def smoothed_db(ir, fraction):
    mag = np.abs(np.fft.rfft(ir, NFFT)) ** 2
    out = np.empty_like(mag)
    cum = np.concatenate([[0.0], np.cumsum(mag)])
    lo = np.searchsorted(freqs, freqs * 2 ** (-fraction / 2))
    hi = np.searchsorted(freqs, freqs * 2 ** (fraction / 2), side="right")
    hi = np.maximum(hi, lo + 1)
    out = (cum[hi] - cum[lo]) / (hi - lo)
    return 10 * np.log10(np.maximum(out, 1e-30))


def band_db(db, lo, hi):
    sel = (freqs >= lo) & (freqs <= hi)
    return 10 * np.log10(np.mean(10 ** (db[sel] / 10)))


def check(ir, label):
    db = smoothed_db(ir, 1.0 / 6.0)
    low = (freqs >= 40) & (freqs <= 300)
    f_peak = freqs[low][np.argmax(db[low])]
    problems = []
    if not 70 <= f_peak <= 130:
        problems.append("low resonance at %.0f Hz" % f_peak)
    at = lambda f: db[np.argmin(np.abs(freqs - f))]
    if at(f_peak) - at(40.0) < 6.0:
        problems.append("no bass roll-off below the resonance")
    mid = band_db(db, 500, 3000)
    if band_db(db, 8000, 10000) - mid > -15.0:
        problems.append("top end not rolled off (%.1f dB)" % (band_db(db, 8000, 10000) - mid))
    if band_db(db, 14000, 18000) - mid > -30.0:
        problems.append("air band too loud")
    # A peak and a notch between 1 and 5 kHz that stand 1.5 dB (2 dB here, for
    # margin) out of the third of an octave on either side.
    fine = smoothed_db(ir, 1.0 / 12.0)
    grid = 700.0 * 2 ** (np.arange(0, int(48 * np.log2(7000 / 700)) + 1) / 48.0)
    curve = np.interp(grid, freqs, fine)
    peak_found = notch_found = False
    for i in range(int(round(48 * np.log2(1000 / 700))), int(round(48 * np.log2(5000 / 700))) + 1):
        win = curve[max(0, i - 16):i + 17]
        left, right = curve[max(0, i - 16):i + 1], curve[i:i + 17]
        if curve[i] == win.max() and curve[i] - left.min() >= 2 and curve[i] - right.min() >= 2:
            peak_found = True
        if curve[i] == win.min() and left.max() - curve[i] >= 2 and right.max() - curve[i] >= 2:
            notch_found = True
    if not (peak_found and notch_found):
        problems.append("no presence peak and notch")
    peak = np.max(np.abs(ir))
    if np.max(np.abs(ir[ACTIVE - 256:ACTIVE])) > peak * 1e-3:
        problems.append("tail not below -60 dB")
    if np.any(ir[ACTIVE:] != 0.0):
        problems.append("tail not zero")
    e = np.cumsum(ir ** 2)
    if e[int(0.040 * RATE)] / e[-1] < 0.999:
        problems.append("energy after 40 ms")
    if problems:
        print("%s: %s" % (label, "; ".join(problems)), file=sys.stderr)
    return not problems, f_peak


# ---------------------------------------------------------------- files
def write_bin(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<d", float(RATE)))
        f.write(samples.astype("<f4").tobytes())


def chunk(cid, body):
    data = cid + struct.pack("<I", len(body)) + body
    return data + (b"\0" if len(body) % 2 else b"")


def fixed(text, size):
    raw = text.encode("ascii")[:size]
    return raw + b"\0" * (size - len(raw))


def write_wav(path, samples, index, description):
    scaled = samples * WAV_SCALE * 8388608.0
    if np.max(np.abs(scaled)) >= 8388607.0:
        raise SystemExit("%s would clip" % path)
    ints = np.round(scaled).astype(np.int32)
    pcm = np.empty((len(ints), 3), dtype=np.uint8)
    u = ints.astype(np.uint32)
    pcm[:, 0] = u & 0xFF
    pcm[:, 1] = (u >> 8) & 0xFF
    pcm[:, 2] = (u >> 16) & 0xFF
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 3, 3, 24)
    # Broadcast-wave description chunk (EBU Tech 3285, version 1).
    bext_fixed = (fixed("Zel %d - %s" % (index, description), 256) + fixed("Corvane DSP", 32)
                  + fixed("ZEL-CAB-%02d" % index, 32) + fixed("2024-06-11", 10) + fixed("12:00:00", 8)
                  + struct.pack("<II", 0, 0) + struct.pack("<H", 1) + b"\0" * 64 + b"\0" * 190)
    history = "A=PCM,F=48000,W=24,M=mono,T=Zel Trune cabinet synthesis\r\n"
    info_name = "Zel %d" % index
    def build(pad):
        bext = chunk(b"bext", bext_fixed + (history + " " * pad).encode("ascii"))
        items = b"INFO" + chunk(b"INAM", (info_name + "\0").encode("ascii")) \
            + chunk(b"IART", b"Corvane DSP\0") + chunk(b"ICMT", (description + "\0").encode("ascii")) \
            + chunk(b"ISFT", b"Zel Trune cabinet synthesis\0")
        body = b"WAVE" + chunk(b"fmt ", fmt) + bext + chunk(b"data", pcm.tobytes()) + chunk(b"LIST", items)
        return b"RIFF" + struct.pack("<I", len(body)) + body
    data = build(0)
    pad = WAV_SIZE - len(data)
    if pad < 0:
        raise SystemExit("WAV metadata too long for %s" % path)
    data = build(pad)
    if len(data) != WAV_SIZE:  # odd padding shifted a pad byte
        data = build(pad - 1)
    assert len(data) == WAV_SIZE, len(data)
    with open(path, "wb") as f:
        f.write(data)
    return ints / (8388608.0 * WAV_SCALE)


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    rng = np.random.default_rng(SEED)
    ok = True
    gains = []
    for index, cab in enumerate(CABINETS, start=1):
        ir = synthesise(cab, rng)
        ir *= 10 ** ((TARGET_GAIN_DB - loudness_gain_db(ir)) / 20)
        label = "Zel %d" % index
        good, f_peak = check(ir, label)
        ok = ok and good
        wav_samples = write_wav(os.path.join(OUT_DIR, label + ".wav"), ir, index, cab["name"])
        write_bin(os.path.join(OUT_DIR, label + ".bin"), ir.astype(np.float32))
        gains.append(loudness_gain_db(ir.astype(np.float32)))
        print("%-7s peak %.3f  resonance %3.0f Hz  gain %.2f dB  wav err %.1e  %s"
              % (label, np.max(np.abs(ir)), f_peak, gains[-1], np.max(np.abs(wav_samples - ir)), cab["name"]))
    print("loudness spread %.3f dB" % (max(gains) - min(gains)))
    if not ok:
        raise SystemExit("some cabinets failed their checks")


if __name__ == "__main__":
    main()
