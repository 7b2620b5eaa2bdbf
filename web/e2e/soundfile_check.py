"""Reads exported files with libsndfile for the browser tests and prints what it found as JSON.

Usage: soundfile_check.py info FILE
       soundfile_check.py wav16 EXPORTED RENDER   (each sample against the render's, converted)
       soundfile_check.py mp3 EXPORTED RENDER     (decoded length, layout and RMS against the render)
       soundfile_check.py wav24 EXPORTED RENDER   (each sample against the render's, converted)
"""
import json
import sys

import numpy as np
import soundfile as sf


def info(path):
    found = sf.info(path)
    return {"rate": found.samplerate, "channels": found.channels, "frames": found.frames, "subtype": found.subtype}


def rms_db(samples):
    return 10 * np.log10(np.mean(np.square(samples.astype(np.float64))) + 1e-30)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    result = info(path)
    if mode == "wav16":
        exported, _ = sf.read(path, dtype="int16", always_2d=True)
        render, _ = sf.read(sys.argv[3], dtype="float32", always_2d=True)
        # The page's rule: clamp, scale by 32767, round half away from zero.
        scaled = np.clip(render.astype(np.float64), -1, 1) * 32767
        expected = (np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)).astype(np.int64)
        same_shape = exported.shape == expected.shape
        result["mismatches"] = int(np.count_nonzero(exported != expected)) if same_shape else -1
    elif mode == "mp3":
        decoded, _ = sf.read(path, dtype="float32", always_2d=True)
        render, _ = sf.read(sys.argv[3], dtype="float32", always_2d=True)
        result["rmsDifferenceDb"] = float(rms_db(decoded) - rms_db(render))
    elif mode == "wav24":
        exported, _ = sf.read(path, dtype="int32", always_2d=True)
        render, _ = sf.read(sys.argv[3], dtype="float32", always_2d=True)
        # int32 reads put a 24-bit step at 256; the page's rule as for 16 bits, by 8388607.
        exported = exported.astype(np.int64) // 256
        scaled = np.clip(render.astype(np.float64), -1, 1) * 8388607
        expected = (np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)).astype(np.int64)
        same_shape = exported.shape == expected.shape
        result["mismatches"] = int(np.count_nonzero(exported != expected)) if same_shape else -1
    print(json.dumps(result))


if __name__ == "__main__":
    main()
