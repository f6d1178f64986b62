#!/usr/bin/python3
# Oracle for the lenient reader and the document form: reads one hex-encoded
# document per line from argv[1] and writes to argv[2], per line, "ERR" when
# json.loads(strict=False) refuses it, else "OK " and the hex of
# json.dumps(value, indent=1, ensure_ascii=False) encoded as UTF-8.
#
# The reader's known differences from Python are normalised away first:
# NaN and infinities read as null, integers outside the 64-bit ranges as
# doubles (null when too large for one), lone surrogates as U+FFFD (keys
# before duplicates are resolved), and a
# leading byte-order mark is skipped.
import json
import math
import re
import sys

SURROGATE = re.compile('[\ud800-\udfff]')


def norm(v):
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, int):
        if -2 ** 63 <= v < 2 ** 64:
            return v
        try:
            f = float(v)
        except OverflowError:
            return None
        return f if math.isfinite(f) else None
    if isinstance(v, float):
        return v if math.isfinite(v) else None
    if isinstance(v, str):
        return SURROGATE.sub('\ufffd', v)
    if isinstance(v, list):
        return [norm(x) for x in v]
    out = {}
    for k, x in v.items():
        out[SURROGATE.sub('\ufffd', k)] = norm(x)
    return out


def pairs_hook(pairs):
    # Keys are replaced before duplicates are resolved, as the reader does:
    # two distinct lone surrogates name the same member.
    out = {}
    for k, x in pairs:
        out[SURROGATE.sub('\ufffd', k)] = x
    return out


def main():
    out = []
    with open(sys.argv[1], 'r', encoding='ascii') as f:
        for line in f:
            raw = bytes.fromhex(line.strip())
            try:
                text = raw.decode('utf-8')
                if text.startswith('\ufeff'):
                    text = text[1:]
                value = json.loads(text, strict=False, object_pairs_hook=pairs_hook)
            except (ValueError, RecursionError):
                out.append('ERR')
                continue
            doc = json.dumps(norm(value), indent=1, ensure_ascii=False)
            out.append('OK ' + doc.encode('utf-8').hex())
    with open(sys.argv[2], 'w', encoding='ascii') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
