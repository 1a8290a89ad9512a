#!/usr/bin/env python3
"""Measures the default song: per section, the level of the full mix and of
every track on its own, and the samples of the mix that clip.

    python3 songs/levels.py [--song songs/default.song] [--build build] [--jobs 4]

Each track is measured by soloing it (solo = true on that track in a copy of
the source), compiling the copy with fx-song and rendering it with
fx-render. Levels are in 16-bit units of the mixed output (after the
track's volume and pan): peak |sample| and RMS over both channels, and the
RMS in dB below full scale.
"""

import argparse
import array
import math
import os
import re
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

BAR = 66150
# (name, first bar, last bar), bars counted from 1
SECTIONS = [
    ("intro 1-4", 1, 4), ("intro 5-8", 5, 8), ("intro 9-16", 9, 16), ("intro 17-24", 17, 24),
    ("build 25-32", 25, 32), ("drop 33-40", 33, 40), ("drop 41-48", 41, 48),
    ("break 49-50", 49, 50), ("final 51-66", 51, 66), ("outro 67-70", 67, 70),
]
HERE = os.path.dirname(os.path.abspath(__file__))


def solo_copy(text, k):
    """The source with solo = true on track k (0-based) and false elsewhere."""
    parts = re.split(r"(?m)^(?=\[\[track\]\]\s*$)", text)
    out = [parts[0]]
    for i, p in enumerate(parts[1:]):
        head, sep, rest = p.partition("\n[[")
        head = re.sub(r"(?m)^solo\s*=.*$", "solo = " + ("true" if i == k else "false"), head)
        out.append(head + sep + rest)
    return "".join(out)


def render(song_text, tag, args, tmp):
    src = os.path.join(tmp, f"{tag}.song")
    fx = os.path.join(tmp, f"{tag}.fx")
    wav = os.path.join(tmp, f"{tag}.wav")
    with open(src, "w") as f:
        f.write(song_text)
    if args.via_compose:  # before fx-song exists: the stream straight from compose.py
        cmd = [sys.executable, os.path.join(HERE, "compose.py"), "-o", src, "--fx", fx]
        if tag != "mix":
            cmd += ["--solo", tag[5:]]
        subprocess.run(cmd, check=True)
    else:
        subprocess.run([os.path.join(args.build, "fx-song"), "compile", src, "-o", fx], check=True)
    subprocess.run([os.path.join(args.build, "fx-render"), fx, "-o", wav, "--seconds",
                    str(args.seconds), "-q"], check=True)
    with wave.open(wav) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    os.remove(wav)
    return samples


def measure(samples):
    rows = []
    for name, b0, b1 in SECTIONS:
        s = samples[2 * (b0 - 1) * BAR: 2 * b1 * BAR]
        if not s:
            rows.append((name, 0, 0.0, 0))
            continue
        peak = max(max(s), -min(s))
        rms = math.sqrt(sum(x * x for x in s) / len(s))
        clips = sum(1 for x in s if x >= 32767 or x <= -32767)
        rows.append((name, peak, rms, clips))
    return rows


def db(rms):
    return 20 * math.log10(rms / 32767) if rms > 0 else float("-inf")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--song", default=os.path.join(HERE, "default.song"))
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"),
                    help="build directory with fx-song and fx-render")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seconds", type=float, default=105)
    ap.add_argument("--via-compose", action="store_true",
                    help="build the streams with compose.py --fx instead of fx-song")
    ap.add_argument("--tracks", default="all", help="'all', 'none' (mix only) or a list like 0,5,9")
    args = ap.parse_args()
    text = open(args.song).read()
    names = re.findall(r'(?m)^\[\[track\]\]\s*\nname\s*=\s*"([^"]*)"', text)
    if args.tracks == "all":
        which = list(range(len(names)))
    elif args.tracks == "none":
        which = []
    else:
        which = [int(x) for x in args.tracks.split(",")]
    jobs = [("mix", text)] + [(f"track{k}", solo_copy(text, k)) for k in which]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda j: (j[0], measure(render(j[1], j[0], args, tmp))), jobs))
    for tag, rows in results:
        title = "full mix" if tag == "mix" else f"{tag} ({names[int(tag[5:])]}) alone"
        print(f"\n{title}")
        print(f"  {'section':<13} {'peak':>6} {'rms':>7} {'rms dB':>7} {'clipped':>8}")
        for name, peak, rms, clips in rows:
            print(f"  {name:<13} {peak:>6} {rms:>7.0f} {db(rms):>7.1f} {clips:>8}")
        if tag == "mix":
            total = sum(r[3] for r in rows)
            print(f"  clipped samples in the whole mix: {total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
