"""Song model shared by compose.py, check.py and levels.py.

A song is built as plain Python objects (tracks, patterns, rows, devices,
envelopes, modulation records) and written either as the readable .song
source (TOML, songs/FORMAT.md) or directly as a binary project stream, so
that the compiler's output can be compared byte for byte with an
independent encoding.
"""

import struct

# ---- record kinds: opcode -> (name, level, record length) -----------------
KINDS = {
    1: ("header", 0, 40), 2: ("end", 0, 9), 3: ("start", 0, 9),
    7: ("tempo", 1, 11), 8: ("track", 2, 48), 9: ("pattern", 3, 21),
    10: ("row", 4, 17), 11: ("envelope", 4, 31), 12: ("point", 5, 15),
    13: ("oscillator", 3, 38), 14: ("kind14", 1, 9), 15: ("mixer", 2, 10),
    19: ("kind19", 1, 18), 20: ("distortion", 3, 16), 21: ("chorus", 3, 2954),
    29: ("waveshaper", 3, 14), 30: ("filter", 3, 56), 32: ("delay", 3, 352835),
    33: ("modulation", 4, 17),
}
OPCODE = {v[0]: k for k, v in KINDS.items()}

FPS = 44100
BPM = 160
BAR = 66150          # frames per 4/4 bar at 160 bpm
BEAT = BAR // 4 if BAR % 4 == 0 else BAR / 4

OPS = {"replace": 0, "add": 1, "subtract": 2, "multiply": 3, "divide": 4}

# Parameter slots of each device (names as in the format document).
SLOTS = {
    "oscillator": {"amplitude": 0, "shape": 2, "offset": 3, "harmonic": 4,
                   "vibrato_depth": 5, "vibrato_rate": 6, "frequency": 7,
                   "fine_tune": 11},
    "filter": {"frequency": 1, "gain": 2, "bandwidth": 3, "drive": 4, "dry": 7},
    "delay": {"time": 0, "feedback": 2, "jitter": 3, "mod_depth": 4,
              "mod_rate": 5, "stereo": 6},
    "chorus": {"voices": 0, "depth": 1, "gain": 2},
    "distortion": {"drive": 0, "bias": 1, "exponent": 2, "level": 3, "blend": 4},
    "waveshaper": {"pregain": 1, "gain": 2},
}

# Field layouts: (name, offset, struct code) for every field a song sets.
FIELDS = {
    "oscillator": [("amplitude", 1, "B"), ("waveform", 2, "B"), ("shape", 3, "B"),
                   ("offset", 4, "b"), ("harmonic", 5, "B"), ("vibrato_depth", 6, "B"),
                   ("vibrato_rate", 7, "B"), ("damping_slope", 10, "B"),
                   ("damping_note", 11, "B"), ("mix_mode", 12, "B"), ("fine_tune", 13, "b")],
    "filter": [("mode", 1, "B"), ("frequency", 2, "h"), ("gain", 4, "h"),
               ("bandwidth", 6, "h"), ("drive", 8, "b"), ("curve", 9, "B"),
               ("bypass", 10, "B"), ("dry", 11, "B")],
    "delay": [("time", 1, "H"), ("sync_rows", 3, "H"), ("feedback", 5, "b"),
              ("jitter", 6, "H"), ("mod_depth", 8, "H"), ("mod_rate", 10, "H"),
              ("stereo", 12, "H"), ("bypass", 14, "B")],
    "chorus": [("voices", 1, "B"), ("depth", 2, "H"), ("gain", 4, "b"), ("bypass", 5, "B")],
    "distortion": [("drive", 1, "B"), ("bias", 2, "B"), ("exponent", 3, "h"),
                   ("level", 5, "B"), ("blend", 6, "B"), ("bypass", 7, "B")],
    "waveshaper": [("mode", 1, "B"), ("pregain", 2, "H"), ("gain", 4, "B"), ("bypass", 5, "B")],
}

# Names the format document gives to enumerations.
ENUMS = {
    ("oscillator", "waveform"): ["sine", "noise", "triangle", "saw", "square"],
    ("oscillator", "mix_mode"): ["replace", "add", "subtract", "multiply", "divide"],
    ("filter", "mode"): ["lowpass", "highpass", "bandpass", "notch", "peak"],
    ("filter", "curve"): ["clip", "fold", "soft", "sine", "asymmetric", "ripple"],
    ("waveshaper", "mode"): ["clip", "fold", "soft", "sine", "asymmetric", "ripple"],
}
SOURCE_TYPES = ["track", "note_param", "note_period", "note_period2"]

NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]


def note(name):
    """'E-1' -> note value 16 (12 x octave + semitone)."""
    letter = name[0].upper()
    acc = name[1]
    octave = int(name[2:])
    base = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}[letter]
    base += {"-": 0, "#": 1, "b": -1}[acc]
    return 12 * octave + base


def note_name(value):
    return f"{NOTE_NAMES[value % 12]}{value // 12}"


# ---- model ------------------------------------------------------------------

class Row:
    """One tracker row. note: None (empty), 'rel' (release) or a note value."""

    def __init__(self, note=None, legato=0, gate=0, ch=0, p1=0, p2=0, p3=0, p4=0, comment=""):
        self.note, self.legato, self.gate, self.ch = note, legato, gate, ch
        self.p = [p1, p2, p3, p4]
        self.comment = comment  # at the end of the row's line

    def note_byte(self):
        if self.note is None:
            return 0
        if self.note == "rel":
            return 255
        assert 0 <= self.note <= 253
        return self.note + 1


class Pattern:
    def __init__(self, start, repeats, rows_per_beat, rows, swing=0, comment=""):
        self.start, self.repeats, self.rpb = start, repeats, rows_per_beat
        self.rows, self.swing, self.comment = rows, swing, comment

    def length_frames(self):
        return len(self.rows) * FPS * 60.0 / (self.rpb * BPM)

    def end_frame(self):
        return self.start + self.repeats * self.length_frames()


class Envelope:
    def __init__(self, target, points, read_op="replace", merge_op="replace",
                 note_relative=True, channel=0, loop=False, loop_start=0, loop_end=0,
                 lower=None, upper=None, comment=""):
        self.target, self.points = target, points
        self.read_op, self.merge_op = read_op, merge_op
        self.note_relative, self.channel = note_relative, channel
        self.loop, self.loop_start, self.loop_end = loop, loop_start, loop_end
        vals = [v for _, v in points]
        self.lower = min(0, min(vals)) if lower is None else lower
        self.upper = max(255, max(vals)) if upper is None else upper
        self.comment = comment
        assert len(points) <= 10
        assert all(points[i][0] <= points[i + 1][0] for i in range(len(points) - 1))


class Modulation:
    def __init__(self, source_type, target, read_op="replace", amount=0, offset=0,
                 source_index=0, comment=""):
        self.source_type, self.target, self.read_op = source_type, target, read_op
        self.amount, self.offset, self.source_index = amount, offset, source_index
        self.comment = comment


class Device:
    def __init__(self, kind, comment="", children=(), notes=None, **fields):
        assert kind in FIELDS, kind
        known = {f[0] for f in FIELDS[kind]}
        for k in fields:
            assert k in known, (kind, k)
        self.kind, self.fields, self.comment = kind, fields, comment
        self.notes = notes or {}  # field -> comment at the end of its line
        self.children = list(children)


class Track:
    def __init__(self, name, volume, pan, patterns, devices, comment="", solo=0, mute=0,
                 notes=None):
        self.name, self.volume, self.pan = name, volume, pan
        self.patterns, self.devices, self.comment = patterns, devices, comment
        self.solo, self.mute = solo, mute
        self.notes = notes or {}  # field -> comment at the end of its line


class Song:
    def __init__(self, tracks, plan="", tempo=BPM, master_gain=0):
        self.tracks, self.plan, self.tempo, self.master_gain = tracks, plan, tempo, master_gain


# ---- binary encoding ---------------------------------------------------------

def _record(opcode, body=b""):
    length = KINDS[opcode][2]
    rec = bytearray(length)
    rec[0] = opcode
    rec[1:1 + len(body)] = body
    return rec


def _set(rec, offset, code, value):
    struct.pack_into("<" + code, rec, offset, value)


def _slot(kind, target):
    return target if isinstance(target, int) else SLOTS[kind][target]


def to_fx(song):
    out = bytearray()
    out += _record(1)
    out += _record(3)
    r = _record(7); _set(r, 1, "h", song.tempo); out += r
    for t in song.tracks:
        r = _record(8)
        name = t.name.encode()
        r[1:1 + len(name)] = name
        _set(r, 33, "B", t.volume); _set(r, 34, "b", t.pan)
        _set(r, 36, "B", t.mute); _set(r, 37, "B", t.solo)
        out += r
        for p in t.patterns:
            r = _record(9)
            _set(r, 1, "i", p.start); _set(r, 5, "h", len(p.rows)); _set(r, 7, "h", p.repeats)
            _set(r, 9, "B", 255); _set(r, 10, "b", p.rpb); _set(r, 11, "b", p.swing)
            _set(r, 12, "B", 4)
            out += r
            for row in p.rows:
                r = _record(10)
                _set(r, 1, "B", row.note_byte()); _set(r, 2, "B", row.legato)
                _set(r, 3, "B", row.gate); _set(r, 4, "B", row.ch)
                for i in range(4):
                    _set(r, 5 + i, "B", row.p[i])
                out += r
        for d in t.devices:
            r = _record(OPCODE[d.kind])
            for name, off, code in FIELDS[d.kind]:
                _set(r, off, code, d.fields.get(name, 0))
            out += r
            for c in d.children:
                if isinstance(c, Envelope):
                    r = _record(11)
                    t0, v0 = c.points[0]
                    _set(r, 1, "i", t0); _set(r, 5, "h", v0); _set(r, 7, "B", c.channel)
                    _set(r, 8, "B", OPS[c.merge_op]); _set(r, 9, "B", _slot(d.kind, c.target))
                    _set(r, 10, "B", OPS[c.read_op]); _set(r, 11, "h", c.lower)
                    _set(r, 13, "h", c.upper); _set(r, 15, "B", int(c.note_relative))
                    _set(r, 16, "B", int(c.loop)); _set(r, 17, "B", c.loop_start)
                    _set(r, 18, "B", c.loop_end)
                    out += r
                    for tp, vp in c.points[1:]:
                        r = _record(12); _set(r, 1, "i", tp); _set(r, 5, "h", vp); out += r
                else:
                    r = _record(33)
                    _set(r, 1, "B", SOURCE_TYPES.index(c.source_type))
                    _set(r, 2, "B", c.source_index); _set(r, 3, "B", _slot(d.kind, c.target))
                    _set(r, 4, "B", OPS[c.read_op]); _set(r, 5, "h", c.amount)
                    _set(r, 7, "h", c.offset)
                    out += r
    r = _record(15); _set(r, 1, "b", song.master_gain); out += r
    out += _record(14)
    r = _record(19); _set(r, 1, "B", 0); _set(r, 2, "i", 2116800); _set(r, 6, "i", 1058400)
    out += r
    out += _record(2)
    out += b"\x00"
    return bytes(out)


# ---- .song text --------------------------------------------------------------

def _position(frame):
    """'BAR:BEAT' when the frame falls on a sixteenth at 160 bpm, else the frame."""
    six = BAR / 16
    q = frame / six
    if frame >= 0 and abs(q - round(q)) < 1e-9:
        q = int(round(q))
        bar, rest = divmod(q, 16)
        beat = 1 + rest / 4
        beat_s = f"{beat:g}"
        if round(bar * 4 * 2646000 / BPM + (beat - 1) * 2646000 / BPM) == frame:
            return f'"{bar + 1}:{beat_s}"'
    return str(frame)


def _comment_lines(text, indent):
    return [f"{indent}# {line}".rstrip() for line in text.strip("\n").split("\n")] if text else []


def _value(kind, name, v):
    names = ENUMS.get((kind, name))
    if names and 0 <= v < len(names):
        return f'"{names[v]}"'
    return str(v)


def _noted(line, comment):
    return f"{line}   # {comment}" if comment else line


def _row_text(row):
    if row.note is None:
        n = "..."
    elif row.note == "rel":
        n = "==="
    else:
        n = note_name(row.note)
    cols = [n, "L" if row.legato else ".", str(row.gate) if row.gate else ".",
            str(row.ch) if row.ch else "."] + [str(x) if x else "." for x in row.p]
    while len(cols) > 1 and cols[-1] == ".":
        cols.pop()
    return " ".join(f"{c:>4}" if i else f"{c:<4}" for i, c in enumerate(cols)).rstrip()


def to_song(song, header_comment=""):
    L = []
    L += _comment_lines(header_comment, "")
    L += _comment_lines(song.plan, "")
    L += ["", "[song]", "format = 1", "beats_per_bar = 4", "", "[header]", "[start]", "",
          "[tempo]", f"bpm = {song.tempo}"]
    for ti, t in enumerate(song.tracks):
        L += [""] + [f"# {'-' * 74}"] + _comment_lines(f"track {ti}: {t.name}\n" + t.comment, "")
        L += ["[[track]]", f'name = "{t.name}"',
              _noted(f"volume = {t.volume}", t.notes.get("volume")),
              _noted(f"pan = {t.pan}", t.notes.get("pan")),
              f"mute = {'true' if t.mute else 'false'}",
              f"solo = {'true' if t.solo else 'false'}"]
        for p in t.patterns:
            L += [""] + _comment_lines(p.comment, "  ")
            L += ["  [[track.pattern]]", f"  start = {_position(p.start)}",
                  f"  repeats = {p.repeats}", f"  rows_per_beat = {p.rpb}",
                  f"  swing = {p.swing}", "  spare9 = 255", "  spare12 = 4", "  rows = '''",
                  "  # note leg gate   ch   p1"]
            per_bar = p.rpb * 4
            for i, row in enumerate(p.rows):
                text = "    " + _row_text(row)
                notes = []
                if i % per_bar == 0 and len(p.rows) > per_bar:
                    notes.append(f"bar {int(p.start // BAR) + 1 + i // per_bar}")
                if row.comment:
                    notes.append(row.comment)
                if notes:
                    text = f"{text:<34}# " + "; ".join(notes)
                L.append(text)
            L.append("  '''")
        for d in t.devices:
            L += [""] + _comment_lines(d.comment, "  ")
            L.append(f"  [[track.{d.kind}]]")
            for name, off, code in FIELDS[d.kind]:
                if name in d.fields:
                    L.append(_noted(f"  {name} = {_value(d.kind, name, d.fields[name])}",
                                    d.notes.get(name)))
            for c in d.children:
                L += [""] + _comment_lines(c.comment, "    ")
                if isinstance(c, Envelope):
                    L.append(f"    [[track.{d.kind}.envelope]]")
                    L.append(f'    target = "{c.target}"' if isinstance(c.target, str)
                             else f"    target = {c.target}")
                    L.append(f'    read_op = "{c.read_op}"')
                    L.append(f'    merge_op = "{c.merge_op}"')
                    if c.channel:
                        L.append(f"    channel = {c.channel}")
                    L.append(f"    note_relative = {'true' if c.note_relative else 'false'}")
                    if c.loop:
                        L += ["    loop = true", f"    loop_start = {c.loop_start}",
                              f"    loop_end = {c.loop_end}"]
                    L.append(f"    lower = {c.lower}")
                    L.append(f"    upper = {c.upper}")
                    pts = ", ".join(f"[{tp}, {vp}]" for tp, vp in c.points)
                    L.append(f"    points = [{pts}]")
                else:
                    L.append(f"    [[track.{d.kind}.modulation]]")
                    L.append(f'    source_type = "{c.source_type}"')
                    if c.source_index:
                        L.append(f"    source_index = {c.source_index}")
                    L.append(f'    target = "{c.target}"' if isinstance(c.target, str)
                             else f"    target = {c.target}")
                    L.append(f'    read_op = "{c.read_op}"')
                    L.append(f"    amount = {c.amount}")
                    L.append(f"    offset = {c.offset}")
    L += ["", f"# {'-' * 74}", "[mixer]", f"master_gain = {song.master_gain}", "", "[kind14]", "",
          "[kind19]", "flag = 0", "a = 2116800", "b = 1058400", "", "[end]", ""]
    return "\n".join(L)
