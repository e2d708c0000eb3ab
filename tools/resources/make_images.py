#!/usr/bin/python3
"""Draws the 60 interface images into resources/images/ (PNG, 8-bit RGBA).

The look: a dark anodised amplifier face with warm cream legends and a coral
glow (the colours of the knob arc the editor draws over it). Everything is
drawn at four times the size and scaled down for smooth edges; the brushed
texture comes from a seeded noise generator, so every run gives the same files.

The positions of the recesses, rails, meter windows and legends on the
background follow the editor layout (980 x 980 base size):
  top display bay   preset / impulse-response strip, x 328..655, y 2..71
  input / output    knobs centred at (159.5, 131.5) and (831.5, 131), meters at x 116 and 868
  slot rail         P1..P5 buttons, x 212..771, y 183..253
  large knob        centred at (490, 504); its arc glows out to a radius of ~238
  section rail      section buttons, x 211..771, y 745..817
  corner buttons    settings (13.5, 921.5), tuner (850, 929.5), resize (914, 921.5)

Run: /usr/bin/python3 tools/resources/make_images.py   (about half a minute)
"""

import math
import os

import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SS = 4  # supersampling factor
SEED = 1337
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT_DIR = os.path.join(ROOT, "resources", "images")
FONT_DIR = os.path.join(ROOT, "resources", "fonts")

CREAM = (251, 243, 227)
CORAL = (229, 146, 114)
HOT = (255, 170, 122)
LEGEND_OFF = (112, 113, 119)
ENGRAVE = (118, 119, 125)

KNOB_CENTRE = (490.0, 504.0)
INPUT_CENTRE = (159.5, 131.5)
OUTPUT_CENTRE = (831.5, 131.0)
SLOT_RAIL = (194, 172, 789, 262)
SECTION_RAIL = (194, 734, 789, 828)
BAY = (306, -30, 677, 84)


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), int(round(size)))


def display_font(size):
    return font("BebasNeue-Regular.otf", size)


def sans_bold(size):
    return font("LiberationSans-Bold.ttf", size)


rng = np.random.default_rng(SEED)


# ---------------------------------------------------------------- helpers
def to_image(rgba):
    return Image.fromarray(np.clip(rgba, 0, 255).astype(np.uint8), "RGBA")


def shift(mask, dx, dy):
    """The mask moved by (dx, dy) pixels, filled with zero (no wrap-around)."""
    dx, dy = int(round(dx)), int(round(dy))
    out = Image.new(mask.mode, mask.size, 0)
    out.paste(mask, (dx, dy))
    return out


def downsample(img, size):
    return img.resize(size, Image.LANCZOS)


def blank(w, h, s=SS):
    return Image.new("RGBA", (int(round(w * s)), int(round(h * s))), (0, 0, 0, 0))


def mask_rounded(size, box, radius, s=SS):
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    d.rounded_rectangle([v * s for v in box], radius=radius * s, fill=255)
    return m


def mask_ellipse(size, centre, radius, s=SS):
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    cx, cy = centre
    d.ellipse([(cx - radius) * s, (cy - radius) * s, (cx + radius) * s, (cy + radius) * s], fill=255)
    return m


def fill_layer(size, colour, mask):
    layer = Image.new("RGBA", size, colour + (255,) if len(colour) == 3 else colour)
    out = Image.new("RGBA", size, (0, 0, 0, 0))
    out.paste(layer, (0, 0), mask)
    return out


def gradient_layer(size, top, bottom, mask, axis=1):
    w, h = size
    t = np.linspace(0.0, 1.0, h if axis == 1 else w)
    top = np.array(top, dtype=float)
    bottom = np.array(bottom, dtype=float)
    cols = top[None, :] * (1 - t[:, None]) + bottom[None, :] * t[:, None]
    if axis == 1:
        arr = np.repeat(cols[:, None, :], w, axis=1)
    else:
        arr = np.repeat(cols[None, :, :], h, axis=0)
    alpha = np.array(mask, dtype=float)[..., None]
    return to_image(np.concatenate([arr, alpha], axis=2))


def over(base, layer):
    return Image.alpha_composite(base, layer)


def glow(mask, colour, radius, strength=1.0):
    m = mask.filter(ImageFilter.GaussianBlur(radius))
    if strength != 1.0:
        m = m.point(lambda v: min(255, int(v * strength)))
    return fill_layer(mask.size, colour, m)


def shadow(mask, offset, radius, opacity):
    m = shift(mask, offset[0], offset[1]).filter(ImageFilter.GaussianBlur(radius))
    m = m.point(lambda v: int(v * opacity))
    return fill_layer(mask.size, (0, 0, 0), m)


def ring_mask(size, centre, r_in, r_out, s=SS):
    return ImageChops.subtract(mask_ellipse(size, centre, r_out, s), mask_ellipse(size, centre, r_in, s))


def text_mask(size, xy, text, fnt, anchor="mm", spacing=0.0):
    """Mask of text at xy (supersampled coordinates); spacing adds letter gaps."""
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    if spacing == 0.0:
        d.text(xy, text, font=fnt, fill=255, anchor=anchor)
        return m
    widths = [d.textlength(c, font=fnt) for c in text]
    total = sum(widths) + spacing * (len(text) - 1)
    x = xy[0] - total / 2 if anchor[0] == "m" else xy[0] - total if anchor[0] == "r" else xy[0]
    for c, w in zip(text, widths):
        d.text((x, xy[1]), c, font=fnt, fill=255, anchor="l" + anchor[1])
        x += w + spacing
    return m


def brushed(h, w, strength, streak=160, grain=1.0, vertical=False):
    """Brushed-metal luminance offsets: long streaks plus fine grain."""
    n = rng.standard_normal((h, w))
    k = streak
    axis = 0 if vertical else 1
    c = np.cumsum(np.pad(n, ((k, 0), (0, 0)) if vertical else ((0, 0), (k, 0)), mode="wrap"), axis=axis)
    if vertical:
        streaks = (c[k:, :] - c[:-k, :]) / math.sqrt(k)
    else:
        streaks = (c[:, k:] - c[:, :-k]) / math.sqrt(k)
    return streaks * strength + rng.standard_normal((h, w)) * grain


def add_luma(img, offsets, mask=None):
    arr = np.array(img, dtype=float)
    off = offsets[..., None]
    if mask is not None:
        off = off * (np.array(mask, dtype=float)[..., None] / 255.0)
    arr[..., :3] += off
    return to_image(arr)


def polar(size, centre, s=SS):
    w, h = size
    y, x = np.mgrid[0:h, 0:w]
    dx = (x + 0.5) / s - centre[0]
    dy = (y + 0.5) / s - centre[1]
    return np.hypot(dx, dy), np.arctan2(dx, -dy)  # angle clockwise from twelve o'clock


def save(img, name, size=None):
    if size is not None and img.size != size:
        img = downsample(img, size)
    img = img.convert("RGBA")
    img.save(os.path.join(OUT_DIR, name), optimize=True)
    return img


# ---------------------------------------------------------------- background
def background(light=False):
    W = H = 980
    s = 2  # the face is large: 2x supersampling is enough and keeps it quick
    size = (W * s, H * s)
    r, ang = polar(size, (490, 470), s)
    base_top = np.array([30, 31, 35]) if not light else np.array([58, 58, 62])
    base_bot = np.array([15, 16, 18]) if not light else np.array([36, 36, 40])
    t = np.linspace(0, 1, H * s)[:, None, None]
    arr = base_top * (1 - t) + base_bot * t
    arr = np.repeat(arr, W * s, axis=1).astype(float)
    spot = np.exp(-(r / 520.0) ** 2) * (14 if not light else 18)
    arr += spot[..., None]
    # vignette
    y, x = np.mgrid[0:H * s, 0:W * s]
    vx = (x / (W * s) - 0.5) * 2
    vy = (y / (H * s) - 0.5) * 2
    arr *= (1 - 0.28 * np.clip((vx ** 2 + vy ** 2) - 0.35, 0, None))[..., None]
    arr += brushed(H * s, W * s, 1.6, streak=300, grain=1.1)[..., None]
    alpha = np.full((H * s, W * s, 1), 255.0)
    img = to_image(np.concatenate([arr, alpha], axis=2))
    d = ImageDraw.Draw(img)

    def recess(box, radius, depth=1.0, fill=(10, 10, 12)):
        nonlocal img
        m = mask_rounded(size, box, radius, s)
        img = over(img, gradient_layer(size, tuple(int(c * 1.0) for c in fill), tuple(int(c * 1.25) for c in fill), m))
        # inner shadow along the top edge, a lit lip along the bottom
        inner = ImageChops.subtract(m, shift(m, 0, int(5 * s)))
        img = over(img, fill_layer(size, (0, 0, 0), inner.filter(ImageFilter.GaussianBlur(4 * s)).point(lambda v: int(v * 0.8 * depth))))
        lip = ImageChops.subtract(shift(m, 0, int(1.2 * s)), m)
        img = over(img, fill_layer(size, (255, 255, 255), lip.point(lambda v: int(v * 0.10))))
        edge = ImageChops.subtract(m, shift(m, 0, int(1.0 * s)))
        img = over(img, fill_layer(size, (0, 0, 0), edge.point(lambda v: int(v * 0.6))))

    def engraved(xy, text, fnt, colour=ENGRAVE, spacing=0.0, anchor="mm"):
        nonlocal img
        tm = text_mask(size, (xy[0] * s, xy[1] * s), text, fnt, anchor, spacing * s)
        img = over(img, fill_layer(size, (0, 0, 0), shift(tm, 0, -s).point(lambda v: int(v * 0.7))))
        img = over(img, fill_layer(size, (255, 255, 255), shift(tm, 0, s).point(lambda v: int(v * 0.06))))
        img = over(img, fill_layer(size, colour, tm))

    # Outer frame: a bevelled edge a few pixels in.
    frame = mask_rounded(size, (5, 5, W - 5, H - 5), 22, s)
    frame_in = mask_rounded(size, (7, 7, W - 7, H - 7), 20, s)
    rim = ImageChops.subtract(frame, frame_in)
    img = over(img, fill_layer(size, (255, 255, 255), rim.point(lambda v: int(v * 0.07))))
    outer = ImageChops.invert(frame)
    img = over(img, fill_layer(size, (4, 4, 5), outer))

    # Header band and the display bay that holds the preset / IR strip.
    band = Image.new("L", size, 0)
    ImageDraw.Draw(band).rectangle([0, 0, W * s, 78 * s], fill=255)
    band = ImageChops.multiply(band, frame)
    img = over(img, fill_layer(size, (0, 0, 0), band.point(lambda v: int(v * 0.32))))
    groove = Image.new("L", size, 0)
    gd = ImageDraw.Draw(groove)
    gd.rectangle([14 * s, 78 * s, (W - 14) * s, 79 * s], fill=255)
    img = over(img, fill_layer(size, (0, 0, 0), groove.point(lambda v: int(v * 0.8))))
    groove2 = shift(groove, 0, 2 * s)
    img = over(img, fill_layer(size, (255, 255, 255), groove2.point(lambda v: int(v * 0.06))))
    recess(BAY, 18, 1.2, fill=(7, 7, 8))

    # Brand, left and right of the bay.
    logo = text_mask(size, (40 * s, 46 * s), "ZEL TRUNE", display_font(50 * s), "lm", 4 * s)
    img = over(img, fill_layer(size, (0, 0, 0), shift(logo, 0, 2 * s).filter(ImageFilter.GaussianBlur(2 * s)).point(lambda v: int(v * 0.8))))
    img = over(img, gradient_layer(size, (246, 238, 224), (196, 186, 170), logo))
    bar = Image.new("L", size, 0)
    ImageDraw.Draw(bar).rounded_rectangle([41 * s, 68 * s, 86 * s, 71 * s], radius=1.5 * s, fill=255)
    img = over(img, glow(bar, CORAL, 4 * s, 0.8))
    img = over(img, fill_layer(size, CORAL, bar))
    engraved((94, 69.5), "NEURAL AMPLIFIER", sans_bold(8.5 * s), (120, 121, 127), 2.0, "lm")
    engraved((940, 40), "CORVANE DSP", sans_bold(11 * s), (150, 151, 157), 3.0, "rm")
    engraved((940, 60), "TWO VOICES  \u00b7  EIGHTEEN CABINETS", sans_bold(7.5 * s), (104, 105, 111), 1.6, "rm")

    # Input and output knobs: wells, legends, meter windows, scale dots.
    for centre, label, meter_x in ((INPUT_CENTRE, "INPUT", 116.1), (OUTPUT_CENTRE, "OUTPUT", 867.9)):
        cx, cy = centre
        well = mask_ellipse(size, centre, 34.5, s)
        img = over(img, fill_layer(size, (0, 0, 0), well.filter(ImageFilter.GaussianBlur(3 * s)).point(lambda v: int(v * 0.55))))
        ring = ring_mask(size, centre, 33.5, 34.7, s)
        img = over(img, fill_layer(size, (255, 255, 255), ring.point(lambda v: int(v * 0.05))))
        for i in range(11):
            a = math.radians(-135 + 27 * i)
            rr = 38.5
            x, y = cx + rr * math.sin(a), cy - rr * math.cos(a)
            dot = mask_ellipse(size, (x, y), 1.4 if i in (0, 5, 10) else 0.9, s)
            img = over(img, fill_layer(size, (112, 113, 119), dot))
        engraved((cx, 88.5), label, sans_bold(10 * s), (150, 151, 157), 2.4)
        mx = meter_x
        recess((mx - 3.2, 106.5, mx + 8.2, 157.0), 2.5, 0.8, fill=(3, 3, 3))
        for k in range(5):
            yy = 115 + k * 38.5 / 4
            tick = Image.new("L", size, 0)
            tx0 = mx + 9.5 if label == "INPUT" else mx - 7.5
            ImageDraw.Draw(tick).rectangle([tx0 * s, (yy - 0.4) * s, (tx0 + 3) * s, (yy + 0.4) * s], fill=255)
            img = over(img, fill_layer(size, (96, 97, 103), tick))

    # Rails for the slot buttons and the section buttons.
    recess(SLOT_RAIL, 16, 1.0, fill=(11, 11, 13))
    recess(SECTION_RAIL, 16, 1.0, fill=(11, 11, 13))
    engraved((490, 275), "QUICK PRESETS", sans_bold(8 * s), (96, 97, 103), 2.6)

    # The large knob: a shallow well, a scale of dots beyond the arc's glow, MIN and MAX.
    kx, ky = KNOB_CENTRE
    well = mask_ellipse(size, KNOB_CENTRE, 224, s)
    img = over(img, fill_layer(size, (0, 0, 0), well.filter(ImageFilter.GaussianBlur(10 * s)).point(lambda v: int(v * 0.45))))
    lip = ring_mask(size, KNOB_CENTRE, 223, 224.5, s)
    r2, ang2 = polar(size, KNOB_CENTRE, s)
    lit = np.clip(-np.cos(ang2), 0, 1)  # the lower lip catches the light
    lip_arr = np.array(lip, dtype=float) * (0.03 + 0.09 * lit)
    img = over(img, fill_layer(size, (255, 255, 255), Image.fromarray(lip_arr.astype(np.uint8), "L")))
    for i in range(41):
        a = -135 + 270 * i / 40
        rad = math.radians(a)
        major = i % 4 == 0
        rr = 249
        x, y = kx + rr * math.sin(rad), ky - rr * math.cos(rad)
        if SLOT_RAIL[0] - 4 < x < SLOT_RAIL[2] + 4 and y < SLOT_RAIL[3] + 5:
            continue
        dot = mask_ellipse(size, (x, y), 2.0 if major else 1.1, s)
        img = over(img, fill_layer(size, (130, 131, 137) if major else (88, 89, 95), dot))
    engraved((kx - 201, ky + 214), "MIN", sans_bold(9 * s), (112, 113, 119), 1.8)
    engraved((kx + 201, ky + 214), "MAX", sans_bold(9 * s), (112, 113, 119), 1.8)

    # Side grilles: perforated panels left and right of the large knob.
    for gx0 in (44, 980 - 44 - 168):
        box = (gx0, 404, gx0 + 168, 604)
        recess(box, 14, 0.8, fill=(24, 24, 27))
        holes = Image.new("L", size, 0)
        hd = ImageDraw.Draw(holes)
        pitch = 9.0
        rows = int((box[3] - box[1] - 16) / (pitch * 0.866))
        for j in range(rows + 1):
            yy = box[1] + 10 + j * pitch * 0.866
            off = pitch / 2 if j % 2 else 0.0
            xx = box[0] + 10 + off
            while xx < box[2] - 9:
                hd.ellipse([(xx - 2.3) * s, (yy - 2.3) * s, (xx + 2.3) * s, (yy + 2.3) * s], fill=255)
                xx += pitch
        img = over(img, fill_layer(size, (255, 255, 255), shift(holes, 0, 0.8 * s).point(lambda v: int(v * 0.07))))
        img = over(img, fill_layer(size, (1, 1, 1), holes.point(lambda v: int(v * 0.92))))

    # Footer: a groove and the maker's line between the corner buttons.
    foot = Image.new("L", size, 0)
    ImageDraw.Draw(foot).rectangle([90 * s, 898 * s, 830 * s, 899 * s], fill=255)
    img = over(img, fill_layer(size, (0, 0, 0), foot.point(lambda v: int(v * 0.8))))
    img = over(img, fill_layer(size, (255, 255, 255), shift(foot, 0, 2 * s).point(lambda v: int(v * 0.05))))
    engraved((460, 944), "ZEL TRUNE  \u00b7  GUITAR AMPLIFIER AND EFFECTS  \u00b7  CORVANE DSP", sans_bold(8.5 * s),
             (92, 93, 99), 2.2)

    # Corner screws at the top.
    for cx in (24, 956):
        cy = 24
        sm = mask_ellipse(size, (cx, cy), 6.5, s)
        img = over(img, shadow(sm, (0, s), 1.5 * s, 0.8))
        img = over(img, gradient_layer(size, (92, 93, 98), (38, 39, 42), sm))
        slot = Image.new("L", size, 0)
        sd = ImageDraw.Draw(slot)
        sd.line([(cx - 4.5) * s, (cy - 1.5) * s, (cx + 4.5) * s, (cy + 1.5) * s], fill=255, width=int(1.6 * s))
        slot = ImageChops.multiply(slot, sm)
        img = over(img, fill_layer(size, (12, 12, 13), slot))
    return downsample(img, (W, H))


# ---------------------------------------------------------------- buttons
def button(w, h, legend, lit, small_legend=False):
    size = (w * SS, h * SS)
    img = blank(w, h)
    x0, y0, x1, y1 = 8, 7, w - 8, h - 9
    cap = mask_rounded(size, (x0, y0, x1, y1), 9)
    img = over(img, shadow(cap, (0, 3 * SS), 3 * SS, 0.85))
    if lit:
        img = over(img, glow(cap, CORAL, 6 * SS, 0.55))
    top, bottom = ((74, 56, 48), (36, 27, 24)) if lit else ((45, 46, 50), (24, 25, 27))
    img = over(img, gradient_layer(size, top, bottom, cap))
    img = add_luma(img, brushed(size[1], size[0], 1.2, streak=60, grain=0.8), cap)
    # bevel: a bright top edge and a dark bottom edge
    top_edge = ImageChops.subtract(cap, shift(cap, 0, int(1.2 * SS)))
    img = over(img, fill_layer(size, (255, 255, 255), top_edge.point(lambda v: int(v * 0.22))))
    bottom_edge = ImageChops.subtract(cap, shift(cap, 0, -int(1.5 * SS)))
    img = over(img, fill_layer(size, (0, 0, 0), bottom_edge.point(lambda v: int(v * 0.55))))
    face = mask_rounded(size, (x0 + 3, y0 + 3, x1 - 3, y1 - 3), 7)
    img = over(img, fill_layer(size, (255, 255, 255), ImageChops.subtract(face, shift(face, 0, SS)).point(lambda v: int(v * 0.05))))
    cx = w / 2
    # indicator bar
    led = mask_rounded(size, (cx - 13, y0 + 5, cx + 13, y0 + 8.2), 1.6)
    if lit:
        warm = mask_rounded(size, (x0 + 2, y0 + 2, x1 - 2, y0 + 20), 8)
        img = over(img, glow(ImageChops.multiply(warm, cap), CORAL, 7 * SS, 0.45))
        img = over(img, glow(led, HOT, 5 * SS, 2.6))
        img = over(img, glow(led, HOT, 1.5 * SS, 1.5))
        img = over(img, fill_layer(size, (255, 226, 200), led))
    else:
        img = over(img, fill_layer(size, (46, 30, 26), led))
        img = over(img, fill_layer(size, (0, 0, 0), ImageChops.subtract(led, shift(led, 0, SS)).point(lambda v: int(v * 0.6))))
    if legend:
        fnt = display_font((19 if small_legend else 24) * SS)
        ty = (y0 + y1) / 2 + 4.5
        tm = text_mask(size, (cx * SS, ty * SS), legend, fnt, "mm", 1.6 * SS)
        if lit:
            img = over(img, glow(tm, CORAL, 4 * SS, 2.2))
            img = over(img, fill_layer(size, CREAM, tm))
        else:
            img = over(img, fill_layer(size, (0, 0, 0), shift(tm, 0, -SS).point(lambda v: int(v * 0.8))))
            img = over(img, fill_layer(size, LEGEND_OFF, tm))
    return downsample(img, (w, h))


# ---------------------------------------------------------------- knobs
def bezel_and_groove(img, size, c, bezel, groove_radii, drop, lum, blur_groove=False):
    """A knob backdrop's lit bezel ring (outer, inner radius) with its drop shadow,
    and the dark groove in which the editor's arc glows."""
    outer = mask_ellipse(size, c, bezel[0])
    img = over(img, shadow(outer, (0, drop * SS), (0.75 * drop) * SS, 0.9))
    r, ang = polar(size, c)
    ring = ring_mask(size, c, bezel[1], bezel[0])
    light = 0.5 + 0.5 * np.cos(ang - math.radians(-30))
    arr = np.zeros(size[::-1] + (4,))
    for k in range(3):
        arr[..., k] = lum[0] + lum[1] * light + (3 if k == 2 else 0)
    arr[..., 3] = np.array(ring, dtype=float)
    img = over(img, to_image(arr))
    groove = ring_mask(size, c, groove_radii[0], groove_radii[1])
    img = over(img, fill_layer(size, (6, 6, 7), groove))
    inner = ImageChops.subtract(groove, shift(groove, 0, (2 if blur_groove else 1) * SS))
    if blur_groove:
        inner = inner.filter(ImageFilter.GaussianBlur(SS))
    return over(img, fill_layer(size, (0, 0, 0), inner))


def big_knob_body(variant="v3"):
    # The canvas holds the whole outer bezel (radius 205) with its drop shadow below.
    w, h = 428, 437
    size = (w * SS, h * SS)
    c = (214.0, 209.0)
    img = blank(w, h)
    img = bezel_and_groove(img, size, c, (205, 200.5), (188.5, 201), 8, (30, 40), blur_groove=True)
    r, ang = polar(size, c)
    # skirt with a spun, anisotropic sheen
    skirt = mask_ellipse(size, c, 187)
    img = over(img, shadow(skirt, (0, 3 * SS), 3 * SS, 0.9))
    sheen = 0.5 + 0.5 * np.cos(2 * (ang - math.radians(-35)))
    if variant == "ir":
        tint = np.array([30, 36, 44])
    elif variant == "plain":
        tint = np.array([40, 40, 42])
    else:
        tint = np.array([34, 35, 39])
    arr = np.zeros(size[::-1] + (4,))
    vertical = np.clip(1.0 - (r * np.cos(ang) + 187) / 374.0, 0, 1)  # brighter at the top
    for k in range(3):
        arr[..., k] = tint[k] - 16 + 58 * sheen ** 3 + 14 * vertical
    arr[..., 3] = np.array(skirt, dtype=float)
    img = over(img, to_image(arr))
    # chamfer between skirt and face
    chamfer = ring_mask(size, c, 148, 153)
    ch = 0.5 + 0.5 * np.cos(ang)
    arr = np.zeros(size[::-1] + (4,))
    for k in range(3):
        arr[..., k] = 20 + 70 * ch
    arr[..., 3] = np.array(chamfer, dtype=float)
    img = over(img, to_image(arr))
    # face: dark, concave, finely spun
    face = mask_ellipse(size, c, 148)
    arr = np.zeros(size[::-1] + (4,))
    concave = np.clip(r / 148.0, 0, 1)
    grain = rng.standard_normal(r.shape) * 0.6
    # spun finish: fine concentric rings whose contrast follows the sheen
    fsheen = 0.5 + 0.5 * np.cos(2 * (ang - math.radians(-35)))
    rings = np.sin(r * 2.2) * (0.8 + 2.6 * fsheen)
    for k, base in enumerate((18, 19, 22)):
        arr[..., k] = base + 6 * concave * (1 - np.cos(ang)) / 2 + 9 * fsheen ** 2 + rings + grain
    arr[..., 3] = np.array(face, dtype=float)
    img = over(img, to_image(arr))
    inner_shadow = ImageChops.subtract(face, shift(face, 0, 6 * SS))
    img = over(img, fill_layer(size, (0, 0, 0), inner_shadow.filter(ImageFilter.GaussianBlur(5 * SS)).point(lambda v: int(v * 0.7))))
    if variant == "ir":
        # a faint cabinet-grille weave in the face
        weave = Image.new("L", size, 0)
        wd = ImageDraw.Draw(weave)
        for i in range(-60, 61):
            x = c[0] + i * 6
            wd.line([(x - 300) * SS, (c[1] - 300) * SS, (x + 300) * SS, (c[1] + 300) * SS], fill=255, width=SS)
            wd.line([(x + 300) * SS, (c[1] - 300) * SS, (x - 300) * SS, (c[1] + 300) * SS], fill=255, width=SS)
        weave = ImageChops.multiply(weave, mask_ellipse(size, c, 140))
        img = over(img, fill_layer(size, (0, 0, 0), weave.point(lambda v: int(v * 0.35))))
    return downsample(img, (w, h))


def big_knob_dial():
    w, h = 499, 500
    size = (w * SS, h * SS)
    c = (249.5, 250.0)
    img = blank(w, h)
    flutes = Image.new("L", size, 0)
    hl = Image.new("L", size, 0)
    fd, hd = ImageDraw.Draw(flutes), ImageDraw.Draw(hl)
    count = 60
    for i in range(count):
        a = 2 * math.pi * i / count
        for draw, offset, width in ((fd, 0.0, 2.2), (hd, 0.011, 1.0)):
            aa = a + offset
            x0, y0 = c[0] + 158 * math.sin(aa), c[1] - 158 * math.cos(aa)
            x1, y1 = c[0] + 184 * math.sin(aa), c[1] - 184 * math.cos(aa)
            draw.line([x0 * SS, y0 * SS, x1 * SS, y1 * SS], fill=255, width=int(width * SS))
    img = over(img, fill_layer(size, (0, 0, 0), flutes.point(lambda v: int(v * 0.42))))
    img = over(img, fill_layer(size, (255, 255, 255), hl.point(lambda v: int(v * 0.09))))
    # pointer: a cream line on the skirt at twelve o'clock, with a warm glow
    pointer = Image.new("L", size, 0)
    ImageDraw.Draw(pointer).rounded_rectangle([(c[0] - 3.2) * SS, (c[1] - 184) * SS, (c[0] + 3.2) * SS, (c[1] - 150) * SS],
                                              radius=3.2 * SS, fill=255)
    img = over(img, fill_layer(size, (0, 0, 0), shift(pointer, 0, 2 * SS).filter(ImageFilter.GaussianBlur(2 * SS)).point(lambda v: int(v * 0.9))))
    img = over(img, glow(pointer, CORAL, 6 * SS, 1.2))
    img = over(img, fill_layer(size, CREAM, pointer))
    dot = mask_ellipse(size, (c[0], c[1] - 136), 2.6)
    img = over(img, glow(dot, CORAL, 3 * SS, 1.0))
    img = over(img, fill_layer(size, (240, 200, 180), dot))
    return downsample(img, (w, h))


def small_knob_body(w=57, h=58, centre=(28.5, 27.5), variant="v2"):
    size = (w * SS, h * SS)
    img = blank(w, h)
    img = bezel_and_groove(img, size, centre, (27.2, 23.6), (18.6, 23.8), 2, (34 if variant == "v2" else 44, 46))
    return downsample(img, (w, h))


def small_knob_dial():
    w = h = 55
    size = (w * SS, h * SS)
    c = (27.5, 27.5)
    img = blank(w, h)
    cap = mask_ellipse(size, c, 18.2)
    img = over(img, shadow(cap, (0, 1.5 * SS), 1.5 * SS, 0.9))
    r, ang = polar(size, c)
    arr = np.zeros(size[::-1] + (4,))
    conc = np.clip(r / 18.2, 0, 1)
    for k, base in enumerate((40, 41, 45)):
        arr[..., k] = base + 28 * (1 - conc) ** 0.5 * 0.5 + 18 * (conc > 0.8) + rng.standard_normal(r.shape) * 0.8
    arr[..., 3] = np.array(cap, dtype=float)
    img = over(img, to_image(arr))
    # knurled edge
    knurl = Image.new("L", size, 0)
    kd = ImageDraw.Draw(knurl)
    for i in range(30):
        a = 2 * math.pi * i / 30
        kd.line([(c[0] + 15.2 * math.sin(a)) * SS, (c[1] - 15.2 * math.cos(a)) * SS,
                 (c[0] + 18.2 * math.sin(a)) * SS, (c[1] - 18.2 * math.cos(a)) * SS], fill=255, width=int(1.0 * SS))
    knurl = ImageChops.multiply(knurl, cap)
    img = over(img, fill_layer(size, (0, 0, 0), knurl.point(lambda v: int(v * 0.55))))
    top = ring_mask(size, c, 14.2, 15.2)
    img = over(img, fill_layer(size, (0, 0, 0), top.point(lambda v: int(v * 0.5))))
    face = mask_ellipse(size, c, 14.2)
    img = over(img, gradient_layer(size, (58, 59, 64), (30, 31, 34), face))
    rim = ImageChops.subtract(face, shift(face, 0, SS))
    img = over(img, fill_layer(size, (255, 255, 255), rim.point(lambda v: int(v * 0.18))))
    pointer = Image.new("L", size, 0)
    ImageDraw.Draw(pointer).rounded_rectangle([(c[0] - 1.3) * SS, (c[1] - 17.5) * SS, (c[0] + 1.3) * SS, (c[1] - 8.5) * SS],
                                              radius=1.3 * SS, fill=255)
    img = over(img, glow(pointer, CORAL, 1.5 * SS, 1.0))
    img = over(img, fill_layer(size, CREAM, pointer))
    return downsample(img, (w, h))


# ---------------------------------------------------------------- icons
def icon_canvas(w, h, draw_fn, hover):
    size = (w * SS, h * SS)
    img = blank(w, h)
    m = Image.new("L", size, 0)
    draw_fn(ImageDraw.Draw(m), w, h)
    colour = CREAM if hover else (150, 151, 157)
    img = over(img, fill_layer(size, (0, 0, 0), shift(m, 0, SS).filter(ImageFilter.GaussianBlur(SS)).point(lambda v: int(v * 0.8))))
    if hover:
        img = over(img, glow(m, CORAL, 3 * SS, 1.3))
    img = over(img, fill_layer(size, colour, m))
    return downsample(img, (w, h))


def draw_resize(d, w, h):
    S = SS
    lw = int(2.6 * S)
    cx, cy = w / 2, h / 2
    a = 11.5
    # two arrows pointing to opposite corners
    for sx, sy in ((1, -1), (-1, 1)):
        tip = (cx + sx * a, cy + sy * a)
        tail = (cx + sx * 3.0, cy + sy * 3.0)
        d.line([tail[0] * S, tail[1] * S, tip[0] * S, tip[1] * S], fill=255, width=lw)
        d.line([tip[0] * S, tip[1] * S, (tip[0] - sx * 7.5) * S, tip[1] * S], fill=255, width=lw)
        d.line([tip[0] * S, tip[1] * S, tip[0] * S, (tip[1] - sy * 7.5) * S], fill=255, width=lw)
    d.rounded_rectangle([(cx - 17) * S, (cy - 17) * S, (cx + 17) * S, (cy + 17) * S], radius=6 * S, outline=255,
                        width=int(1.6 * S))


def draw_gear(d, w, h):
    S = SS
    cx, cy = w / 2, h / 2
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4) - math.pi / (teeth * 4)
        rr = 16.0 if (i % 4) in (1, 2) else 12.2
        pts.append(((cx + rr * math.sin(a)) * S, (cy - rr * math.cos(a)) * S))
    d.polygon(pts, fill=255)
    d.ellipse([(cx - 5.6) * S, (cy - 5.6) * S, (cx + 5.6) * S, (cy + 5.6) * S], fill=0)


def draw_tuner(d, w, h):
    S = SS
    cx, cy = w / 2, h * 0.70
    rr = 17.0
    d.arc([(cx - rr) * S, (cy - rr) * S, (cx + rr) * S, (cy + rr) * S], start=200, end=340, fill=255, width=int(2.2 * S))
    for i in range(7):
        a = math.radians(-60 + 20 * i)
        r0 = rr + 2.5
        r1 = rr + (6.5 if i == 3 else 4.8)
        d.line([(cx + r0 * math.sin(a)) * S, (cy - r0 * math.cos(a)) * S, (cx + r1 * math.sin(a)) * S,
                (cy - r1 * math.cos(a)) * S], fill=255, width=int(1.8 * S))
    a = math.radians(14)
    d.line([cx * S, cy * S, (cx + (rr - 1) * math.sin(a)) * S, (cy - (rr - 1) * math.cos(a)) * S], fill=255, width=int(2.4 * S))
    d.ellipse([(cx - 3) * S, (cy - 3) * S, (cx + 3) * S, (cy + 3) * S], fill=255)


# ---------------------------------------------------------------- catalogue
SECTION_BUTTONS = [("amp", "AMP", 104, 63), ("fx", "FX", 108, 67), ("pre", "PRE", 108, 69), ("eq", "EQ", 105, 66),
                   ("cab", "CAB", 106, 64)]
SLOT_BUTTONS = [("P1", 108, 69), ("P2", 104, 63), ("P3", 105, 66), ("P4", 106, 64), ("P5", 108, 67)]
# Images in the table that the editor does not show: variants from the same drawing code.
SPARE_BUTTONS = [
    ("button-amp-on.png", "AMP", True, 104, 63), ("button-back-off.png", "BACK", False, 108, 67),
    ("button-back-on.png", "BACK", True, 108, 67), ("button-cab-on.png", "CAB", True, 106, 64),
    ("button-delay-off.png", "DELAY", False, 108, 69), ("button-delay-on.png", "DELAY", True, 108, 69),
    ("button-pre-on.png", "PRE", True, 108, 69), ("buttonDelay_Blank4_off.png", "", False, 106, 64),
    ("buttonDelay_Blank5_off.png", "", False, 108, 67), ("buttonDelay_Feedback_off.png", "FEEDBACK", False, 108, 69),
    ("buttonDelay_Feedback_on.png", "FEEDBACK", True, 108, 69), ("buttonDelay_Mix_off.png", "MIX", False, 104, 63),
    ("buttonDelay_Mix_on.png", "MIX", True, 104, 63), ("buttonDelay_Time_off.png", "TIME", False, 105, 66),
    ("buttonDelay_Time_on.png", "TIME", True, 105, 66), ("buttonReverb_Blank2_off.png", "", False, 104, 63),
    ("buttonReverb_Blank3_off.png", "", False, 105, 66), ("buttonReverb_Blank4_off.png", "", False, 106, 64),
    ("buttonReverb_Blank5_off.png", "", False, 108, 67), ("buttonReverb_Mix_on.png", "MIX", True, 104, 63),
    ("button_blank4_off.png", "", False, 106, 64), ("button_blank5_off.png", "", False, 108, 67),
    ("button_reverb_off.png", "REVERB", False, 108, 69), ("button_reverb_on.png", "REVERB", True, 108, 69),
]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    written = []

    def put(img, name):
        save(img, name)
        written.append(name)

    put(background(), "background.png")
    put(background(light=True), "bg-light.png")
    put(big_knob_body("v3"), "button-big-v3.png")
    put(big_knob_body("plain"), "button-big.png")
    put(big_knob_body("ir"), "button-big-ir.png")
    put(big_knob_body("v3"), "button_big_v3.png")
    put(big_knob_dial(), "button-big-dial.png")
    put(small_knob_body(), "rotary-v2.png")
    put(small_knob_body(variant="v1"), "rotary.png")
    put(small_knob_dial(), "rotary-dial.png")
    for key, legend, w, h in SECTION_BUTTONS:
        for lit in (False, True):
            put(button(w, h, legend, lit), "button_%s_%s.png" % (key, "on" if lit else "off"))
    for legend, w, h in SLOT_BUTTONS:
        for lit in (False, True):
            put(button(w, h, legend, lit), "button_%s_%s.png" % (legend, "on" if lit else "off"))
    for name, legend, lit, w, h in SPARE_BUTTONS:
        put(button(w, h, legend, lit, small_legend=len(legend) > 5), name)
    for hover in (False, True):
        suffix = "-hover" if hover else ""
        put(icon_canvas(56, 55, draw_resize, hover), "resize%s.png" % suffix)
        put(icon_canvas(53, 52, draw_gear, hover), "settings-gear%s.png" % suffix)
        put(icon_canvas(49, 42, draw_tuner, hover), "tuner%s.png" % suffix)
    assert len(written) == len(set(written)) == 60, len(written)
    print("%d images in %s" % (len(written), OUT_DIR))


if __name__ == "__main__":
    main()
