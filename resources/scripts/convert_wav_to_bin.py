#!/usr/bin/env python3
"""Turns every WAV file of a folder into the factory impulse-response layout.

Output per input "Name.wav": "Name.bin" next to it (or in --out), holding
  offset 0: the sample rate, IEEE-754 double, little-endian
  offset 8: the samples, IEEE-754 float32, little-endian, mono

Channels are mixed down to mono by averaging; integer samples are scaled to
the range -1 .. 1 (16, 24 and 32 bit PCM; 32-bit float is taken as it is).
The plug-in takes every factory response as 48000 Hz, so a file at another
rate is converted all the same, with a warning.

Usage: convert_wav_to_bin.py FOLDER [--out FOLDER]
Needs only the standard library and numpy.
"""

import argparse
import os
import struct
import sys

import numpy as np

EXPECTED_RATE = 48000


class WavError(Exception):
    pass


def read_chunks(data):
    """Yields (id, body) for every chunk after the RIFF/WAVE header."""
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise WavError("not a RIFF/WAVE file")
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body_start = pos + 8
        if body_start + size > len(data):
            raise WavError("chunk '%s' runs past the end of the file" % cid.decode("latin-1"))
        yield cid, data[body_start:body_start + size]
        pos = body_start + size + (size & 1)


def decode(path):
    """Returns (mono float64 samples, sample rate)."""
    with open(path, "rb") as f:
        data = f.read()
    fmt = None
    samples = None
    for cid, body in read_chunks(data):
        if cid == b"fmt ":
            if len(body) < 16:
                raise WavError("fmt chunk too short")
            tag, channels, rate, _, block_align, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]  # sub-format of an extensible file
            fmt = (tag, channels, rate, block_align, bits)
        elif cid == b"data":
            if fmt is None:
                raise WavError("data chunk before fmt chunk")
            samples = body
    if fmt is None or samples is None:
        raise WavError("missing fmt or data chunk")
    tag, channels, rate, block_align, bits = fmt
    if channels < 1:
        raise WavError("no channels")
    width = bits // 8
    frames = len(samples) // (width * channels)
    raw = samples[:frames * width * channels]
    if tag == 3 and bits == 32:
        values = np.frombuffer(raw, dtype="<f4").astype(np.float64)
    elif tag == 3 and bits == 64:
        values = np.frombuffer(raw, dtype="<f8").astype(np.float64)
    elif tag == 1 and bits == 16:
        values = np.frombuffer(raw, dtype="<i2") / 32768.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(raw, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        ints = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        ints = np.where(ints & 0x800000, ints - 0x1000000, ints)
        values = ints / 8388608.0
    elif tag == 1 and bits == 32:
        values = np.frombuffer(raw, dtype="<i4") / 2147483648.0
    else:
        raise WavError("unsupported format tag %d with %d bits" % (tag, bits))
    mono = values.reshape(frames, channels).mean(axis=1)
    return mono, rate


def convert(path, out_dir):
    mono, rate = decode(path)
    if rate != EXPECTED_RATE:
        print("warning: %s is at %d Hz, not %d Hz" % (path, rate, EXPECTED_RATE), file=sys.stderr)
    name = os.path.splitext(os.path.basename(path))[0] + ".bin"
    target = os.path.join(out_dir, name)
    with open(target, "wb") as f:
        f.write(struct.pack("<d", float(rate)))
        f.write(mono.astype("<f4").tobytes())
    return target, len(mono)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="folder whose .wav files are converted")
    parser.add_argument("--out", help="folder for the .bin files (default: the input folder)")
    args = parser.parse_args(argv)
    out_dir = args.out or args.folder
    os.makedirs(out_dir, exist_ok=True)
    names = sorted(n for n in os.listdir(args.folder) if n.lower().endswith(".wav"))
    if not names:
        print("no .wav files in %s" % args.folder, file=sys.stderr)
        return 1
    failed = 0
    for n in names:
        path = os.path.join(args.folder, n)
        try:
            target, count = convert(path, out_dir)
            print("%s -> %s (%d samples)" % (n, os.path.basename(target), count))
        except (WavError, OSError, ValueError) as e:
            print("error: %s: %s" % (n, e), file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
