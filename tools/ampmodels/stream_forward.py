"""An independent float64 NumPy run of a model file's weight stream, block by block, the way the
plug-in's fixed-shape fast model runs it: one input history per layer and one for the head, all
zeros right after the histories are cleared, carried from block to block.

It reads the stream by the file layout alone (not through the torch module), so agreement with the
torch forward checks the stream order as well as the computation.
"""

import numpy as np

from a2net import DILATIONS, HEAD_TAPS, KERNEL_SIZES, LEAK, RECEPTIVE_FIELD, SPANS


def parse_stream(stream, n):
    """Split a weight stream into per-layer arrays (float64). Layouts as in the model file:
    conv weights output channel outermost, then input channel, then tap; 1x1 weights output outer,
    input inner; head weights channel outer, tap inner."""
    s = np.asarray(stream, dtype=np.float32).astype(np.float64)
    pos = 0

    def take(count):
        nonlocal pos
        if pos + count > s.size:
            raise ValueError("weight stream exhausted")
        v = s[pos:pos + count]
        pos += count
        return v

    p = {"rechannel": take(n), "layers": []}
    for k in KERNEL_SIZES:
        p["layers"].append({
            "conv": take(n * n * k).reshape(n, n, k),  # [out][in][tap]
            "bias": take(n),
            "mixin": take(n),
            "w1x1": take(n * n).reshape(n, n),  # [out][in]
            "b1x1": take(n),
        })
    p["head_w"] = take(n * HEAD_TAPS).reshape(n, HEAD_TAPS)  # [channel][tap]
    p["head_b"] = take(1)[0]
    p["head_scale"] = take(1)[0]
    if pos != s.size:
        raise ValueError("weight stream has %d trailing values" % (s.size - pos))
    return p


class StreamingModel:
    def __init__(self, stream, n):
        self.n = n
        self.p = parse_stream(stream, n)
        self.clear()

    def clear(self):
        """Every history holds zeros, as right after the engine sizes its buffers."""
        n = self.n
        self.hist = [np.zeros((n, span)) for span in SPANS]
        self.head_hist = np.zeros((n, HEAD_TAPS - 1))

    def warm_up(self, block=4096):
        """Silence through the model in whole blocks until the receptive field has passed."""
        done = 0
        while done < RECEPTIVE_FIELD:
            self.process(np.zeros(block))
            done += block

    def process(self, x):
        x = np.asarray(x, dtype=np.float32).astype(np.float64)
        t = x.size
        if t == 0:
            return np.zeros(0)
        p = self.p
        r = np.outer(p["rechannel"], x)  # (n, t)
        head_sum = np.zeros_like(r)
        for i, (k, d) in enumerate(zip(KERNEL_SIZES, DILATIONS)):
            lay = p["layers"][i]
            h = np.concatenate([self.hist[i], r], axis=1)  # history then this block
            span = SPANS[i]
            self.hist[i] = h[:, h.shape[1] - span:] if span else h[:, :0]
            z = lay["bias"][:, None] + np.outer(lay["mixin"], x)
            for tap in range(k):
                delay = (k - 1 - tap) * d
                z = z + lay["conv"][:, :, tap] @ h[:, span - delay:span - delay + t]
            a = np.where(z < 0.0, z * LEAK, z)
            head_sum += a
            r = r + lay["w1x1"] @ a + lay["b1x1"][:, None]
        g = np.concatenate([self.head_hist, head_sum], axis=1)
        self.head_hist = g[:, g.shape[1] - (HEAD_TAPS - 1):]
        y = np.full(t, p["head_b"])
        for tap in range(HEAD_TAPS):
            delay = HEAD_TAPS - 1 - tap
            y += p["head_w"][:, tap] @ g[:, HEAD_TAPS - 1 - delay:HEAD_TAPS - 1 - delay + t]
        return y * p["head_scale"]


def run(stream, n, x, block=None, warm=True):
    """Whole-signal convenience: optional warm-up, then x in blocks (one block when None)."""
    m = StreamingModel(stream, n)
    if warm:
        m.warm_up(block or 4096)
    if block is None:
        return m.process(x)
    return np.concatenate([m.process(x[s:s + block]) for s in range(0, len(x), block)])
