#!/usr/bin/python3
"""Writes the seed corpus of the WAV reader fuzzer to tests/fuzz/corpus/wav_reader/.

Each seed is a small crafted file: well-formed mono files of every accepted
sample format, and one file for each way the reader must refuse a file.
Deterministic; runs in well under a second. Usage: /usr/bin/python3 tools/make_wav_fuzz_corpus.py
"""

import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fuzz" / "corpus" / "wav_reader"


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<i", size) + body + pad


def fmt(tag=1, channels=1, rate=48000, bits=16, extra=b""):
    align = channels * ((bits + 7) // 8)
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits) + extra)


def riff(*chunks, form=b"WAVE"):
    body = b"".join(chunks)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + form + body


SAMPLES = [0.5, -0.25, 0.125, -1.0, 0.0, 0.75, 0.3, -0.6]


def pcm16():
    return b"".join(struct.pack("<h", max(-32768, min(32767, round(s * 32768)))) for s in SAMPLES)


def pcm24():
    out = b""
    for s in SAMPLES:
        v = max(-8388608, min(8388607, round(s * 8388608)))
        out += struct.pack("<i", v)[:3]
    return out


def pcm32():
    return b"".join(struct.pack("<i", max(-2147483648, min(2147483647, round(s * 2147483648)))) for s in SAMPLES)


def float32():
    return b"".join(struct.pack("<f", s) for s in SAMPLES)


SEEDS = {
    "pcm16.wav": riff(fmt(), chunk(b"data", pcm16())),
    "pcm24.wav": riff(fmt(bits=24), chunk(b"data", pcm24())),
    "pcm32.wav": riff(fmt(bits=32), chunk(b"data", pcm32())),
    "float32.wav": riff(fmt(tag=3, bits=32), chunk(b"data", float32())),
    "extra-chunks.wav": riff(chunk(b"JUNK", b"\0" * 12), chunk(b"bext", b"x" * 9), fmt(),
                             chunk(b"LIST", b"INFOabcd"), chunk(b"data", pcm16()), chunk(b"LIST", b"tail")),
    "fmt18.wav": riff(fmt(extra=b"\0\0"), chunk(b"data", pcm16())),
    "stereo.wav": riff(fmt(channels=2), chunk(b"data", pcm16())),
    "pcm8.wav": riff(fmt(bits=8), chunk(b"data", bytes(range(120, 136)))),
    "float64.wav": riff(fmt(tag=3, bits=64), chunk(b"data", b"\0" * 16)),
    "alaw.wav": riff(fmt(tag=6, rate=8000, bits=8), chunk(b"data", b"\xd5" * 8)),
    "mulaw.wav": riff(fmt(tag=7, rate=8000, bits=8), chunk(b"data", b"\xff" * 8)),
    "extensible.wav": riff(fmt(tag=65534, extra=b"\x16\0" + b"\0" * 22), chunk(b"data", pcm16())),
    "not-riff.wav": b"hello, not a wave file",
    "not-wave.wav": riff(fmt(), form=b"AVI "),
    "no-fmt.wav": riff(chunk(b"data", pcm16())),
    "no-data.wav": riff(fmt()),
    "truncated-data.wav": riff(fmt(), chunk(b"data", pcm16(), declared=4000)),
    "negative-chunk.wav": riff(chunk(b"JUNK", b"", declared=-8), fmt(), chunk(b"data", pcm16())),
    "small-fmt.wav": riff(chunk(b"fmt ", b"\1\0\1\0" + b"\0" * 8), chunk(b"data", pcm16())),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        (OUT / name).write_bytes(data)
    print(f"wrote {len(SEEDS)} seeds to {OUT}")


if __name__ == "__main__":
    main()
