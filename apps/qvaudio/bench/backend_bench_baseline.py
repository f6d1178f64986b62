#!/usr/bin/python3
"""Baseline for backend_bench: time Python's json.dump (indent=1, CR LF) of the
two documents that BM_ApplyPost left in the folder given as argument."""
import json
import sys
import timeit

folder = sys.argv[1] if len(sys.argv) > 1 else "."
docs = []
for name in ("estado.json", "historial.json"):
    with open(f"{folder}/{name}", "rb") as f:
        docs.append(json.loads(f.read().decode("utf-8")))


def dump():
    for d in docs:
        json.dumps(d, indent=1, ensure_ascii=False).replace("\n", "\r\n").encode("utf-8")


runs = 20
best = min(timeit.repeat(dump, number=1, repeat=runs))
print(f"python json.dumps of estado.json + historial.json: {best * 1000:.2f} ms (best of {runs})")
