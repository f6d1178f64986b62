#!/usr/bin/python3
# Writes the DEFLATE fixtures of the zip tests (run from this folder):
# text.txt and raw DEFLATE streams of it made by zlib in three ways.
import random
import zlib

rng = random.Random(42)
words = ["pasos", "escucha", "ecualizador", "micrófono", "perfil", "sala", "voz", "respaldo", "señal",
         "QV", "Audio", "compresor", "limitador", "canal", "7.1", "ñandú", "…", "graves", "agudos"]
lines = []
for i in range(220):
    lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + f" {i}")
text = ("\n".join(lines) + "\n").encode("utf-8") + bytes(rng.randrange(256) for _ in range(300))
open("text.txt", "wb").write(text)


def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY, split=None):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    if split is None:
        return c.compress(data) + c.flush()
    return c.compress(data[:split]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(data[split:]) + c.flush()


open("text.dyn.deflate", "wb").write(raw(text, 9))
open("text.fixed.deflate", "wb").write(raw(text, 6, zlib.Z_FIXED))
open("text.multi.deflate", "wb").write(raw(text, 1, split=len(text) // 2))
