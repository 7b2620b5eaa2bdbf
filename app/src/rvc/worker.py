"""Voice conversion worker: converts harmony voices through the RVC installation it runs in.

Started by the application as `<folder>/.venv/bin/python worker.py --server --setup setup.json`;
reads one JSON request per line on standard input and answers with JSON lines on standard output.
Each voice is cut into regions of about two seconds, and each region is converted with two seconds
of context on both sides; a region whose input has not changed is taken from a disk cache.
"""

import os

# One compute thread, and no network access by the libraries, before any of them is imported.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "VECLIB_MAXIMUM_THREADS"):
    os.environ[_name] = "1"
for _name in ("HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY"):
    os.environ[_name] = "1"

import argparse
import hashlib
import json
import math
import queue
import random
import sys
import tempfile
import threading
import time
import traceback

VERSION = "regions-2"
CONTEXT = 2.0
OVERLAP = 0.12
CACHE_BYTES = 536870912
INFER_RATE = 16000
ASSEMBLY_RATE = 40000
# Zeros after the 16 kHz timeline, so the last region's context never runs short:
# ceil((CONTEXT + 0.02) * INFER_RATE).
TAIL_PAD = 32320
SEED = 1234
IDLE_SECONDS = 300
PARTIAL_SECONDS = 3600
KEPT_LAYOUTS = 128
FAILED = "Local RVC region rendering failed."


def digest(data):
    return hashlib.sha256(data).hexdigest()


def replace_file(path, write, **names):
    """Writes a new file beside `path` with `write` and moves it over `path` in one step."""
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), **names)
    try:
        with os.fdopen(handle, "wb") as out:
            write(out)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def atomic_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = json.dumps(value, sort_keys=True).encode("utf-8")
    replace_file(path, lambda out: out.write(text), prefix=".tmp")


def report_path(destination):
    return os.path.splitext(destination)[0] + ".report.json"


def runtime_identity(model, algorithm):
    from importlib.metadata import version

    versions = {name: version(name) for name in ("numpy", "scipy", "torch", "soundfile")}
    return json.dumps([model, algorithm, versions, "cpu", "float32"], sort_keys=True)


def energy_at(native, rate, time_point):
    half = rate // 100
    centre = round(time_point * rate)
    start = max(0, centre - half)
    end = min(len(native), centre + half)
    if end <= start:
        return 0.0
    import numpy as np

    return float(np.mean(np.abs(native[start:end])))


def is_time(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def boundaries(duration, hints, native, rate):
    candidates = []
    for key, rank in (("markers", 0), ("chords", 1), ("guides", 2)):
        for value in hints.get(key) or []:
            if is_time(value):
                candidates.append((float(value), rank))
    notes = []
    for note in hints.get("notes") or []:
        if isinstance(note, (list, tuple)) and len(note) == 2 and all(is_time(v) for v in note):
            notes.append((float(note[0]), float(note[1])))
            candidates.append((float(note[0]), 1))
            candidates.append((float(note[1]), 1))

    def score(option):
        moment, rank = option
        inside = any(start + 0.04 < moment < end - 0.04 for start, end in notes)
        energy = energy_at(native, rate, moment)
        return (inside, energy > 0.015, rank, abs(moment - anchor), energy, moment)

    cuts = [0.0]
    anchor = 2
    while anchor < math.ceil(duration):
        if duration - anchor >= 0.5:
            options = [c for c in candidates if abs(c[0] - anchor) <= 0.4]
            options += [(anchor + n * 0.01, 3) for n in range(-35, 36)]
            cuts.append(round(min(options, key=score)[0], 2))
        anchor += 2
    cuts.append(duration)
    return cuts


def valid_layout(cuts, duration):
    if not isinstance(cuts, list) or not 2 <= len(cuts) <= 400:
        return False
    if not all(is_time(c) for c in cuts):
        return False
    if cuts[0] != 0 or cuts[-1] != duration:
        return False
    return all(0 < b - a <= 3.5 for a, b in zip(cuts, cuts[1:]))


def layout(cache, layout_key, duration, hints, native, rate):
    name = digest("|".join([VERSION, layout_key, str(rate), str(len(native))]).encode("utf-8")) + ".json"
    path = os.path.join(cache, "layouts", name)
    try:
        with open(path, encoding="utf-8") as source:
            cuts = json.load(source)
        if valid_layout(cuts, duration):
            return [float(c) for c in cuts]
    except Exception:
        pass
    cuts = boundaries(duration, hints, native, rate)
    atomic_json(path, cuts)
    return cuts


def lookup(path, chunk, count):
    import numpy as np

    try:
        with np.load(path, allow_pickle=False) as archive:
            stored = archive["input"]
            output = archive["output"]
            checksum = archive["checksum"]
            if stored.dtype != np.float32 or stored.shape != chunk.shape or not np.array_equal(stored, chunk):
                return None
            if output.dtype != np.float64 or output.ndim != 1 or output.size != count:
                return None
            if not np.all(np.isfinite(output)) or np.any(np.abs(output) > 1):
                return None
            if checksum.shape != () or str(checksum) != digest(output.tobytes()):
                return None
            output = np.array(output)
        os.utime(path, None)
        return output
    except Exception:
        return None


def store(path, chunk, output):
    import numpy as np

    checksum = np.array(digest(output.tobytes()))
    # An interrupted write leaves a ".partial" file, which the trim removes after an hour.
    replace_file(path, lambda out: np.savez(out, input=chunk, output=output, checksum=checksum), suffix=".partial")


def trim_cache(cache, used):
    chunks = os.path.join(cache, "chunks")
    archives = []
    now = time.time()
    for entry in os.scandir(chunks):
        try:
            info = entry.stat(follow_symlinks=False)
        except OSError:
            continue
        if entry.name.endswith(".npz"):
            archives.append((info.st_mtime, entry.name, info.st_size))
        elif entry.name.endswith(".partial") and now - info.st_mtime > PARTIAL_SECONDS:
            remove(entry.path)
    archives.sort(key=lambda a: a[0])
    total = sum(a[2] for a in archives)
    for _, name, size in archives:
        if total <= CACHE_BYTES:
            break
        if name in used:
            continue
        remove(os.path.join(chunks, name))
        total -= size
    layouts = os.path.join(cache, "layouts")
    found = []
    if os.path.isdir(layouts):
        for entry in os.scandir(layouts):
            if entry.name.endswith(".json"):
                try:
                    found.append((entry.stat(follow_symlinks=False).st_mtime, entry.path))
                except OSError:
                    pass
    found.sort(key=lambda a: a[0])
    for _, path in found[:-KEPT_LAYOUTS] if len(found) > KEPT_LAYOUTS else []:
        remove(path)


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def render_regions(native, rate, cache, identity, hints, infer, progress):
    import numpy as np
    from scipy.signal import resample_poly

    native = np.asarray(native)
    if (
        native.ndim != 1
        or native.size < 1
        or not np.all(np.isfinite(native))
        or not 8000 <= rate <= 192000
        or native.size > rate * 600
    ):
        raise ValueError("Invalid native harmony.")
    chunks = os.path.join(cache, "chunks")
    os.makedirs(chunks, exist_ok=True)
    duration = native.size / rate
    cuts = layout(cache, str(hints.get("layoutKey") or "default"), duration, hints, native, rate)

    ratio = math.gcd(rate, INFER_RATE)
    low = resample_poly(native, INFER_RATE // ratio, rate // ratio).astype(np.float32)
    low = np.concatenate([low, np.zeros(TAIL_PAD, dtype=np.float32)])

    length = max(1, round(duration * ASSEMBLY_RATE))
    total = np.zeros(length, dtype=np.float64)
    weight = np.zeros(length, dtype=np.float64)
    cells = list(zip(cuts[:-1], cuts[1:]))
    report = {"total": len(cells), "reused": 0, "rendered": 0, "silent": 0, "regions": []}
    used = set()
    for done, (start, end) in enumerate(cells, 1):
        a = max(0.0, start - OVERLAP)
        b = min(duration, end + OVERLAP)
        lo = max(0.0, math.floor((a - CONTEXT) * 100) / 100)
        hi = math.ceil((b + CONTEXT) * 100) / 100
        i = round(a * ASSEMBLY_RATE)
        j = length if end == duration else round(b * ASSEMBLY_RATE)
        offset = round((a - lo) * ASSEMBLY_RATE)
        count = j - i

        chunk = low[round(lo * INFER_RATE) : round(hi * INFER_RATE)].copy()
        peak = float(np.max(np.abs(chunk))) if chunk.size else 0.0
        chunk = (chunk / max(1.0, peak / 0.95)).astype(np.float32)
        head = json.dumps([VERSION, identity, rate, i, j, offset, int(chunk.size)])
        key = digest(head.encode("utf-8") + chunk.tobytes())
        used.add(key + ".npz")
        path = os.path.join(chunks, key + ".npz")

        output = lookup(path, chunk, count)
        silent = not np.any(chunk)
        cached = output is not None
        if not cached:
            if silent:
                output = np.zeros(count, dtype=np.float64)
            else:
                converted = np.asarray(infer(chunk), dtype=np.float64)
                output = converted[offset : offset + count]
                if output.size < count or not np.all(np.isfinite(output)) or np.any(np.abs(output) > 1):
                    raise ValueError("RVC returned an incomplete or invalid region.")
                output = np.array(output)
            store(path, chunk, output)
        if cached:
            report["reused"] += 1
        elif silent:
            report["silent"] += 1
        else:
            report["rendered"] += 1

        weights = np.ones(count, dtype=np.float64)
        ramp = min(round(2 * OVERLAP * ASSEMBLY_RATE), count)
        if ramp > 0 and i > 0:
            weights[:ramp] *= np.linspace(0.0, 1.0, ramp)
        if ramp > 0 and j < length:
            weights[count - ramp :] *= np.linspace(1.0, 0.0, ramp)
        total[i:j] += output * weights
        weight[i:j] += weights
        report["regions"].append(
            {"start": a, "end": b, "contextStart": lo, "contextEnd": hi, "key": key, "cached": cached, "silent": silent}
        )
        progress(
            {
                "total": report["total"],
                "reused": report["reused"],
                "rendered": report["rendered"],
                "silent": report["silent"],
                "done": done,
            }
        )

    if not np.all(weight > 0):
        raise ValueError("RVC left an uncovered part of the recording.")
    mixed = total / weight
    ratio = math.gcd(ASSEMBLY_RATE, rate)
    result = resample_poly(mixed, rate // ratio, ASSEMBLY_RATE // ratio)
    if result.size < native.size:
        result = np.concatenate([result, np.zeros(native.size - result.size)])
    result = np.clip(result[: native.size], -0.999, 0.999).astype(np.float32)
    trim_cache(cache, used)
    return result, report


class Runtime:
    """The RVC models of one folder, loaded at the first region that needs them."""

    def __init__(self, root):
        self.root = root
        self.loaded = None

    def load(self):
        import faiss
        import numpy as np

        package = os.path.join(self.root, "rvc")
        os.chdir(package)
        sys.path.insert(0, package)
        os.environ["rmvpe_root"] = os.path.join(package, "assets")
        import torch
        from infer.hubert import load_hubert_model
        from infer.module.models import SynthesizerTrnMs768NSFsid
        from infer.vc.pipeline import Pipeline

        torch.set_num_threads(1)
        faiss.omp_set_num_threads(1)
        checkpoint = torch.load(os.path.join(self.root, "checkpoints", "best.pth"), map_location="cpu")
        with open(os.path.join(self.root, "training-config.json"), encoding="utf-8") as source:
            config = json.load(source)
        generator = SynthesizerTrnMs768NSFsid(1025, 32, **config["model"], is_half=False, sr=40000)
        generator.load_state_dict(checkpoint["model"], strict=True)
        generator.eval()
        hubert = load_hubert_model("cpu", False)
        pipeline = Pipeline(40000, x_pad=1, x_query=6, x_center=38, x_max=41, is_half=False, device="cpu")

        # The pipeline reads the index on every call; it gets the one read here instead.
        index_path = os.path.join(self.root, "trained-voice.index")
        read_index = faiss.read_index
        index = read_index(index_path)
        vectors = np.array(index.reconstruct_n(0, index.ntotal))

        class RetainedIndex:
            def __init__(self, inner):
                self._inner = inner

            def reconstruct_n(self, start, count):
                return vectors[start : start + count].copy()

            def __getattr__(self, name):
                return getattr(self._inner, name)

        retained = RetainedIndex(index)

        def read_retained(path, *args, **kwargs):
            if os.path.abspath(path) == index_path:
                return retained
            return read_index(path, *args, **kwargs)

        faiss.read_index = read_retained
        self.loaded = (torch, hubert, generator, pipeline, index_path)

    def infer(self, chunk):
        import numpy as np

        if self.loaded is None:
            self.load()
        torch, hubert, generator, pipeline, index_path = self.loaded
        random.seed(SEED)
        np.random.seed(SEED)
        torch.manual_seed(SEED)
        audio = pipeline.pipeline(
            hubert, generator, 0, chunk, [0, 0, 0], 0, "rmvpe", index_path, 0.25, 1, 40000, 0, 0.25, "v2", 0.33
        )
        return np.asarray(audio, dtype=np.float64) / 32768.0


def convert(setup, source, destination, runtime, progress):
    import soundfile

    frames, rate = soundfile.read(source, dtype="float32", always_2d=True)
    if frames.shape[1] not in (1, 2):
        raise ValueError("Native harmony must be mono or stereo.")
    identity = runtime_identity(setup["model"], setup["algorithm"])
    started = time.monotonic()
    samples, report = render_regions(
        frames.mean(axis=1), int(rate), setup["cache"], identity, setup.get("hints") or {}, runtime.infer, progress
    )
    soundfile.write(destination, samples, int(rate), subtype="PCM_24", format="WAV")
    report["elapsedSeconds"] = time.monotonic() - started
    atomic_json(report_path(destination), report)
    return report


def serve(base, runtime):
    # Only protocol lines reach the real standard output; whatever else prints, in Python or in
    # native code, goes to standard error (the application's "worker.log").
    protocol = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr

    def send(value):
        protocol.write(json.dumps(value) + "\n")
        protocol.flush()

    lines = queue.Queue()

    def read_requests():
        for line in sys.stdin.buffer:
            lines.put(line)
        # The application has gone: end now, even in the middle of a job.
        os._exit(0)

    threading.Thread(target=read_requests, daemon=True).start()
    while True:
        try:
            line = lines.get(timeout=IDLE_SECONDS)
        except queue.Empty:
            return 0
        request = json.loads(line)
        job_id = request.get("id")
        setup = dict(base)
        setup.update(request.get("setup") or {})
        try:
            report = convert(
                setup,
                request["input"],
                request["output"],
                runtime,
                lambda event: send({"id": job_id, "progress": event}),
            )
            send({"id": job_id, "complete": True, "report": report})
        except Exception:
            traceback.print_exc(file=sys.stderr)
            sys.stderr.flush()
            send({"id": job_id, "error": FAILED})


def main(argv=None):
    sys.dont_write_bytecode = True
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--server", action="store_true")
    parser.add_argument("--input")
    parser.add_argument("--output")
    args = parser.parse_args(argv)
    setup_path = os.path.abspath(args.setup)
    with open(setup_path, encoding="utf-8") as source:
        base = json.load(source)
    here = os.path.dirname(setup_path)
    os.environ["NUMBA_CACHE_DIR"] = os.path.join(here, "numba-cache")
    os.environ["MPLCONFIGDIR"] = os.path.join(here, "matplotlib-cache")
    runtime = Runtime(base["root"])
    if not args.server:
        convert(base, os.path.abspath(args.input), os.path.abspath(args.output), runtime, lambda event: None)
        return 0
    return serve(base, runtime)


if __name__ == "__main__":
    sys.exit(main())
