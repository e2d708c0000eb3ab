#!/usr/bin/python3
"""Composes the editor face from the generated images, as the editor lays it
out, and writes a preview (not embedded): tools/resources/preview.png at the
default window size 735 x 735 (and preview-980.png at full size).

Drawn: the background, the knob backdrops and dials at their positions with
their glowing arcs, the section and slot buttons (one of each lit), the
caption and value labels, the input and output read-outs and meters, the
preset strip and the corner buttons.

Run: /usr/bin/python3 tools/resources/preview.py   (a few seconds)
"""

import math
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
IMG = os.path.join(ROOT, "resources", "images")
FONTS = os.path.join(ROOT, "resources", "fonts")
SS = 2


def load(name):
    return Image.open(os.path.join(IMG, name)).convert("RGBA")


def place(canvas, name, x, y, w=None, h=None, angle=0.0):
    im = load(name)
    w = w or im.width
    h = h or im.height
    im = im.resize((int(round(w * SS)), int(round(h * SS))), Image.LANCZOS)
    if angle:
        im = im.rotate(-math.degrees(angle), resample=Image.BICUBIC)
    canvas.alpha_composite(im, (int(round(x * SS)), int(round(y * SS))))


def pie_layers(size, box, segments):
    """Fills pie segments (start, end, inner proportion, RGBA) of the ellipse `box`
    like juce::Path::addPieSegment, angles clockwise from twelve o'clock."""
    x, y, w, h = [v * SS for v in box]
    cx, cy, rx, ry = x + w / 2, y + h / 2, w / 2, h / 2
    reach = max(max(s[2] for s in segments), 1.0) + 0.02
    x0, y0 = max(0, int(cx - rx * reach)), max(0, int(cy - ry * reach))
    x1, y1 = min(size[0], int(cx + rx * reach) + 1), min(size[1], int(cy + ry * reach) + 1)
    yy, xx = np.mgrid[y0:y1, x0:x1].astype(np.float32)
    dx, dy = (xx + 0.5 - cx) / rx, (yy + 0.5 - cy) / ry
    rho = np.hypot(dx, dy)
    theta = np.arctan2(dx, -dy)
    out = np.zeros((y1 - y0, x1 - x0, 4), dtype=np.float32)
    for start, end, inner, rgba in segments:
        if end <= start:
            continue
        lo, hi = min(inner, 1.0), max(inner, 1.0)
        sel = (theta >= start) & (theta <= end) & (rho >= lo) & (rho <= hi)
        a = rgba[3] / 255.0
        for k in range(3):
            out[..., k] = np.where(sel, rgba[k] * a + out[..., k] * (1 - a), out[..., k])
        out[..., 3] = np.where(sel, 255 * a + out[..., 3] * (1 - a), out[..., 3])
    # out holds premultiplied colour; convert back
    alpha = np.maximum(out[..., 3:4], 1e-6) / 255.0
    rgb = np.where(out[..., 3:4] > 0, out[..., :3] / alpha, 0)
    tile = Image.fromarray(np.clip(np.concatenate([rgb, out[..., 3:4]], axis=2), 0, 255).astype(np.uint8), "RGBA")
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    layer.paste(tile, (x0, y0))
    return layer


def knob_arc(canvas, comp, p, base):
    """The knob's glow, halo and core, for a proportion p of its range."""
    x, y, w, h = comp
    ex, ey = x + 0.093 * w, y + 0.093 * w
    ew, eh = max(w - 0.186 * w, 0), max(h - 0.186 * w, 0)
    start = -3 * math.pi / 4
    span = p * 3 * math.pi / 2
    end = start + span
    glow = (0xFB, 0xF3, 0xE3)
    segs = []
    for i in range(40):
        segs.append((start, end, base + 0.012 * math.exp(0.06 * i), glow + (int(round(255 * 0.95 * math.exp(-0.12 * i))),)))
    layer = pie_layers(canvas.size, (ex, ey, ew, eh), segs)
    canvas.alpha_composite(layer)
    R = ew / 2
    D = 4.5 * R * (1 - base)
    n = min(18, max(5, int(round(D / 1.2))))
    step = D / n
    taper = min(0.45 * span, 0.14)
    segs = []
    for k in range(n):
        H = (k + 1) * step
        box = (ex - H, ey - H, ew + 2 * H, eh + 2 * H)
        inner = (k * step + R) / (H + R)
        alpha = 0.6 * (1 - (k + 1) / n) ** 1.5
        band = []
        if end - taper > start + taper and alpha > 0.001:
            band.append((start + taper, end - taper, inner, (0xE5, 0x92, 0x72, int(round(alpha * 255)))))
        for j in range(4):
            a = (j + 0.5) / 4 * alpha
            if a > 0.001:
                band.append((start + j * taper / 4, start + (j + 1) * taper / 4, inner, (0xE5, 0x92, 0x72, int(round(a * 255)))))
                band.append((end - (j + 1) * taper / 4, end - j * taper / 4, inner, (0xE5, 0x92, 0x72, int(round(a * 255)))))
        if band:
            canvas.alpha_composite(pie_layers(canvas.size, box, band))
    canvas.alpha_composite(pie_layers(canvas.size, (ex, ey, ew, eh), [(start, end, base, glow + (255,))]))
    return end


def text(canvas, box, s, fnt, colour, justify="centre", shadow=False, valign="centre"):
    d = ImageDraw.Draw(canvas)
    x, y, w, h = [v * SS for v in box]
    tw = d.textlength(s, font=fnt)
    asc, desc = fnt.getmetrics()
    tx = x + (w - tw) / 2 if justify == "centre" else x if justify == "left" else x + w - tw
    ty = y + (h - asc - desc) / 2 if valign == "centre" else y + h - asc - desc
    if shadow:
        layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
        dd = ImageDraw.Draw(layer)
        off = 0.0875 * fnt.size
        dd.text((tx + 0.5 * off, ty + 0.866 * off), s, font=fnt, fill=(0, 0, 0, 178))
        canvas.alpha_composite(layer)
    d.text((tx, ty), s, font=fnt, fill=colour)


def main():
    W = 980
    canvas = Image.new("RGBA", (W * SS, W * SS), (0, 0, 0, 255))
    place(canvas, "background.png", 0, 0, W, W)
    place(canvas, "button-big-v3.png", 287, 309.5)
    place(canvas, "rotary-v2.png", 131, 104)
    place(canvas, "rotary-v2.png", 803, 104)

    # Large knob on "amp gain" = 7.0 (1 .. 10), small knobs on 0.0 dB and +4.8 dB.
    big = (242, 254, 499 - 0.003 * 980, 500)
    angle = knob_arc(canvas, big, (7.0 - 1) / 9, 0.96)
    place(canvas, "button-big-dial.png", big[0], big[1], big[2], big[3], angle)
    for comp, p in (((132, 104, 55, 55), 0.5), ((804, 103.5, 55, 55), (4.8 + 24) / 48)):
        a = knob_arc(canvas, comp, p, 0.9)
        place(canvas, "rotary-dial.png", comp[0], comp[1], comp[2], comp[3], a)

    sections = [("button_pre_off.png", 211.5, 746.5), ("button_amp_on.png", 326.5, 747.5), ("button_eq_off.png", 438, 745),
                ("button_cab_off.png", 549.5, 747), ("button_fx_off.png", 662.5, 747.5)]
    slots = [("button_P1_on.png", 212, 183.5), ("button_P2_off.png", 327, 185.5), ("button_P3_off.png", 437.5, 183),
             ("button_P4_off.png", 550, 185), ("button_P5_off.png", 663, 185.5)]
    for name, x, y in sections + slots:
        place(canvas, name, x, y)

    impact = ImageFont.truetype(os.path.join(FONTS, "BebasNeue-Regular.otf"), 40 * SS)
    impact_small = ImageFont.truetype(os.path.join(FONTS, "BebasNeue-Regular.otf"), 28 * SS)
    arial = lambda px: ImageFont.truetype(os.path.join(FONTS, "LiberationSans-Regular.ttf"), int(px * SS))
    text(canvas, (392, 441, 196, 58.8), "AMP 1", impact, (255, 255, 255), shadow=True, valign="bottom")
    text(canvas, (392, 494.9, 196, 39.2), "7.0", impact_small, (255, 255, 255), shadow=True)
    text(canvas, (131, 125, 57, 98), "0.0 dB", arial(15), (255, 255, 255))
    text(canvas, (803, 125, 57, 98), "4.8 dB", arial(15), (255, 255, 255))

    d = ImageDraw.Draw(canvas)
    for x, level in ((116.1, -9.0), (867.9, -4.0)):
        y, h = 115, 38.5
        d.rectangle([x * SS, y * SS, (x + 5) * SS, (y + h) * SS], fill=(0, 0, 0))
        bar = min(h, h * (level + 60) / 66)
        d.rectangle([x * SS, (y + h - bar) * SS, (x + 5) * SS, (y + h) * SS], fill=(255, 255, 255))
        d.rectangle([x * SS, 110 * SS, (x + 5) * SS, 113 * SS], fill=(0, 0, 0))

    # Preset strip: name box with chevron, arrows and links above.
    d.rounded_rectangle([328 * SS, 27 * SS, 655 * SS, 71 * SS], radius=5 * SS, fill=(0x1B, 0x1B, 0x1B), outline=(0x3A, 0x3A, 0x3A), width=SS)
    text(canvas, (340, 27, 280, 44), "Neo Soul", arial(20), (0xE9, 0xE9, 0xE9), justify="left")
    cxv, cyv, sv = 636, 49, 0.6 * arial(20).getmetrics()[0] / SS
    d.line([(cxv - sv / 2) * SS, (cyv - 0.3 * sv) * SS, cxv * SS, (cyv + 0.3 * sv) * SS, (cxv + sv / 2) * SS, (cyv - 0.3 * sv) * SS],
           fill=(0xE9, 0xE9, 0xE9), width=2 * SS)
    text(canvas, (328, 2, 20, 22), "<", arial(26.1), (0xE9, 0xE9, 0xE9))
    text(canvas, (348, 2, 10, 22), "|", arial(18), (0x9A, 0x9A, 0x9A))
    text(canvas, (358, 2, 20, 22), ">", arial(26.1), (0xE9, 0xE9, 0xE9))
    text(canvas, (560, 2, 95, 22), "SAVE  |  DELETE", arial(18), (0xE9, 0xE9, 0xE9), justify="right")

    place(canvas, "resize.png", 914, 921.5, 56, 55)
    place(canvas, "tuner.png", 850, 929.5, 49, 42)
    place(canvas, "settings-gear-hover.png", 13.5, 921.5, 56, 55)

    full = canvas.resize((W, W), Image.LANCZOS).convert("RGB")
    os.makedirs(os.path.join(HERE, "..", "work"), exist_ok=True)
    full.save(os.path.join(HERE, "..", "work", "preview-980.png"))
    small = canvas.resize((735, 735), Image.LANCZOS).convert("RGB")
    small.save(os.path.join(HERE, "preview.png"))
    print(os.path.join(HERE, "preview.png"))


if __name__ == "__main__":
    main()
