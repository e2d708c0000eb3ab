"""Write the embedded amplifier model files from the trained chains.

    /usr/bin/python3 export.py [--amp 1|2] [--force] [--results DIR]
    /usr/bin/python3 export.py --relevel-from START1,RISE1 START2,RISE2 [--amp 1|2]

Each resources/models/AMP<a>-GAIN<g>.wav.nam is a "SlimmableContainer" model file: version
"0.7.0", sample rate 48000, an empty "weights" array of its own, and two A2-shape WaveNet
submodels, N = 3 under "max_value" 0.5 and N = 8 under "max_value" 1.0. Weights are printed with
9 significant digits, so every float32 value reads back exactly. The output level is set here
(LEVEL_DBFS, through the head scale, the stream's last value). The metadata is measured on the
validation signal with the network loaded from the stored weight stream, settled on silence first
(checked against the independent float64 block-by-block run on the first half second):
"loudness" is the output RMS level in dBFS, and the two calibration levels state the synthetic
DI's scale (0 dBFS = +12 dBu at the input and at the output). The same run gives the validation
ESR recorded in work/export.json for the report.
"""

import json
import os
import sys

import numpy as np
import torch

import a2net
import amps
import common
import stream_forward
import train

INPUT_LEVEL_DBU = 12.0
# Output level of every model, set at export: the reference amplifier's RMS level, averaged in dB
# over the training and the validation signal, is brought to level_dbfs(amp, gain). A clean voice
# follows the playing level and a high-gain one hardly does, so one signal alone would favour one
# kind. The level is a straight line over the gain steps of each voice, (level at gain 1.0, rise
# per gain unit): a smooth curve that rises with the drive, as an amplifier's does, and that
# level_plan.py fits so that the factory presets play at like loudness.
LEVEL_DBFS = -25.0
LEVEL_CURVE = {1: (-26.2, 0.85), 2: (-27.79, 0.6)}


def level_dbfs(amp, gain):
    start, rise = LEVEL_CURVE[amp]
    return start + rise * (gain - 1.0)
OUTPUT_LEVEL_DBU = 12.0
SUBMODELS = ((3, 0.5), (8, 1.0))
CACHE = os.path.join(common.WORK, "export.json")


def file_name(amp, gain):
    return amps.model_name(amp, gain) + ".wav.nam"


def fmt(v):
    return "%.9g" % v


def measure(stream, channels, x_val, t_val):
    """Loudness and ESR on the whole validation signal (torch network loaded from the stream),
    and the float64 block-by-block run on its first half second as a check of the stream."""
    net = a2net.A2Net(channels).from_stream(stream)
    y = train.validate(net, x_val, t_val)[1].astype(np.float64)
    head = 24000
    y_ref = stream_forward.run(stream, channels, x_val[:head], block=512, warm=True)
    rms = np.sqrt(np.mean(y ** 2))
    mismatch = float(np.max(np.abs(y[:head] - y_ref)) / rms)
    if mismatch > 1e-4:
        raise RuntimeError("stream check failed: torch and float64 runs differ by %g of rms" % mismatch)
    return {"loudness": float(20.0 * np.log10(rms)), "esr": common.esr(y, t_val),
            "check": mismatch}


def level_factor(t_train, t_val, level=LEVEL_DBFS):
    """Output scale that puts the model at `level` dBFS (see above)."""
    db = [10.0 * np.log10(np.mean(np.asarray(t, dtype=np.float64) ** 2)) for t in (t_train, t_val)]
    return 10.0 ** ((level - 0.5 * (db[0] + db[1])) / 20.0)


def scaled_stream(stream, factor):
    """The same network with its output scaled: the head scale is the stream's last value."""
    s = np.array(stream, dtype=np.float32)
    s[-1] = np.float32(float(s[-1]) * factor)
    return s


def submodel_doc(amp, gain, channels, stream, m):
    config = a2net.wavenet_config(channels)
    config["head_scale"] = float(fmt(stream[-1]))  # the loader takes the stream value; keep both equal
    return {
        "version": "0.7.0",
        "architecture": "WaveNet",
        "config": config,
        "metadata": {
            "name": file_name(amp, gain),
            "loudness": round(m["loudness"], 4),
            "input_level_dbu": INPUT_LEVEL_DBU,
            "output_level_dbu": OUTPUT_LEVEL_DBU,
            "validation_esr": round(m["esr"], 6),
        },
        "weights": "@WEIGHTS%d@" % channels,
        "sample_rate": 48000,
    }


def render(amp, gain, streams, measured):
    doc = {
        "version": "0.7.0",
        "architecture": "SlimmableContainer",
        "config": {"submodels": [
            {"max_value": mv, "model": submodel_doc(amp, gain, n, streams[n], measured[n])}
            for n, mv in SUBMODELS]},
        "metadata": {
            "name": file_name(amp, gain),
            "loudness": round(measured[8]["loudness"], 4),
            "input_level_dbu": INPUT_LEVEL_DBU,
            "output_level_dbu": OUTPUT_LEVEL_DBU,
        },
        "weights": [],
        "sample_rate": 48000,
    }
    text = json.dumps(doc, indent=1)
    for n, _ in SUBMODELS:
        values = streams[n]
        assert values.size == a2net.stream_length(n)
        assert np.all(np.isfinite(values))
        text = text.replace('"@WEIGHTS%d@"' % n, "[" + ", ".join(fmt(v) for v in values) + "]")
    return text + "\n"


def committed_result(amp, gain, channels):
    """The network of the committed model file, as a trained result (head scale put back to the
    training value, no training figures), for a model whose trained networks are not in the
    results folder: a file's stream is the trained one with its head scale times the level
    factor, so the export path re-levels it and measures it against the current reference like
    a newly trained one. None when there is no file."""
    path = os.path.join(common.MODELS_OUT, file_name(amp, gain))
    if not os.path.exists(path):
        return None
    with open(path) as f:
        doc = json.load(f)
    sub = next(s["model"] for s in doc["config"]["submodels"]
               if s["model"]["config"]["layers"][0]["channels"] == channels)
    stream = np.array(sub["weights"], dtype=np.float32)
    stream[-1] = np.float32(a2net.HEAD_SCALE)
    return {"weights": stream, "train_seconds": None, "steps": None}


def relevel_committed(curve_from, voices=amps.AMPS):
    """Re-levels the committed model files from the level curve they were exported at
    (`curve_from`, {voice: (start, rise)}) to LEVEL_CURVE, with neither the trained networks nor
    the references at hand. The level is the head scale alone, so the file is the one export_all
    would write: the head scale times the change of level, the measured loudness moved by the
    same dB, the validation ESR unchanged (model and reference scale alike)."""
    written = 0
    for amp in voices:
        for gain in amps.GAINS:
            path = os.path.join(common.MODELS_OUT, file_name(amp, gain))
            with open(path) as f:
                doc = json.load(f)
            start, rise = curve_from[amp]
            delta = level_dbfs(amp, gain) - (start + rise * (gain - 1.0))
            factor = 10.0 ** (delta / 20.0)
            streams, measured = {}, {}
            for sub in doc["config"]["submodels"]:
                model = sub["model"]
                n = model["config"]["layers"][0]["channels"]
                streams[n] = scaled_stream(np.array(model["weights"], dtype=np.float32), factor)
                measured[n] = {"loudness": model["metadata"]["loudness"] + delta,
                               "esr": model["metadata"]["validation_esr"]}
            text = render(amp, gain, streams, measured)
            with open(path + ".tmp", "w") as f:
                f.write(text)
            os.replace(path + ".tmp", path)
            written += 1
            print("%s: level %+.2f dB, loudness %.2f dBFS" % (amps.model_name(amp, gain), delta,
                                                            measured[8]["loudness"]), flush=True)
    return written


def export_all(force=False, voices=amps.AMPS):
    cache = {}
    if os.path.exists(CACHE):
        with open(CACHE) as f:
            cache = json.load(f)
    x_tr, x_val = common.load_signals()
    os.makedirs(common.MODELS_OUT, exist_ok=True)
    written = 0
    for amp in voices:
        for gain in amps.GAINS:
            results = {n: common.load_result(amp, gain, n) or committed_result(amp, gain, n)
                       for n, _ in SUBMODELS}
            if any(r is None for r in results.values()):
                continue
            t_train, t_val = common.load_targets(amp, gain)
            factor = level_factor(t_train, t_val, level_dbfs(amp, gain))
            t_val = t_val.astype(np.float64) * factor
            streams = {n: scaled_stream(r["weights"], factor) for n, r in results.items()}
            key = amps.model_name(amp, gain)
            stamp = {n: float(np.sum(np.abs(streams[n].astype(np.float64)))) for n in streams}
            out = os.path.join(common.MODELS_OUT, file_name(amp, gain))
            entry = cache.get(key)
            if (not force and entry is not None and os.path.exists(out)
                    and entry["stamp"] == {str(n): v for n, v in stamp.items()}):
                continue
            measured = {n: measure(streams[n], n, x_val, t_val) for n in streams}
            text = render(amp, gain, streams, measured)
            # The file must read back to exactly the trained float32 weights.
            back = json.loads(text)["config"]["submodels"]
            for (n, _), sub in zip(SUBMODELS, back):
                assert np.array_equal(np.asarray(sub["model"]["weights"], dtype=np.float32), streams[n])
            with open(out + ".tmp", "w") as f:
                f.write(text)
            os.replace(out + ".tmp", out)
            cache[key] = {
                "amp": amp, "gain": gain, "stamp": {str(n): v for n, v in stamp.items()},
                "bytes": len(text.encode()), "level_factor_db": 20.0 * np.log10(factor),
                "reference_train_db": 10.0 * np.log10(np.mean(t_train.astype(np.float64) ** 2) * factor ** 2),
                "reference_val_db": 10.0 * np.log10(np.mean(t_val ** 2)),
                "n8": {**measured[8], "train_seconds": results[8]["train_seconds"],
                       "steps": results[8]["steps"]},
                "n3": {**measured[3], "train_seconds": results[3]["train_seconds"],
                       "steps": results[3]["steps"]},
            }
            with open(CACHE + ".tmp", "w") as f:
                json.dump(cache, f, indent=1)
            os.replace(CACHE + ".tmp", CACHE)
            written += 1
            print("%s: N8 ESR %.4f, N3 ESR %.4f, loudness %.2f dBFS, %d bytes" % (
                key, measured[8]["esr"], measured[3]["esr"], measured[8]["loudness"], len(text)),
                flush=True)
    return written


if __name__ == "__main__":
    torch.set_num_threads(1)
    if "--results" in sys.argv:
        common.RESULTS = os.path.abspath(sys.argv[sys.argv.index("--results") + 1])
    voices = [int(sys.argv[sys.argv.index("--amp") + 1])] if "--amp" in sys.argv else amps.AMPS
    if "--relevel-from" in sys.argv:
        # --relevel-from S1,R1 S2,R2: the curve (start, rise) of AMP1 and AMP2 the files carry now.
        i = sys.argv.index("--relevel-from")
        curve_from = {a: tuple(float(v) for v in sys.argv[i + a].split(",")) for a in (1, 2)}
        n = relevel_committed(curve_from, voices)
    else:
        n = export_all(force="--force" in sys.argv, voices=voices)
    print("%d model files written" % n)
