#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/. Run from the repository root after building
tarnu-ink (its saved project is one of the seeds): python3 fuzz/seeds.py build/release/app/tarnu-ink
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def random_seeds(target, count, low, high):
    rng = random.Random(target)
    put(target, "zeros", bytes(high))
    for i in range(count):
        put(target, f"random-{i:02d}", bytes(rng.randrange(256) for _ in range(rng.randrange(low, high))))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


random_seeds("fuzz_render", 16, 120, 700)
random_seeds("fuzz_curve_callbacks", 12, 40, 400)
random_seeds("fuzz_curve_events", 12, 40, 300)

put("fuzz_png", "rgba8", png(4, 3, 8, 6, [bytes(range(16))] * 3))
put("fuzz_png", "rgb16", png(3, 2, 16, 2, [bytes(range(18))] * 2))
put("fuzz_png", "grey1", png(9, 2, 1, 0, [b"\xa5\x80"] * 2))
put("fuzz_png", "palette-trns", png(2, 2, 8, 3, [b"\x00\x01"] * 2,
                                    extra=chunk(b"PLTE", b"\xff\x00\x00\x00\xff\x00") +
                                    chunk(b"tRNS", b"\x80")))
# Adam7 rows: with 5 x 5 grey + alpha, the stream holds the seven passes' rows in order.
raw = b"".join(b"\0" + bytes(2 * w) for (h, w) in [(1, 1), (1, 1), (1, 2), (2, 1), (1, 3), (3, 2), (2, 5)]
               for _ in range(h))
ihdr = struct.pack(">IIBBBBB", 5, 5, 8, 4, 0, 0, 1)
put("fuzz_png", "grey-alpha-interlaced", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
    chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
put("fuzz_png", "text", png(1, 1, 8, 6, [b"\x10\x20\x30\x40"], extra=chunk(b"tEXt", b"Title\0ink")))

if len(sys.argv) > 1:
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p.json")
        subprocess.run([sys.argv[1], "save", "--project", path, "--preset", "Neon Glow",
                        "--set", "Emitter Point=12,34"], check=True)
        saved = open(path, "rb").read()
    put("fuzz_project", "saved", saved)
    put("fuzz_project", "newer-version", saved.replace(b'"version": 1', b'"version": 999'))
    put("fuzz_project", "minimal", b'{"format": "tarnu-ink project", "version": 1, "params": '
        b'[{"id": 45, "value": 12.5}, {"id": 2, "value": "Bloom"}, '
        b'{"id": 57, "value": "' + b"ff" * 32 + b'"}]}')
