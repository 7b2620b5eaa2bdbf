#!/usr/bin/python3
"""Stands in for an RVC folder's interpreter in tests: started as `python worker.py --server
--setup setup.json`, it ignores the worker script and speaks the line protocol itself, as the file
"mode" beside it says at the time of each request:

  ok       progress lines, then the output (mono 24-bit, the input's rate and length) and complete
  error    an error reply
  exit     exits without a reply
  kill     kills itself with SIGKILL
  utf8     a reply line that is not UTF-8
  long     a reply line of 2 MiB
  hang     never replies
  sleep    sleeps two seconds, then as ok
  padded   as ok, with 1 MiB of bytes after the output's samples

Each process appends its pid to "pids" beside it; each request to "requests".
"""
import json
import os
import signal
import struct
import sys
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def control(name, default=""):
    try:
        with open(os.path.join(HERE, name)) as f:
            return f.read().strip()
    except OSError:
        return default


def append(name, text):
    with open(os.path.join(HERE, name), "a") as f:
        f.write(text + "\n")


def wav_shape(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    channels = rate = bits = 0
    while pos + 8 <= len(data):
        tag, size = data[pos : pos + 4], struct.unpack("<I", data[pos + 4 : pos + 8])[0]
        if tag == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[pos + 8 : pos + 24])
        elif tag == b"data":
            return rate, size // (channels * (bits // 8))
        pos += 8 + size + (size & 1)
    raise ValueError("no data")


def send(value):
    sys.stdout.buffer.write(value if isinstance(value, bytes) else (json.dumps(value) + "\n").encode())
    sys.stdout.buffer.flush()


def main():
    append("pids", str(os.getpid()))
    lines = []
    ready = threading.Condition()

    def reader():
        for line in sys.stdin.buffer:
            with ready:
                lines.append(line)
                ready.notify()
        os._exit(0)

    threading.Thread(target=reader, daemon=True).start()
    while True:
        with ready:
            while not lines:
                ready.wait()
            line = lines.pop(0)
        request = json.loads(line)
        append("requests", line.decode().strip())
        job = request["id"]
        mode = control("mode", "ok")
        # Noise the application must skip: plain text and a reply to another job.
        send(b"loading voice\n")
        send({"id": "0000000000000000", "complete": True})
        if mode == "error":
            send({"id": job, "error": "boom"})
            continue
        if mode == "exit":
            os._exit(3)
        if mode == "kill":
            os.kill(os.getpid(), signal.SIGKILL)
        if mode == "utf8":
            send(b'{"id": "\xff\xfe"}\n')
        if mode == "long":
            send(b'"' + b"x" * (2 * 1024 * 1024) + b'"\n')
        if mode in ("hang", "utf8", "long"):
            while True:
                time.sleep(1)
        if mode == "sleep":
            time.sleep(2)
        rate, frames = wav_shape(request["input"])
        for done in (1, 2):
            send({"id": job, "progress": {"total": 2, "reused": 0, "rendered": done, "silent": 0, "done": done}})
        with wave.open(request["output"], "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(3)
            out.setframerate(rate)
            out.writeframes(b"\x00\x10\x00" * frames)
        if mode == "padded":
            with open(request["output"], "ab") as f:
                f.write(b"\x00" * (1024 * 1024))
        with open(os.path.splitext(request["output"])[0] + ".report.json", "w") as f:
            json.dump({"total": 2, "fake": True}, f)
        send({"id": job, "complete": True, "report": {"total": 2}})


main()
