#!/usr/bin/env python3
"""Checks a compiled default song against the structure it must have, and
how a song's render sounds.

    python3 songs/check.py default.fx [--dump fx-dump] [--wav default.wav]
    python3 songs/check.py --wav any-song.wav

Steps the stream record by record with the record lengths of the kinds,
counts every kind, and checks the size, the terminator, the stream order,
the track table (names, volumes, pans, pattern starts and repeats, device
chains) and the value ranges of every device. With --dump, also counts the
records that fx-dump prints. With --wav (the song's render, fx-render
default.fx -o default.wav), also checks how it sounds: no DC offset (the
mean of each channel below 0.002 of full scale over every 3 s window), no
clipped sample (at +-32767, where the mixer clamps) and an ending of its own
(the last half second below -60 dBFS at its peak). With --wav alone, only
how the render sounds. Exit status 1 on any failure.
"""

import argparse
import array
import itertools
import math
import os
import struct
import subprocess
import sys
import wave
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from songlib import KINDS  # noqa: E402

EXPECTED_COUNTS = {
    "header": 1, "end": 1, "start": 1, "tempo": 1, "track": 10, "pattern": 30, "row": 1162,
    "envelope": 39, "point": 133, "oscillator": 10, "kind14": 1, "mixer": 1, "kind19": 1,
    "distortion": 6, "chorus": 5, "waveshaper": 10, "filter": 18, "delay": 18, "modulation": 13,
}
SIZE = 6391820
RECORDS = 1461

# name, volume, pan, pattern (start, repeats) with None where the start is ours
# to choose, devices after the oscillator
TRACKS = [
    ("kick", 255, 0, [(2116800, 16), (3307500, 16)], "delay distortion delay waveshaper"),
    ("snare", 255, 0, [(2116800, 4), (1587600, 16), (3307500, 4)],
     "delay distortion filter delay distortion waveshaper waveshaper"),
    ("hat", 136, 34, [(264600, 172), (3307500, 64)], "filter waveshaper delay delay"),
    ("hat", 193, 37, [(529200, 39), (3307500, 17)], "filter waveshaper delay delay"),
    ("crash", 154, 0, "five:1984500:4365900", "delay chorus chorus filter delay"),
    ("bass4", 113, 0, "five:2116800:4365900", "filter delay filter waveshaper distortion"),
    ("guitar", 146, -50, [(1, 4), (3307500, 2), (2116800, 2), (4365900, 1)],
     "filter filter delay waveshaper filter chorus filter delay distortion waveshaper"),
    ("guitar", 127, -9, [(2646000, 2), (3307500, 4)],
     "filter filter delay waveshaper filter chorus filter delay"),
    ("guitar", 121, 37, [(1058400, 16), (3175200, 1), (3307500, 8)],
     "filter filter delay waveshaper filter chorus filter delay distortion"),
    ("acid", 119, 0, [(529200, 5), (3307500, 2)], "delay"),
]


def u8(b, o): return b[o]
def s8(b, o): return struct.unpack_from("<b", b, o)[0]
def u16(b, o): return struct.unpack_from("<H", b, o)[0]
def s16(b, o): return struct.unpack_from("<h", b, o)[0]
def s32(b, o): return struct.unpack_from("<i", b, o)[0]


DC_WINDOW_S, DC_STEP_S, DC_LIMIT = 3.0, 0.01, 0.002
END_S, END_DBFS = 0.5, -60.0


def sound_checks(path, need):
    """The DC offset per 3 s window and the level of the last half second."""
    with wave.open(path, "rb") as w:
        need(w.getnchannels() == 2 and w.getsampwidth() == 2, f"{path}: not 16-bit stereo")
        rate, n = w.getframerate(), w.getnframes()
        pcm = array.array("h", w.readframes(n))
    if sys.byteorder == "big":
        pcm.byteswap()
    win, step = int(DC_WINDOW_S * rate), int(DC_STEP_S * rate)
    for ch, name in enumerate(("left", "right")):
        x = pcm[ch::2]
        # prefix sums: the mean of any window in one subtraction
        acc = [0, *itertools.accumulate(x)]
        worst, at = 0.0, 0
        for start in range(0, max(len(x) - win, 0) + 1, step):
            m = (acc[start + win] - acc[start]) / win / 32768.0
            if abs(m) > abs(worst):
                worst, at = m, start
        print(f"  DC {name}: worst 3 s mean {worst:+.4f} of full scale at {at / rate:.2f} s "
              f"(limit {DC_LIMIT})")
        need(abs(worst) < DC_LIMIT,
             f"DC offset on the {name} channel: {worst:+.4f} of full scale over the 3 s from "
             f"{at / rate:.2f} s (limit {DC_LIMIT})")
    clipped = sum(1 for v in pcm if v >= 32767 or v <= -32767)
    print(f"  clipping: {clipped} samples at full scale")
    need(clipped == 0, f"{clipped} samples clipped at full scale")
    tail = pcm[-int(END_S * rate) * 2:]
    peak = max((abs(v) for v in tail), default=0)
    dbfs = 20 * math.log10(peak / 32768.0) if peak else -math.inf
    print(f"  ending: the last {END_S} s peak at {dbfs:.1f} dBFS (limit {END_DBFS})")
    need(dbfs < END_DBFS, f"the song does not end by itself: its last {END_S} s peak at "
         f"{dbfs:.1f} dBFS (limit {END_DBFS}); it is still sounding when the player stops")


def parse(data):
    recs = []
    pos = 0
    while pos < len(data) and data[pos] != 0:
        op = data[pos]
        if op not in KINDS:
            raise SystemExit(f"offset {pos}: opcode {op} is not a kind of the song")
        name, level, length = KINDS[op]
        recs.append((pos, op, name, level, data[pos:pos + length]))
        pos += length
    return recs, pos


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("song", nargs="?", help="the compiled default song (left out: --wav only)")
    ap.add_argument("--dump", help="fx-dump binary: also count its records")
    ap.add_argument("--wav", help="the song's render: also check its DC offset and its ending")
    args = ap.parse_args()
    errors = []

    def need(cond, msg):
        if not cond:
            errors.append(msg)

    if not args.song:
        if not args.wav:
            ap.error("give the song, --wav, or both")
        print(f"{args.wav}:")
        sound_checks(args.wav, need)
        return report(errors)
    data = open(args.song, "rb").read()

    recs, end = parse(data)
    need(len(data) == SIZE, f"size {len(data)}, expected {SIZE}")
    need(end == len(data) - 1 and data[-1] == 0,
         f"terminator at {end}, expected the last byte {len(data) - 1}")
    need(len(recs) == RECORDS, f"{len(recs)} records, expected {RECORDS}")
    counts = Counter(r[2] for r in recs)
    for k, v in EXPECTED_COUNTS.items():
        need(counts[k] == v, f"{k}: {counts[k]} records, expected {v}")
    for k in counts:
        need(k in EXPECTED_COUNTS, f"unexpected kind {k}")
    need(recs[-1][2] == "end", "the end marker is not the last record")

    # stream order at the top
    names = [r[2] for r in recs]
    need(names[:3] == ["header", "start", "tempo"], f"stream starts {names[:3]}")
    tail = [n for n in names if n in ("mixer", "kind14", "kind19", "end")]
    need(tail == ["mixer", "kind14", "kind19", "end"], f"closing records {tail}")
    mix_at = names.index("mixer")
    need(names[mix_at:] == ["mixer", "kind14", "kind19", "end"], "records after the mixer")
    tempo = recs[2][4]
    need(s16(tempo, 1) == 160, "tempo is not 160")
    need(s8(recs[mix_at][4], 1) == 0, "master gain is not 0")
    k19 = recs[mix_at + 2][4]
    need((u8(k19, 1), s32(k19, 2), s32(k19, 6)) == (0, 2116800, 1058400), "kind-19 values")
    for pos, op, name, level, b in recs:
        if name not in ("header",):
            need(b[-8:] == bytes(8), f"offset {pos}: tail not zero")

    # tracks
    tracks = []
    for pos, op, name, level, b in recs[3:mix_at]:
        if name == "track":
            tracks.append({"rec": b, "patterns": [], "devices": [], "rows": []})
        elif name == "pattern":
            tracks[-1]["patterns"].append([b, []])
        elif name == "row":
            tracks[-1]["patterns"][-1][1].append(b)
        elif name in ("oscillator", "filter", "delay", "chorus", "distortion", "waveshaper"):
            tracks[-1]["devices"].append([name, b, []])
        elif name in ("envelope", "modulation"):
            tracks[-1]["devices"][-1][2].append([name, b, []])
        elif name == "point":
            tracks[-1]["devices"][-1][2][-1][2].append(b)
        else:
            errors.append(f"offset {pos}: {name} inside the tracks")
    need(len(tracks) == 10, f"{len(tracks)} tracks")
    for i, (t, exp) in enumerate(zip(tracks, TRACKS)):
        b = t["rec"]
        tname = b[1:33].rstrip(b"\0").decode(errors="replace")
        need(tname == exp[0], f"track {i} name {tname!r}")
        need(u8(b, 33) == exp[1], f"track {i} volume {u8(b, 33)}")
        need(s8(b, 34) == exp[2], f"track {i} pan {s8(b, 34)}")
        need(u8(b, 36) == 0 and u8(b, 37) == 0, f"track {i} muted or soloed")
        pats = [(s32(p, 1), s16(p, 7)) for p, _ in t["patterns"]]
        if isinstance(exp[3], str):
            _, lo, hi = exp[3].split(":")
            starts = [s for s, _ in pats]
            need(len(pats) == 5 and min(starts) == int(lo) and max(starts) == int(hi)
                 and all(int(lo) <= s <= int(hi) for s in starts), f"track {i} patterns {pats}")
        else:
            need(pats == exp[3], f"track {i} patterns {pats}, expected {exp[3]}")
        for p, rows in t["patterns"]:
            need(s16(p, 5) == len(rows), f"track {i}: pattern rows {s16(p, 5)} vs {len(rows)} row records")
            need(u8(p, 9) == 255 and u8(p, 12) == 4, f"track {i}: pattern spare bytes")
        chain = [d[0] for d in t["devices"]]
        need(chain[0] == "oscillator" and " ".join(chain[1:]) == exp[4],
             f"track {i} chain {chain}")

    # device value ranges
    bp_period, selfosc = 0, []
    for i, t in enumerate(tracks):
        for kind, b, kids in t["devices"]:
            where = f"track {i} {kind}"
            for ck, cb, pts in kids:
                if ck == "envelope":
                    need(kind in ("oscillator", "distortion", "waveshaper", "filter"),
                         f"{where}: envelope under {kind}")
                    need(len(pts) <= 9, f"{where}: {len(pts) + 1} breakpoints")
                    times = [s32(cb, 1)] + [s32(p, 1) for p in pts]
                    need(times == sorted(times), f"{where}: envelope times decrease")
                    values = [s16(cb, 5)] + [s16(p, 5) for p in pts]
                    need(all(s16(cb, 11) <= v <= s16(cb, 13) for v in values),
                         f"{where}: envelope values outside its lower and upper bound")
                    need(u8(cb, 9) <= 31 and u8(cb, 8) <= 4 and u8(cb, 10) <= 4, f"{where}: envelope fields")
                else:
                    need(kind in ("waveshaper", "filter", "delay"), f"{where}: modulation under {kind}")
                    need(u8(cb, 1) <= 3 and u8(cb, 3) <= 31 and u8(cb, 4) <= 4, f"{where}: modulation fields")
            if kind == "oscillator":
                need(u8(b, 12) == 0, f"{where}: mix mode {u8(b, 12)}")
                need(b[14:30] == bytes(16), f"{where}: phases not zero")
            elif kind == "delay":
                need(0 <= u16(b, 1) <= 1032, f"{where}: time {u16(b, 1)}")
                need(u16(b, 3) in (0, 3), f"{where}: sync rows {u16(b, 3)}")
                need(-30 <= s8(b, 5) <= 50, f"{where}: feedback {s8(b, 5)}")
                need(u16(b, 10) <= 15221, f"{where}: modulation rate {u16(b, 10)}")
                need(not any(b[15:352827]), f"{where}: run-time state not zero")
            elif kind == "chorus":
                need(5 <= u8(b, 1) <= 9, f"{where}: voices {u8(b, 1)}")
                need(36 <= u16(b, 2) <= 5229, f"{where}: depth {u16(b, 2)}")
                need(84 <= s8(b, 4) <= 106, f"{where}: gain {s8(b, 4)}")
                need(u8(b, 5) == 0 and not any(b[6:2946]), f"{where}: bypass or state")
            elif kind == "filter":
                mode, freq, curve, dry = u8(b, 1), s16(b, 2), u8(b, 9), u8(b, 11)
                need(mode <= 4 and curve <= 4 and dry <= 54, f"{where}: mode {mode} curve {curve} dry {dry}")
                need(not any(b[12:48]), f"{where}: state not zero")
                mods = [c for c in kids if c[0] == "modulation"]
                if mode == 2 and freq == 0:
                    ok = any(u8(c[1], 1) in (2, 3) and u8(c[1], 3) == 1 for c in mods)
                    need(ok, f"{where}: band-pass at 0 Hz without a note-period record on slot 1")
                    bp_period += ok
                if freq < 0:
                    need(mode == 0 and not kids and -1532 <= freq <= -409,
                         f"{where}: negative frequency {freq} (mode {mode}, {len(kids)} children)")
                    selfosc.append(freq)
            elif kind == "distortion":
                need(u8(b, 1) in (0, 12, 14, 22) and u8(b, 2) == 0 and s16(b, 3) in (-30, 0, 50, 52, 79, 100)
                     and u8(b, 5) == 255 and u8(b, 6) == 0 and u8(b, 7) == 0,
                     f"{where}: drive {u8(b, 1)} bias {u8(b, 2)} exponent {s16(b, 3)} level {u8(b, 5)} "
                     f"blend {u8(b, 6)} bypass {u8(b, 7)}")
            elif kind == "waveshaper":
                need(u8(b, 1) <= 4 and u16(b, 2) <= 190 and u8(b, 4) == 255 and u8(b, 5) == 0,
                     f"{where}: mode {u8(b, 1)} pregain {u16(b, 2)} gain {u8(b, 4)} bypass {u8(b, 5)}")
    need(bp_period == 3, f"{bp_period} band-pass filters on the note period, expected 3")
    need(len(selfosc) == 4 and min(selfosc) == -1532 and max(selfosc) == -409,
         f"self-oscillating low-pass filters {selfosc}")

    if args.dump:
        out = subprocess.run([args.dump, args.song], capture_output=True, text=True, check=True).stdout
        dump_counts = Counter()
        for ln in out.splitlines():
            # "OFFSET NAME... op=N lvl=L fields": counted by opcode, whatever
            # name fx-dump gives the kind
            tok = ln.split()
            ops = [t for t in tok if t.startswith("op=")]
            if tok and tok[0].isdigit() and ops and int(ops[0][3:]) in KINDS:
                dump_counts[KINDS[int(ops[0][3:])][0]] += 1
        need(dump_counts == counts, f"fx-dump counts {dict(dump_counts)} differ from the stepped counts")
        print(f"fx-dump lists {sum(dump_counts.values()):,} records, the same counts by kind")

    print(f"{args.song}: {len(data):,} bytes, {len(recs):,} records, terminator at {end:,}")
    print("  " + ", ".join(f"{k} {counts[k]}" for k in EXPECTED_COUNTS))
    if args.wav:
        print(f"{args.wav}:")
        sound_checks(args.wav, need)
    return report(errors)


def report(errors):
    if errors:
        print("FAILED:")
        for e in errors:
            print("  " + e)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
