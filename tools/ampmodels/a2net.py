"""The fixed-shape A2 WaveNet in PyTorch, computed exactly as the plug-in's fast model runs it.

Shape: one input channel, N = 3 or 8 residual channels, 23 dilated layers (kernel sizes and
dilations below), leaky ReLU (slope 0.01), the model's own input mixed into every layer as the
condition, a residual 1x1 convolution per layer, and a 16-tap head over the sum of all layers'
activations. Receptive field: 6346 samples.

Per layer, with r the layer input (N channels) and x the model input:
    z = conv_bias + sum_k W_k . r(t - (K - 1 - k) * D) + mixin * x(t)
    a = leaky_relu(z, 0.01); head_sum += a; r_next = r + W1x1 . a + b1x1
Head: y = (head_bias + sum_k sum_c head_w[c][k] * head_sum_c(t - (15 - k))) * head_scale.

torch's conv1d is a cross-correlation, so weight[:, :, k] multiplies the input delayed by
(K - 1 - k) * D: tap 0 is the oldest sample, exactly the engine's tap order. The torch weight
layouts (out, in, k) also give the weight-stream order directly.
"""

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
SPANS = [(k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)]
HEAD_TAPS = 16
RECEPTIVE_FIELD = sum(SPANS) + HEAD_TAPS - 1  # 6346
LEAK = 0.01
HEAD_SCALE = 0.02

assert len(KERNEL_SIZES) == 23 and len(DILATIONS) == 23
assert sum(SPANS) == 6331 and RECEPTIVE_FIELD == 6346


def stream_length(n):
    return n + sum(k * n * n + 3 * n + n * n for k in KERNEL_SIZES) + HEAD_TAPS * n + 2


assert stream_length(3) == 1871 and stream_length(8) == 12146


class A2Net(nn.Module):
    def __init__(self, channels, seed=0):
        super().__init__()
        n = channels
        self.channels = n
        g = torch.Generator().manual_seed(seed)

        def uni(shape, bound):
            return (torch.rand(shape, generator=g) * 2.0 - 1.0) * bound

        self.rechannel = nn.Parameter(uni((n,), 1.0))
        self.conv_w = nn.ParameterList()
        self.conv_b = nn.ParameterList()
        self.mixin = nn.ParameterList()
        self.w1x1 = nn.ParameterList()
        self.b1x1 = nn.ParameterList()
        for k in KERNEL_SIZES:
            self.conv_w.append(nn.Parameter(uni((n, n, k), 1.0 / np.sqrt(n * k))))
            self.conv_b.append(nn.Parameter(uni((n,), 0.05)))
            self.mixin.append(nn.Parameter(uni((n,), 0.5)))
            self.w1x1.append(nn.Parameter(uni((n, n), 1.0 / np.sqrt(n))))
            self.b1x1.append(nn.Parameter(torch.zeros(n)))
        self.head_w = nn.Parameter(uni((n, HEAD_TAPS), 1.0 / np.sqrt(n * HEAD_TAPS)))
        self.head_b = nn.Parameter(torch.zeros(()))
        # The head scale is part of the weight stream but redundant with the head weights: kept fixed.
        self.register_buffer("head_scale", torch.tensor(HEAD_SCALE))

    def forward(self, x, cold=False):
        """x: (B, T). Default ("valid"): output (B, T - 6346) for input samples 6346 .. T-1, each
        output computed from the input sample at that time and the 6346 before it.

        cold=True: output (B, T) aligned with the input, as the engine runs right after its
        histories were cleared (every layer history and the head history hold zeros, no warm-up)."""
        r = x.unsqueeze(1) * self.rechannel.view(1, -1, 1)
        head_sum = None
        for i, (k, d) in enumerate(zip(KERNEL_SIZES, DILATIONS)):
            span = SPANS[i]
            inp = F.pad(r, (span, 0)) if cold else r
            z = F.conv1d(inp, self.conv_w[i], self.conv_b[i], dilation=d)
            t = z.shape[-1]
            z = z + self.mixin[i].view(1, -1, 1) * x[:, -t:].unsqueeze(1)
            a = F.leaky_relu(z, LEAK)
            head_sum = a if head_sum is None else head_sum[..., -t:] + a
            r = r[..., -t:] + F.conv1d(a, self.w1x1[i].unsqueeze(-1), self.b1x1[i])
        hin = F.pad(head_sum, (HEAD_TAPS - 1, 0)) if cold else head_sum
        y = F.conv1d(hin, self.head_w.unsqueeze(0), self.head_b.view(1))
        return y.squeeze(1) * self.head_scale

    # -- weight stream ---------------------------------------------------------------------------

    def to_stream(self):
        """The flat weight list in the model file's order (a float32 numpy array)."""
        parts = [self.rechannel.detach().reshape(-1)]
        for i in range(len(KERNEL_SIZES)):
            parts += [
                self.conv_w[i].detach().reshape(-1),  # out, in, tap (tap innermost)
                self.conv_b[i].detach().reshape(-1),
                self.mixin[i].detach().reshape(-1),
                self.w1x1[i].detach().reshape(-1),  # out outer, in inner
                self.b1x1[i].detach().reshape(-1),
            ]
        parts += [self.head_w.detach().reshape(-1),  # channel outer, tap inner
                  self.head_b.detach().reshape(1), self.head_scale.detach().reshape(1)]
        s = torch.cat([p.to(torch.float32) for p in parts]).numpy()
        assert s.size == stream_length(self.channels)
        return s

    def from_stream(self, stream):
        n = self.channels
        s = torch.as_tensor(np.asarray(stream, dtype=np.float32))
        if s.numel() != stream_length(n):
            raise ValueError("weight stream has %d values, expected %d" % (s.numel(), stream_length(n)))
        pos = 0

        def take(shape):
            nonlocal pos
            cnt = int(np.prod(shape)) if len(shape) else 1
            v = s[pos:pos + cnt].reshape(shape)
            pos += cnt
            return v

        with torch.no_grad():
            self.rechannel.copy_(take((n,)))
            for i, k in enumerate(KERNEL_SIZES):
                self.conv_w[i].copy_(take((n, n, k)))
                self.conv_b[i].copy_(take((n,)))
                self.mixin[i].copy_(take((n,)))
                self.w1x1[i].copy_(take((n, n)))
                self.b1x1[i].copy_(take((n,)))
            self.head_w.copy_(take((n, HEAD_TAPS)))
            self.head_b.copy_(take(()))
            self.head_scale.copy_(take(()))
        assert pos == s.numel()
        return self


def wavenet_config(channels):
    """The "config" object of one submodel file: a WaveNet of exactly the A2 shape."""
    n = channels
    return {
        "layers": [{
            "input_size": 1,
            "condition_size": 1,
            "channels": n,
            "bottleneck": n,
            "kernel_sizes": list(KERNEL_SIZES),
            "dilations": list(DILATIONS),
            "activation": [{"type": "LeakyReLU", "negative_slope": LEAK} for _ in KERNEL_SIZES],
            "gating_mode": ["none"] * len(KERNEL_SIZES),
            "secondary_activation": [None] * len(KERNEL_SIZES),
            "head": {"out_channels": 1, "kernel_size": HEAD_TAPS, "bias": True},
            "head1x1": {"active": False, "out_channels": n, "groups": 1},
            "layer1x1": {"active": True, "groups": 1},
            "groups_input": 1,
            "groups_input_mixin": 1,
            "slimmable": None,
        }],
        "head": None,
        "head_scale": HEAD_SCALE,
        "in_channels": 1,
    }
