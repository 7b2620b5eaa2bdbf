#!/usr/bin/python3
"""Serve mode under the hostile probe's loads, run by hand:

    bench/serve_probe_bench.py [path/to/varelune]

Starts `varelune --serve` and measures its resident memory (VmRSS, sampled every 20 ms; the
peak over each load) and how long app_status takes (one caller, every 20 ms, median and worst)
under each load, against the idle process:

  events    100 WebSockets at /events that never show the token, each sending one 15 MiB message;
  harmony   20 harmony_file_audio calls for a 120 MB imported harmony file, their replies unread;
  backing   20 prepared_backing calls for a session whose backing track is 120 MB, unread;
  original  20 original_audio calls for a 120 MB recording, unread (the reference: it always
            shared its bytes).

Each load runs in a process of its own (so that its threads do not slow the timing client down)
and its connections are closed before the next load starts.
"""
import json
import multiprocessing
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

MB = 1024 * 1024


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def float_wav(frames):
    """A 32-bit float stereo WAV at 96 kHz of `frames` frames, a quiet ramp."""
    data = frames * 8
    head = b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 3, 2, 96000, 96000 * 8, 8, 32)
    head += b"data" + struct.pack("<I", data)
    block = struct.pack("<ff", 0.1, -0.1) * 65536
    body = block * (frames // 65536) + struct.pack("<ff", 0.1, -0.1) * (frames % 65536)
    return head + body


def session_file(path, lead, backing):
    """A VOXSES01 session with `lead` (a short WAV) and `backing`; the manifest from the lead's shape."""
    frames = (len(lead) - 44) // 2
    manifest = json.dumps({
        "version": 1,
        "audio": {"assetId": "asset-1", "fileName": "lead.wav", "format": "wav", "durationSeconds": frames / 8000,
                  "sampleRateHz": 8000, "channels": 1, "bitDepth": 16},
        "analysis": None, "render": None, "ui": None,
    }, separators=(",", ":")).encode()
    sections = [manifest, lead, b"", backing]
    with open(path, "wb") as f:
        f.write(b"VOXSES01")
        for s in sections:
            f.write(struct.pack("<Q", len(s)))
        for s in sections:
            f.write(s)


def pcm16_wav(frames, rate=8000):
    data = frames * 2
    head = b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    return head + b"data" + struct.pack("<I", data) + b"\x10\x00" * frames


class Serve:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, "--serve", "--port", "0"], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)", line)
        if not m:
            raise SystemExit("no address in: " + line)
        self.port, self.token = int(m.group(1)), m.group(2)

    def request(self, command, body, read=True):
        payload = json.dumps(body).encode()
        head = (f"POST /ipc/{command} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nx-varelune-token: {self.token}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(payload)}\r\nConnection: close\r\n\r\n")
        s = socket.create_connection(("127.0.0.1", self.port))
        if not read:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        s.sendall(head.encode() + payload)
        if not read:
            s.recv(16)  # the reply has started
            return s
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
        s.close()
        raw = b"".join(chunks)
        return raw[raw.find(b"\r\n\r\n") + 4:]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def measure(server, seconds):
    """Peak RSS (KiB) and app_status times (ms) over `seconds`."""
    peak, times = 0, []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        peak = max(peak, rss_kib(server.proc.pid))
        start = time.monotonic()
        server.request("app_status", {})
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.02)
    return peak, times


def events_load(server):
    sockets = []
    frame = b"\x81\xff" + struct.pack(">Q", 15 * MB) + b"\0\0\0\0"
    upgrade = (f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()

    def one():
        s = socket.create_connection(("127.0.0.1", server.port))
        s.settimeout(10)
        sockets.append(s)
        try:
            s.sendall(upgrade)
            s.recv(4096)
            s.sendall(frame)
            s.sendall(b"x" * (15 * MB))
        except OSError:
            pass

    threads = [threading.Thread(target=one) for _ in range(100)]
    for t in threads:
        t.start()
    return sockets, threads


def unread_load(server, command, body):
    return [server.request(command, body, read=False) for _ in range(20)], []


def hold(start, seconds):
    """Runs a load and keeps its connections open for `seconds` from its start."""
    end = time.monotonic() + seconds
    sockets, threads = start()
    for t in threads:
        t.join()
    time.sleep(max(0.0, end - time.monotonic()))
    for s in sockets:
        s.close()


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "app", "varelune")
    with tempfile.TemporaryDirectory() as tmp:
        big = float_wav(15_000_000)  # 120 MB
        take = os.path.join(tmp, "take.wav")
        with open(take, "wb") as f:
            f.write(big)
        session = os.path.join(tmp, "song.vlsession")
        session_file(session, pcm16_wav(4000), big)
        server = Serve(binary)
        try:
            asset = json.loads(server.request("import_audio", {"request": {"sourcePath": take}}))["assetId"]
            assert server.request("import_harmony_file", {"request": {"fileId": "h", "sourcePath": take}}) == b"null"
            ticket = json.loads(server.request("prepare_session", {"request": {"path": session}}))["ticket"]
            time.sleep(1)
            idle, idle_times = measure(server, 2)
            print(f"idle: RSS {idle / 1024:.0f} MiB, app_status median {statistics.median(idle_times):.1f} ms, "
                  f"worst {max(idle_times):.1f} ms")
            loads = [
                ("events", lambda: events_load(server)),
                ("harmony", lambda: unread_load(server, "harmony_file_audio", {"request": {"fileId": "h"}})),
                ("backing", lambda: unread_load(server, "prepared_backing", {"request": {"ticket": ticket}})),
                ("original", lambda: unread_load(server, "original_audio", {"request": {"assetId": asset}})),
            ]
            for name, start in loads:
                load = multiprocessing.Process(target=hold, args=(start, 7))
                load.start()
                peak, times = measure(server, 6)
                load.join()
                print(f"{name}: peak RSS {peak / 1024:.0f} MiB ({(peak - idle) / 1024:+.0f} MiB over idle), "
                      f"app_status median {statistics.median(times):.1f} ms, worst {max(times):.1f} ms")
                time.sleep(1)
        finally:
            server.stop()


main()
