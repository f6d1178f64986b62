#!/usr/bin/python3
"""Builds the installed head-response sets runtime-data/hrir/<head>/ from the
published measurements kept in data-sources/hrir/.

Development-time tool: its output is committed, so neither a build nor a run
needs Python. Run it with Debian's interpreter (numpy, scipy, python3-h5py):

    /usr/bin/python3 scripts/make-hrir.py [--out FOLDER]

For each head (d1, ku100, fabian) it writes, per supported rate, the eleven
stereo responses named by the stems (32-bit float WAV, channel 0 = left ear,
channel 1 = right ear), an info.json describing them, and one LICENSES.txt
beside the three head folders. The result is a pure function of the source
files: two runs give identical bytes.

What every head goes through, in this order:
  1. The eleven directions are read from the source at its own rate; a
     direction that is not on the measurement grid takes the nearest measured
     one (ties go to the angle nearer the front), recorded in info.json.
  2. fabian is first equalised with its database's own inverted common
     transfer function (ku100 is published diffuse-field compensated; the d1
     set is already equalised by its distribution).
  3. The same equalisation for all three: the power responses of the 22 ears
     (11 directions x 2 ears) are averaged, smoothed over a third of an octave,
     held constant below 150 Hz and above 16 kHz, inverted, limited to +-12 dB
     around its 200 Hz - 8 kHz mean, and applied as a minimum-phase filter. The
     average power response of every set over the speaker directions is then
     flat, so switching heads changes the image, not the tone.
  4. The same level for all three: one gain per head puts that average power
     response at -6.0 dB (mean over 200 Hz - 8 kHz).
  5. Resampling with a long Kaiser-windowed polyphase filter (rational ratio,
     a few milliseconds of silence in front so onsets stay put), scaled so the
     frequency response, not the sample values, is kept; each response is cut
     to 256 samples at 48 kHz (the same duration at every rate) with a 1 ms
     cosine fade-out.
"""

import argparse
import hashlib
import json
import math
import os
import struct
import sys
import wave
from fractions import Fraction

import h5py
import numpy as np
from scipy import signal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(ROOT, "data-sources", "hrir")

RATES = [44100, 48000, 88200, 96000, 192000]
STEMS = ["az000", "az030L", "az030R", "az090L", "az090R", "az110L", "az110R",
         "az135L", "az135R", "az150L", "az150R"]
LENGTH_AT_48K = 256
TARGET_LEVEL_DB = -6.0
LEVEL_BAND = (200.0, 8000.0)
EQ_HOLD = (150.0, 16000.0)
EQ_LIMIT_DB = 12.0
EQ_FFT = 4096
FORMAT_VERSION = 1

HEADS = {
    "d1": {
        "name": "Humano D1",
        "desc": "Persona real (SADIE II, Universidad de York)",
        "cred": "SADIE II, sujeto D1 — The Audio Lab, Universidad de York — Apache 2.0 (vía OpenAL Soft)",
        "source": {
            "dataset": "SADIE II database, subject D1",
            "institution": "The Audio Lab, University of York",
            "licence": "Apache-2.0",
            "distribution": "OpenAL Soft (github.com/kcat/openal-soft), hrtf/Default HRTF.mhr "
                            "at commit 2dc741b54a49fc6a7716afd1504ca1056cff7db4",
            "files": ["d1/sadie2_d1_48k.mhr"],
            "measurement": "minimum-phase responses with onset delays (MinPHR03), 48000 Hz, "
                           "horizontal plane on a 2-degree grid",
        },
    },
    "ku100": {
        "name": "KU100",
        "desc": "Maniquí de estudio Neumann KU100 (SADIE)",
        "cred": "SADIE, Neumann KU100 — Universidad de York — Apache 2.0 (vía Resonance Audio)",
        "source": {
            "dataset": "SADIE database, Neumann KU100 dummy head (subject 002)",
            "institution": "University of York",
            "licence": "Apache-2.0",
            "distribution": "Resonance Audio (github.com/resonance-audio/resonance-audio), "
                            "third_party/SADIE_hrtf_database/WAV/Subject_002/DFC/48K_24bit "
                            "at commit 4556a46afd4ffae092aa281bfd072eb0279d3a29",
            "files": ["ku100/azi_<A>_ele_0_DFC.wav"],
            "measurement": "diffuse-field compensated responses, 48000 Hz, 24-bit, 256 taps",
        },
    },
    "fabian": {
        "name": "FABIAN",
        "desc": "Maniquí FABIAN con torso (TU Berlin)",
        "cred": "FABIAN HRTF database — F. Brinkmann, A. Lindau, S. Weinzierl y otros, "
                "Audio Communication Group, TU Berlin — CC BY 4.0 (vía pyfar)",
        "source": {
            "dataset": "FABIAN head-related transfer function database, head-above-torso orientation 0",
            "institution": "Audio Communication Group, TU Berlin",
            "authors": ["F. Brinkmann", "A. Lindau", "S. Weinzierl", "G. Geissler", "S. van de Par",
                        "M. Müller-Trapet", "R. Opdam", "M. Vorländer"],
            "reference": "F. Brinkmann et al. (2017): \"A High Resolution and Full-Spherical Head-Related "
                         "Transfer Function Database for Different Head-Above-Torso Orientations.\" "
                         "J. Audio Eng. Soc. 65(10):841-848. DOI: 10.17743/jaes.2017.0033",
            "doi": "10.14279/depositonce-5718",
            "licence": "CC-BY-4.0",
            "distribution": "pyfar (github.com/pyfar/pyfar), pyfar/signals/files/ at commit "
                            "70871e52b78252f3cd9f31d539433b130df6dd3f",
            "files": ["fabian/fabian_hato0_horizontal_median.sofa",
                      "fabian/fabian_ctf_inverted_smoothed.sofa"],
            "measurement": "measured responses, 44100 Hz, 256 taps, 1.7 m, horizontal plane on a "
                           "2-degree grid; equalised with the database's inverted, smoothed common "
                           "transfer function",
        },
    },
}


def stem_azimuth(stem):
    """Degrees, positive to the right (the program's room renderer agrees)."""
    if stem == "az000":
        return 0
    a = int(stem[2:5])
    return a if stem.endswith("R") else -a


def wrap180(a):
    """Into -180 < a <= 180."""
    a = math.fmod(a, 360.0)
    if a <= -180.0:
        a += 360.0
    if a > 180.0:
        a -= 360.0
    return a


def nearest_measured(theta, available):
    """The measured azimuth (positive right) nearest to theta; ties go to the
    one nearer the front, so the left and right stems stay mirror images."""
    best = None
    for a in sorted(available, key=lambda x: (abs(x), x)):
        d = abs(wrap180(a - theta))
        if best is None or d < best[0] - 1e-9:
            best = (d, a)
    return best[1]


# Source readers: each returns {stem: (left, right, measured_azimuth)} at the
# source rate, and that rate.

def read_mhr(path):
    b = open(path, "rb").read()
    if b[:8] != b"MinPHR03":
        sys.exit(f"{path}: not a MinPHR03 file")
    rate, = struct.unpack_from("<I", b, 8)
    channel_type, taps, field_count = b[12], b[13], b[14]
    if channel_type != 0 or field_count != 1:
        sys.exit(f"{path}: expected one field of mono responses")
    off = 15
    off += 2  # field distance in mm
    elevations = b[off]
    off += 1
    az_counts = list(b[off:off + elevations])
    off += elevations
    total = sum(az_counts)
    raw = np.frombuffer(b, dtype=np.uint8, count=total * taps * 3, offset=off).reshape(-1, 3).astype(np.int32)
    v = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
    v = np.where(v >= 1 << 23, v - (1 << 24), v)
    coeffs = v.reshape(total, taps) / float(1 << 23)
    off += total * taps * 3
    delays = np.frombuffer(b, dtype=np.uint8, count=total, offset=off) / 4.0
    if off + total != len(b):
        sys.exit(f"{path}: unexpected length")
    # Elevations run from -90 upwards in equal steps: the middle ring is 0.
    ring = elevations // 2
    first = sum(az_counts[:ring])
    n = az_counts[ring]
    step = 360.0 / n
    # Stored azimuths run clockwise from the front, i.e. positive right.
    available = [wrap180(j * step) for j in range(n)]

    def ear(az_right):
        j = int(round((az_right % 360.0) / step)) % n
        return coeffs[first + j], delays[first + j]

    out, exact_delays = {}, {}
    for stem in STEMS:
        m = nearest_measured(stem_azimuth(stem), available)
        # One ear is stored: the right ear of a direction is the left ear of
        # its mirror image.
        hl, dl = ear(m)
        hr, dr = ear(-m)
        out[stem] = (place_at_delay(hl, dl), place_at_delay(hr, dr), m)
        exact_delays[stem] = (dl, dr)
    return out, rate, exact_delays


ONSET_MARGIN = 16  # samples in front of the earliest d1 onset: room for the delay filter


def place_at_delay(h, delay, size=512):
    """The minimum-phase filter started `delay` samples (quarter samples in
    the source) plus ONSET_MARGIN late, through a Kaiser-windowed sinc, so the
    fractional part rings only within the margin and nothing is cut."""
    total = delay + ONSET_MARGIN
    whole = int(math.floor(total))
    frac = total - whole
    t = np.arange(-ONSET_MARGIN, ONSET_MARGIN + 1)
    taps = np.sinc(t - frac) * np.kaiser(len(t), 8.0)
    taps /= taps.sum()
    y = np.zeros(size)
    part = np.convolve(h, taps)
    y[whole - ONSET_MARGIN:whole - ONSET_MARGIN + len(part)] = part
    return y


def read_ku100(folder):
    out, rate = {}, None
    for stem in STEMS:
        theta = stem_azimuth(stem)
        ccw = int(round(-theta)) % 360
        path = os.path.join(folder, f"azi_{ccw}_ele_0_DFC.wav")
        with wave.open(path, "rb") as w:
            if w.getnchannels() != 2 or w.getsampwidth() != 3:
                sys.exit(f"{path}: expected 24-bit stereo")
            r = w.getframerate()
            frames = w.readframes(w.getnframes())
        if rate not in (None, r):
            sys.exit(f"{path}: rate differs")
        rate = r
        raw = np.frombuffer(frames, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        v = np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)
        v = v.reshape(-1, 2)
        out[stem] = (v[:, 0].copy(), v[:, 1].copy(), theta)
    return out, rate


def read_fabian(folder):
    with h5py.File(os.path.join(folder, "fabian_hato0_horizontal_median.sofa"), "r") as f:
        rate = int(f["Data.SamplingRate"][0])
        pos = f["SourcePosition"][:]
        ir = f["Data.IR"][:]
        if np.any(f["Data.Delay"][:] != 0):
            sys.exit("fabian: unexpected delays")
        # Receiver 0 sits at +y, the left ear.
        if not f["ReceiverPosition"][0, 1, 0] > 0:
            sys.exit("fabian: unexpected receiver order")
    with h5py.File(os.path.join(folder, "fabian_ctf_inverted_smoothed.sofa"), "r") as f:
        if int(f["Data.SamplingRate"][0]) != rate:
            sys.exit("fabian: CTF rate differs")
        ctf = f["Data.IR"][0, 0, :]
    ring = np.where(np.abs(pos[:, 1]) < 1e-6)[0]
    # SOFA azimuths count counter-clockwise (positive left).
    by_az = {wrap180(-pos[i, 0]): i for i in ring}
    out = {}
    for stem in STEMS:
        m = nearest_measured(stem_azimuth(stem), by_az.keys())
        i = by_az[m]
        left = np.convolve(ir[i, 0], ctf)
        right = np.convolve(ir[i, 1], ctf)
        out[stem] = (left, right, m)
    return out, rate


# Processing shared by all heads.

def power_average(responses, n):
    p = np.zeros(n // 2 + 1)
    for left, right, _ in responses.values():
        p += np.abs(np.fft.rfft(left, n)) ** 2 + np.abs(np.fft.rfft(right, n)) ** 2
    return p / (2 * len(responses))


def third_octave(p, freqs):
    out = np.empty_like(p)
    lf = np.log2(np.maximum(freqs, 1e-9))
    for i, x in enumerate(lf):
        sel = np.abs(lf - x) <= 1.0 / 6.0
        out[i] = p[sel].mean() if freqs[i] > 0 else p[i]
    return out


def band_mean_db(p, freqs):
    sel = (freqs >= LEVEL_BAND[0]) & (freqs <= LEVEL_BAND[1])
    return 10.0 * math.log10(p[sel].mean())


def minimum_phase_spectrum(gain_db, n):
    """Minimum-phase spectrum (size n) of a magnitude given in dB per rfft bin."""
    log_mag = np.log(10.0 ** (gain_db / 20.0))
    cep = np.fft.irfft(log_mag, n)
    fold = np.zeros(n)
    fold[0] = cep[0]
    fold[1:n // 2] = 2.0 * cep[1:n // 2]
    fold[n // 2] = cep[n // 2]
    return np.exp(np.fft.rfft(fold, n))


def equalisation(responses, rate):
    freqs = np.fft.rfftfreq(EQ_FFT, 1.0 / rate)
    smooth = third_octave(power_average(responses, EQ_FFT), freqs)
    gain_db = -10.0 * np.log10(smooth)
    lo = np.searchsorted(freqs, EQ_HOLD[0])
    hi = np.searchsorted(freqs, min(EQ_HOLD[1], 0.9 * rate / 2))
    gain_db[:lo] = gain_db[lo]
    gain_db[hi:] = gain_db[hi]
    sel = (freqs >= LEVEL_BAND[0]) & (freqs <= LEVEL_BAND[1])
    gain_db = np.clip(gain_db - gain_db[sel].mean(), -EQ_LIMIT_DB, EQ_LIMIT_DB)
    return minimum_phase_spectrum(gain_db, EQ_FFT), gain_db, freqs


def frames_at(rate):
    return -(-LENGTH_AT_48K * rate // 48000)


def cut_with_fade(x, n, rate):
    y = np.zeros(n)
    m = min(n, len(x))
    y[:m] = x[:m]
    fade = max(2, int(round(0.001 * rate)))
    j = np.arange(fade)
    y[n - fade:] *= 0.5 * (1.0 + np.cos(np.pi * (j + 1) / fade))
    return y


def resample(x, source_rate, rate):
    """x at `rate` with its frequency response kept; sample 0 stays at time 0."""
    if rate == source_rate:
        return x.copy()
    ratio = Fraction(rate, source_rate)
    up, down = ratio.numerator, ratio.denominator
    big = max(up, down)
    taps = signal.firwin(2 * 48 * big + 1, 0.97 / big, window=("kaiser", 12.0))
    # A few milliseconds of silence in front keep the filter's pre-ringing.
    pad = source_rate // 300
    y = signal.resample_poly(np.concatenate([np.zeros(pad), x, np.zeros(pad)]), up, down, window=taps)
    return y[rate // 300:] * (source_rate / rate)


def level_db(pairs, rate):
    n = max(4096, 1 << (max(len(l) for l, _ in pairs) - 1).bit_length())
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    p = np.zeros(n // 2 + 1)
    for l, r in pairs:
        p += np.abs(np.fft.rfft(l, n)) ** 2 + np.abs(np.fft.rfft(r, n)) ** 2
    return band_mean_db(p / (2 * len(pairs)), freqs)


def interaural_delay(left, right, rate, oversample=8):
    """Lag (s) of the right ear behind the left: the peak of their cross-
    correlation, interpolated by zero-padding the cross-spectrum."""
    n = 1 << (2 * len(left) - 1).bit_length()
    cross = np.fft.rfft(right, n) * np.conj(np.fft.rfft(left, n))
    m = oversample * n
    c = np.fft.irfft(cross, m)
    k = int(np.argmax(c))
    lag = k if k < m // 2 else k - m
    return lag / (rate * oversample)


def float_wav_bytes(left, right, rate):
    frames = len(left)
    data = np.empty(2 * frames, dtype="<f4")
    data[0::2] = left
    data[1::2] = right
    body = data.tobytes()
    head = b"RIFF" + struct.pack("<I", 48 + len(body)) + b"WAVE"
    head += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32)
    head += b"fact" + struct.pack("<II", 4, frames)
    head += b"data" + struct.pack("<I", len(body))
    return head + body


def sha256_file(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def build_head(head_id, out_root):
    meta = HEADS[head_id]
    exact = None
    if head_id == "d1":
        responses, source_rate, exact = read_mhr(os.path.join(SOURCES, "d1", "sadie2_d1_48k.mhr"))
    elif head_id == "ku100":
        responses, source_rate = read_ku100(os.path.join(SOURCES, "ku100"))
    else:
        responses, source_rate = read_fabian(os.path.join(SOURCES, "fabian"))

    level_before = level_db([(l, r) for l, r, _ in responses.values()], source_rate)
    eq, eq_db, eq_freqs = equalisation(responses, source_rate)
    equalised = {}
    for stem, (l, r, m) in responses.items():
        el = np.fft.irfft(np.fft.rfft(l, EQ_FFT) * eq, EQ_FFT)
        er = np.fft.irfft(np.fft.rfft(r, EQ_FFT) * eq, EQ_FFT)
        equalised[stem] = (el, er)
    # One gain for the head, measured on what is installed at the source rate.
    n0 = frames_at(source_rate)
    trial = [(cut_with_fade(l, n0, source_rate), cut_with_fade(r, n0, source_rate)) for l, r in equalised.values()]
    gain = 10.0 ** ((TARGET_LEVEL_DB - level_db(trial, source_rate)) / 20.0)

    folder = os.path.join(out_root, head_id)
    levels, peaks, itds = {}, {}, {}
    for rate in RATES:
        rate_folder = os.path.join(folder, str(rate))
        os.makedirs(rate_folder, exist_ok=True)
        n = frames_at(rate)
        pairs = []
        for stem in STEMS:
            l, r = equalised[stem]
            left = cut_with_fade(resample(l * gain, source_rate, rate), n, rate)
            right = cut_with_fade(resample(r * gain, source_rate, rate), n, rate)
            left32, right32 = left.astype(np.float32), right.astype(np.float32)
            with open(os.path.join(rate_folder, stem + ".wav"), "wb") as f:
                f.write(float_wav_bytes(left32, right32, rate))
            pairs.append((left32.astype(np.float64), right32.astype(np.float64)))
            if rate == 48000:
                peaks[stem] = float(max(np.abs(left32).max(), np.abs(right32).max()))
                itds[stem] = interaural_delay(left, right, rate) * 1e6
        levels[str(rate)] = round(level_db(pairs, rate), 3)

    directions = []
    for stem in STEMS:
        entry = {"stem": stem, "azimuth": stem_azimuth(stem),
                 "measured_azimuth": int(round(responses[stem][2]))}
        entry["nearest"] = entry["measured_azimuth"] != entry["azimuth"]
        if exact is not None:
            dl, dr = exact[stem]
            entry["itd_us"] = round((dr - dl) / source_rate * 1e6, 1)
        else:
            entry["itd_us"] = round(itds[stem], 1)
        entry["xcorr_itd_us"] = round(itds[stem], 1)
        entry["peak"] = round(peaks[stem], 4)
        directions.append(entry)

    digest = hashlib.sha256()
    for rate in RATES:
        for stem in STEMS:
            digest.update(open(os.path.join(folder, str(rate), stem + ".wav"), "rb").read())

    sel = (eq_freqs >= 1000) & (eq_freqs <= 16000)
    info = {
        "id": head_id,
        "name": meta["name"],
        "desc": meta["desc"],
        "cred": meta["cred"],
        "format_version": FORMAT_VERSION,
        "source": dict(meta["source"], rate=source_rate),
        "rates": RATES,
        "stems": STEMS,
        "wav": {"format": "IEEE float, 32 bit", "channels": 2, "channel_order": ["left ear", "right ear"],
                "frames": {str(r): frames_at(r) for r in RATES}},
        "azimuth_convention": "degrees, 0 = front, positive to the right; elevation 0",
        "directions": directions,
        "processing": {
            "equalisation": "same for every head: average power response of the 22 ears (11 directions, "
                            "both ears), third-octave smoothed, held below 150 Hz and above 16 kHz, "
                            "inverted, limited to +-12 dB, applied as a minimum-phase filter",
            "equalisation_range_db": [round(float(eq_db[sel].min()), 2), round(float(eq_db[sel].max()), 2)],
            "level": "average power response over the 22 ears, mean over 200 Hz - 8 kHz",
            "level_target_db": TARGET_LEVEL_DB,
            "level_source_db": round(level_before, 2),
            "gain_db": round(20.0 * math.log10(gain), 2),
            "level_db": levels,
            "itd_us": ("difference of the source's onset delays (right ear minus left ear)" if exact is not None
                       else "the same as xcorr_itd_us"),
            "xcorr_itd_us": "lag of the right ear behind the left at 48 kHz: peak of the interaural "
                            "cross-correlation, interpolated eight times",
            "peak": "largest sample of the direction at 48 kHz",
            "length": "256 samples at 48 kHz, the same duration at every rate, 1 ms cosine fade-out",
            "resampling": "rational polyphase, Kaiser window (beta 12), cut-off 0.97 of the lower Nyquist "
                          "frequency",
        },
        "content_sha256": digest.hexdigest(),
    }
    text = json.dumps(info, ensure_ascii=False, indent=2) + "\n"
    with open(os.path.join(folder, "info.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return info


LICENSES_HEAD = """QV Audio: measured head responses (carpeta hrir)
===================================================

The head-response sets in this folder are converted from published
measurements. The conversion picked eleven horizontal directions, put the
three heads on a common equalisation and level, resampled them to 44.1, 48,
88.2, 96 and 192 kHz and wrote them as 32-bit float WAV files; every step is
listed in each head's info.json. The original files and the converter are
kept with the program's source code.

d1 ("Humano D1")
  SADIE II database, subject D1. The Audio Lab, University of York.
  Licence: Apache License 2.0 (text below).
  Taken from OpenAL Soft (github.com/kcat/openal-soft), hrtf/Default HRTF.mhr,
  commit 2dc741b54a49fc6a7716afd1504ca1056cff7db4.
  Credit: {d1}

ku100 ("KU100")
  SADIE database, Neumann KU100 dummy head (subject 002), diffuse-field
  compensated. University of York.
  Licence: Apache License 2.0 (text below).
  Taken from Resonance Audio (github.com/resonance-audio/resonance-audio),
  third_party/SADIE_hrtf_database, commit 4556a46afd4ffae092aa281bfd072eb0279d3a29.
  Credit: {ku100}

fabian ("FABIAN")
  FABIAN head-related transfer function database, head-above-torso
  orientation 0, and its inverted common transfer function.
  Audio Communication Group, TU Berlin.
  Authors: {authors}.
  {reference}
  Data: DOI 10.14279/depositonce-5718.
  Licence: Creative Commons Attribution 4.0 International (CC BY 4.0),
  https://creativecommons.org/licenses/by/4.0/
  Taken from pyfar (github.com/pyfar/pyfar), pyfar/signals/files/,
  commit 70871e52b78252f3cd9f31d539433b130df6dd3f.
  Credit: {fabian}

----------------------------------------------------------------------------
Apache License 2.0 (d1 and ku100)
----------------------------------------------------------------------------

"""


def write_licenses(out_root):
    fab = HEADS["fabian"]["source"]
    text = LICENSES_HEAD.format(d1=HEADS["d1"]["cred"], ku100=HEADS["ku100"]["cred"],
                                fabian=HEADS["fabian"]["cred"], authors=", ".join(fab["authors"]),
                                reference=fab["reference"])
    apache = open(os.path.join(SOURCES, "d1", "LICENSE.Apache-2.0.txt"), encoding="utf-8").read()
    with open(os.path.join(out_root, "LICENSES.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(text + apache.rstrip("\n") + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "runtime-data", "hrir"),
                        help="folder that receives d1/, ku100/, fabian/ and LICENSES.txt")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for head in HEADS:
        info = build_head(head, args.out)
        p = info["processing"]
        d = {e["stem"]: e for e in info["directions"]}
        print(f"{head}: source level {p['level_source_db']} dB, gain {p['gain_db']} dB, "
              f"levels {p['level_db']}, itd az030 {d['az030L']['itd_us']} us "
              f"(cross-correlation {d['az030L']['xcorr_itd_us']} us), peak {max(e['peak'] for e in info['directions'])}")
    write_licenses(args.out)


if __name__ == "__main__":
    main()
