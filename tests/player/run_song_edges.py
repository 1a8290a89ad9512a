#!/usr/bin/env python3
"""Runs `fx SONG` under Xvfb with SDL's disk audio driver where it is hardest
to keep playing: a song slower than real time, a song file replaced by a FIFO,
signals, and a machine with every core busy while the song is saved and its
tracks muted again and again.

    run_song_edges.py MODE --bin BUILD_DIR --work DIR [--idle] [--saves N]

MODE:
  slow     a song about 3 times slower than real time on this machine (its
           size found by timing fx-render): it plays as far as it can, the
           screen says once that it cannot keep up, Space still pauses and
           resumes, and Escape ends fx within 200 ms
  fifo     while playing, the song is replaced by a symlink to a FIFO, then
           by a FIFO: each is refused on screen without reading it, the sound
           never stops, the keys still move around, and a real save after it
           is taken up
  signals  SIGTERM, then (a second run) SIGINT end fx within 200 ms, exit 0
  stress   every core kept busy by a helper process (unless --idle) while
           the song is saved 100 times at random moments, half of them with
           a change, and mute, solo and unmute are pressed 50 times: no
           silent stretch in the trace or in the written audio, every
           stretch equal to fx-render's render of its version with its
           tracks muted; prints the longest delay from a save or a mute to
           its switch, and the player's memory
  memory   the default song saved (with a change) and moved around with the
           keys 200 times: the player's memory stays under its bound

The player's --trace says where each stretch of the audio it wrote comes from
(device frame, song frame, version, silenced tracks) and when each version
or mute was asked for ("ask DEVICE_FRAME VERSION MASK").
"""

import argparse
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_player import RATE, fail, note, raise_priority, start_xvfb, stop_all  # noqa: E402
from run_song_player import (check_stretches, find_window, latest_screen, prepare,  # noqa: E402
                             read_played, read_trace, render_text)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BAR = 4 * RATE * 60 / 128  # frames per bar of the test song
EXIT_LIMIT_S = 0.2


def two_tracks():
    with open(os.path.join(HERE, "two_tracks.song")) as f:
        return f.read()


def save(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def read_asks(path):
    asks = []
    with open(path) as f:
        for line in f:
            if line.startswith("ask "):
                d, v, m = line.split()[1:4]
                asks.append((int(d), int(v), int(m)))
    return asks


class Run:
    """fx SONG under a private X server, with a trace and SDL's disk audio."""

    def __init__(self, bindir, work, song, extra=(), priority=True, size=(1280, 800)):
        self.bindir, self.work, self.song = bindir, work, song
        self.trace = os.path.join(work, "trace.txt")
        self.audio = os.path.join(work, "audio.raw")
        self.log_path = os.path.join(work, "fx.log")
        self.xvfb, display = start_xvfb(size)
        self.env = dict(os.environ)
        self.env.update({"DISPLAY": display, "LIBGL_ALWAYS_SOFTWARE": "1",
                         "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": self.audio,
                         "SDL_DISKAUDIODELAY": "24"})
        self.env.pop("XAUTHORITY", None)
        self.log = open(self.log_path, "w")
        self.player = subprocess.Popen(
            [os.path.join(bindir, "fx"), song, "--trace", self.trace, *extra], env=self.env,
            stdout=self.log, stderr=subprocess.STDOUT,
            preexec_fn=raise_priority if priority else None)
        self.window = find_window(self.env, self.player)

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def plays(self):
        return read_trace(self.trace)[0] if os.path.exists(self.trace) else []

    def screen(self):
        return latest_screen(self.trace) if os.path.exists(self.trace) else []

    def key(self, *names):
        subprocess.run(["xdotool", "key", "--window", self.window, *names], env=self.env,
                       check=True)

    def wait_for(self, pred, timeout, what):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if pred():
                return
            if self.player.poll() is not None:
                fail(f"fx ended (code {self.player.returncode}) while waiting for {what}")
            time.sleep(0.05)
        fail(f"timed out waiting for {what}")

    def on_screen(self, text, timeout=10):
        self.wait_for(lambda: any(text in t for t in self.screen()), timeout,
                      f"{text!r} on screen")

    def sounding(self):
        return any(s >= 0 for _, s, _, _ in self.plays())

    def end(self, how):
        """Ends fx by a key ("Escape") or a signal, within the limit."""
        took = self.end_timed(how)
        name = how if isinstance(how, str) else how.name
        if took > EXIT_LIMIT_S:
            fail(f"fx took {took * 1000:.0f} ms to end after {name} (at most "
                 f"{EXIT_LIMIT_S * 1000:.0f} ms)")
        note(f"{name} ended fx in {took * 1000:.0f} ms")

    def end_timed(self, how):
        """Ends fx by a key ("Escape") or a signal; returns the seconds it took.

        A key's time runs from when xdotool has sent it: starting xdotool
        itself is the test's cost, not the player's (on a loaded machine it
        took tens of milliseconds)."""
        if isinstance(how, str):
            self.key(how)
            start = time.monotonic()
        else:
            start = time.monotonic()
            self.player.send_signal(how)
        # A blocking wait, with a timer for a player that never ends:
        # Popen.wait(timeout) polls with sleeps of up to 50 ms, which would
        # be counted as the player's time.
        timer = threading.Timer(30, self.player.kill)
        timer.start()
        rc = self.player.wait()
        took = time.monotonic() - start
        if not timer.is_alive():
            fail(f"fx did not end within 30 s of {how}")
        timer.cancel()
        self.log.close()
        if rc != 0:
            fail(f"fx exited with code {rc} after {how}; its output:\n{self.log_text()}")
        return took

    def stop(self):
        stop_all(self.player, self.xvfb)

    def played_audio(self):
        """The audio the player wrote, from its first frame, and the trace."""
        played = read_played(self.audio)
        plays, _, total = read_trace(self.trace)
        if total is None:
            fail("the trace has no total: fx did not end cleanly")
        lead = len(played) // 2 - total
        if lead < 0 or any(played[:2 * lead]):
            fail("the device wrote sound before the player's first frame")
        return played[2 * lead:], plays


def check_against_renders(bindir, work, played, plays, versions, tracks, seconds):
    """Every stretch equals fx-render's render of its version and mutes."""
    full = (1 << tracks) - 1
    plays = [(d, s, v, m & full) for d, s, v, m in plays]
    # Each render as far as its stretches reach.
    frames = len(played) // 2
    reach = {}
    for i, (d, s, v, m) in enumerate(plays):
        if s >= 0:
            end = plays[i + 1][0] if i + 1 < len(plays) else frames
            reach[(v, m)] = max(reach.get((v, m), 0), s + end - d)
    renders = {}
    for (v, m), last in sorted(reach.items()):
        muted = [k + 1 for k in range(tracks) if m >> k & 1]
        renders[(v, m)] = render_text(bindir, work, versions[v], f"v{v}-m{m}",
                                      min(seconds, last / RATE + 0.1), muted)
    return check_stretches(played, plays, renders)


# ---- slow ----------------------------------------------------------------

def slow_song(per_track, tracks=30):
    """Tracks of triangle oscillators with every costly stage on."""
    out = ["[song]", "format = 1", "", "[header]", "[start]", "", "[tempo]", "bpm = 120", ""]
    for t in range(tracks):
        out += ["[[track]]", f'name = "t{t}"', "volume = 40", "", "  [[track.pattern]]",
                '  start = "1:1"', "  repeats = 64", "  rows_per_beat = 1", "  rows = '''",
                "    A-2", "    C-3", "    E-3", "    G-3", "  '''", ""]
        for k in range(per_track):
            out += ["  [[track.oscillator]]", f"  amplitude = {8 if k else 60}",
                    '  waveform = "triangle"', "  shape = 8", "  harmonic = 40",
                    f"  vibrato_depth = {k % 20 + 1}", "  vibrato_rate = 30",
                    "  damping_slope = 20", "  damping_note = 40",
                    f"  mix_mode = {1 if k else 0}", ""]
    out += ["[mixer]", "master_gain = 0", "", "[end]"]
    return "\n".join(out) + "\n"


def render_seconds(bindir, work, text, seconds):
    """Seconds fx-render takes for `seconds` of the song, on one thread (less
    the time of its compile, timed on its own)."""
    path = os.path.join(work, "calibrate.song")
    with open(path, "w") as f:
        f.write(text)

    # The child's own time: what the walks cost, whatever else the machine
    # runs meanwhile.
    def timed(s):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([os.path.join(bindir, "fx-render"), path, "--seconds", str(s), "-j", "1",
                        "-q", "--format", "raw", "-o", os.path.join(work, "calibrate.raw")],
                       check=True, capture_output=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)

    return timed(seconds) - timed(1 / 60)


def slow(bindir, work):
    # 30 tracks of 130 devices is about the most the work limit allows.
    most = 130
    ratio = render_seconds(bindir, work, slow_song(most), 1.0)
    per_track = max(4, min(most, int(most * 3.2 / ratio + 0.5)))
    note(f"{30 * most} oscillators render {ratio:.1f} times slower than real time here; "
         f"the song gets {per_track} a track")
    song = os.path.join(work, "slow.song")
    with open(song, "w") as f:
        f.write(slow_song(per_track))
    run = Run(bindir, work, song)
    try:
        run.wait_for(run.sounding, 60, "the first sound")
        run.on_screen("cannot play the song in real time", 20)
        said = run.log_text().count("cannot play the song in real time")
        if said != 1:
            fail(f"the pace should be said once on stderr, it was said {said} times")
        shown = [t for t in run.screen() if "cannot play the song in real time" in t]
        note(f"on screen: {shown[0]!r}")
        # Every key still answers.
        run.key("space")
        run.on_screen("paused", 2)
        run.key("space")
        run.on_screen("playing", 2)
        time.sleep(1.0)
        run.end("Escape")
    finally:
        run.stop()
    played, plays = run.played_audio()
    heard = max(s for _, s, _, _ in plays if s >= 0)
    stretches = check_against_renders(bindir, work, played, plays, {1: song}, 30,
                                      heard / RATE + 1)
    sounded = sum(n for _, n, _, _ in stretches)
    note(f"it played {sounded / RATE:.2f} s of the song in {len(played) // 2 / RATE:.2f} s, "
         f"equal to the render")

    # Saved over a light song that plays: said, taken up, and the keys answer.
    light = os.path.join(work, "light.song")
    with open(light, "w") as f:
        f.write(two_tracks())
    run = Run(bindir, work, light)
    try:
        run.wait_for(run.sounding, 20, "the first sound")
        time.sleep(1.0)
        save(light, slow_song(per_track))
        run.wait_for(lambda: "times slower than real time" in run.log_text() or
                     "cannot play the song in real time" in run.log_text(), 60,
                     "a word on the new version's pace")
        run.wait_for(lambda: any(v == 2 and s >= 0 for _, s, v, _ in run.plays()), 30,
                     "the slow version heard")
        said = [line for line in run.log_text().splitlines() if "real time" in line]
        note(f"saved over a light song: {said[0][len(light) + 6:]!r}")
        run.key("space")
        run.on_screen("paused", 2)
        run.end("Escape")
    finally:
        run.stop()
    note("PASS")


# ---- fifo ----------------------------------------------------------------

def fifo(bindir, work):
    song = os.path.join(work, "mine.song")
    original = two_tracks()
    with open(song, "w") as f:
        f.write(original)
    versions = {1: song + ".v1"}
    shutil.copy(song, versions[1])
    run = Run(bindir, work, song)
    try:
        run.wait_for(run.sounding, 20, "the first sound")
        time.sleep(1.0)
        # A save that puts a symlink to a FIFO in the song's place, then one
        # that puts a FIFO there.
        pipe = os.path.join(work, "elsewhere.fifo")
        os.mkfifo(pipe)
        tmp = song + ".tmp"
        os.symlink(pipe, tmp)
        os.rename(tmp, song)
        run.on_screen("is a FIFO, not a regular file")
        os.mkfifo(tmp)
        os.rename(tmp, song)
        run.on_screen("is a FIFO, not a regular file")
        note("a FIFO in the song's place, through a symlink or not: refused on screen")
        # The keys still move around: a bar ahead is heard.
        before = len(run.plays())
        run.key("Right")
        run.wait_for(lambda: any(s >= 0 and abs(s - round(BAR * k)) <= 1
                                 for _, s, _, _ in run.plays()[before:] for k in range(1, 16)),
                     5, "the jump a bar ahead")
        note("Right still jumps a bar ahead")
        # The real save is a valid 30 MB text (the song and a long comment),
        # read and compiled while the old version plays on.
        edited = original.replace("    A-3    .   64\n", "    B-3    .   64\n", 1)
        edited += ("# " + "x" * 97 + "\n") * (30 * 10000)
        versions[2] = song + ".v2"
        with open(versions[2], "w") as f:
            f.write(edited)
        with open(tmp, "w") as f:
            f.write(edited)
        os.unlink(song)
        os.rename(tmp, song)
        run.wait_for(lambda: "reloaded (version 2)" in run.log_text(), 20, "the 30 MB save")
        note("a 30 MB save taken up")
        time.sleep(1.0)
        run.end("Escape")
    finally:
        run.stop()
    played, plays = run.played_audio()
    first = next(i for i, p in enumerate(plays) if p[1] >= 0)
    # Silence only at the start; the jump above plays on from where it was.
    for d, s, v, m in plays[first:-1]:
        if s < 0:
            fail(f"silence at device frame {d}: the sound stopped")
    stretches = check_against_renders(bindir, work, played, plays, versions, 2, 40)
    note(f"{len(stretches)} stretches equal the renders; the sound never stopped")
    note("PASS")


# ---- signals -------------------------------------------------------------

def signals(bindir, work):
    song = os.path.join(work, "mine.song")
    with open(song, "w") as f:
        f.write(two_tracks())
    for sig in (signal.SIGTERM, signal.SIGINT):
        run = Run(bindir, work, song)
        try:
            run.wait_for(run.sounding, 20, "the first sound")
            time.sleep(1.0)
            run.end(sig)
        finally:
            run.stop()
        run.played_audio()  # a clean end writes the trace's total
    note("PASS")


# ---- stress --------------------------------------------------------------

def stress_song():
    """The test song with a held pad under it: it never falls silent, muted or
    soloed as the test does (the pad is never muted, and the solo is its)."""
    pad = """[[track]]
name = "pad"
volume = 120

  [[track.pattern]]
  start = "1:1"
  repeats = 64
  rows_per_beat = 1
  rows = '''
    A-2
  '''

  [[track.oscillator]]
  amplitude = 90
  waveform = "sine"

"""
    text = two_tracks()
    return text.replace("[mixer]", pad + "[mixer]", 1)


def random_edit(text, rng):
    """A change a musician makes: a note, the lead's volume, a harmonic."""
    choice = rng.randrange(3)
    if choice == 0:
        notes = [m.start(1) for m in re.finditer(r"^    ([A-G])-[0-9]", text, re.M)]
        at = rng.choice(notes)
        return text[:at] + rng.choice("ABCDEFG") + text[at + 1:]
    if choice == 1:
        return re.sub(r'(name = "lead"\nvolume = )\d+',
                      lambda m: m.group(1) + str(rng.randrange(150, 250)), text)
    return re.sub(r"(harmonic = )\d+", lambda m: m.group(1) + str(rng.randrange(10, 90)), text,
                  count=1)


class Busy:
    """Every core busy with a spinning process, as a loaded machine is."""

    def __init__(self, on):
        self.procs = []
        if on:
            code = "while True: pass"
            self.procs = [subprocess.Popen([sys.executable, "-c", code])
                          for _ in range(os.cpu_count() or 1)]

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def delays(asks, plays):
    """For each ask: device frames from it to the first stretch of what was
    asked for; None when the next ask came first (that one is heard then)."""
    out = []
    for i, (d, v, m) in enumerate(asks):
        heard = next((pd for pd, s, pv, pm in plays if pd >= d and s >= 0 and pv == v and pm == m),
                     None)
        if heard is None or (i + 1 < len(asks) and asks[i + 1][0] < heard):
            out.append(None)
        else:
            out.append(heard - d)
    return out


def stress(bindir, work, idle, saves=100, presses=50):
    rng = random.Random(23)
    song = os.path.join(work, "mine.song")
    text = stress_song()
    save(song, text)
    versions = {1: song + ".v1"}
    shutil.copy(song, versions[1])
    version = 1
    busy = Busy(not idle)
    run = Run(bindir, work, song, extra=["--loop"])
    rss = []
    try:
        run.wait_for(run.sounding, 30, "the first sound")
        time.sleep(0.5)
        # Saves and key presses at random moments, in a random order.
        actions = ["save"] * saves + ["key"] * presses
        rng.shuffle(actions)
        keys = ["1", "2", "1", "2", "shift+3", "shift+3"]  # mute, unmute, solo the pad
        pressed = 0
        changed = 0
        for a in actions:
            time.sleep(rng.uniform(0.05, 0.35))
            rss.append(rss_mb(run.player.pid))
            if a == "key":
                run.key(keys[pressed % len(keys)])
                pressed += 1
                continue
            if rng.random() < 0.5:
                new = random_edit(text, rng)
                if new != text:
                    text = new
                    version += 1
                    changed += 1
                    versions[version] = f"{song}.v{version}"
                    with open(versions[version], "w") as f:
                        f.write(text)
            save(song, text)
        time.sleep(2.0)
        rss.append(rss_mb(run.player.pid))
        if run.player.poll() is not None:
            fail(f"fx ended early (code {run.player.returncode})")
        run.end_timed("Escape")
    finally:
        run.stop()
        busy.stop()
    note(f"{saves} saves ({changed} with a change), {presses} mute/solo/unmute presses, "
         f"{'idle' if idle else 'every core busy'}")
    played, plays = run.played_audio()
    first = next(i for i, p in enumerate(plays) if p[1] >= 0)
    end = len(played) // 2
    for i in range(first, len(plays)):
        d, s = plays[i][0], plays[i][1]
        if s < 0 and (i + 1 < len(plays) or end - d > 4096):
            fail(f"a silent stretch in the trace at device frame {d}")
    # In the audio: no run of digital silence while the song's patterns play
    # (the pad always sounds; the tail after them may fall silent).
    song_end = round(16 * BAR)
    zeros = longest = 0
    for i in range(first, len(plays)):
        d, s = plays[i][0], plays[i][1]
        stop = plays[i + 1][0] if i + 1 < len(plays) else end
        for k in range(d, min(stop, end)):
            if s < 0 or s + (k - d) >= song_end:
                zeros = 0
                continue
            if played[2 * k] == 0 and played[2 * k + 1] == 0:
                zeros += 1
                longest = max(longest, zeros)
            else:
                zeros = 0
    if longest >= 64:
        fail(f"a silent stretch of {longest} frames in the written audio")
    versions = {v: p for v, p in versions.items() if v <= version}
    stretches = check_against_renders(bindir, work, played, plays, versions, 3, 40)
    heard = sorted({v for _, n, v, _ in stretches})
    note(f"{len(stretches)} stretches of {len(heard)} versions equal the renders; no silence "
         f"(longest run of zero frames: {longest})")
    asks = read_asks(run.trace)
    for kind, pick in (("save", lambda a, b: a[1] != b[1]), ("mute", lambda a, b: a[1] == b[1])):
        ds = [x for i, x in enumerate(delays(asks, plays))
              if x is not None and (i == 0 or pick(asks[i], asks[i - 1]))]
        if ds:
            note(f"{kind}: {len(ds)} switches heard, delay mean {sum(ds) / len(ds) / RATE * 1000:.0f}"
                 f" ms, longest {max(ds) / RATE * 1000:.0f} ms")
    note(f"memory: {max(rss):.0f} MB at most ({rss[0]:.0f} MB at the first change)")
    note("PASS")


# ---- memory --------------------------------------------------------------

# The bound the player holds for the default song, in MB of resident memory.
# What is resident over 200 saves and jumps: the playing and the spare
# engine (about 30 MB each once they have walked the song), the snapshots of
# the playing version's timeline (up to its 96 MB budget, 32 MB once a
# version waits to take over; a snapshot of the default song is 3-6 MB,
# nearly all of it the stream's delay lines), those of the waiting version
# (up to 96 MB after a save that changes every state) with its walk's
# engines, the timelines being freed, the warnings' render of each saved
# version on every core, and the libraries, window and fonts. The peaks
# measured were 467-559 MB (the highest with the whole suite running
# beside it); the bound leaves a third above the highest, so that a busy
# machine, where old timelines wait longer to be freed, does not fail it.
DEFAULT_SONG_BOUND_MB = 750


def memory(bindir, work, actions=200):
    rng = random.Random(5)
    song = os.path.join(work, "default.song")
    with open(os.path.join(SOURCE, "songs", "default.song")) as f:
        text = f.read()
    save(song, text)
    run = Run(bindir, work, song, extra=["--loop"])
    rss = []
    try:
        run.wait_for(run.sounding, 30, "the first sound")
        keys = ["Right", "Next", "Left", "Prior", "Home"]
        amplitudes = [m.start() for m in re.finditer(r"amplitude = \d+", text)]
        for i in range(actions):
            if i % 2 == 0:
                # A change somewhere in the song: an amplitude (every state
                # after the song's start changes) or a note.
                at = rng.choice(amplitudes)
                m = re.compile(r"amplitude = (\d+)").match(text, at)
                value = max(1, min(255, int(m.group(1)) + rng.choice((-1, 1))))
                text = text[:at] + f"amplitude = {value}" + text[m.end():]
                amplitudes = [x.start() for x in re.finditer(r"amplitude = \d+", text)]
                save(song, text)
            else:
                run.key(rng.choice(keys))
            time.sleep(rng.uniform(0.05, 0.3))
            rss.append(rss_mb(run.player.pid))
        time.sleep(3.0)
        rss.append(rss_mb(run.player.pid))
        run.end_timed("Escape")
    finally:
        run.stop()
    settled = rss[len(rss) // 4:]
    note(f"{actions} saves and jumps on the default song: memory {rss[0]:.0f} MB after the "
         f"first, {max(rss):.0f} MB at most, {rss[-1]:.0f} MB at the end")
    if max(rss) > DEFAULT_SONG_BOUND_MB:
        fail(f"the player held {max(rss):.0f} MB, more than its bound of "
             f"{DEFAULT_SONG_BOUND_MB} MB")
    if max(settled) > max(rss[:len(rss) // 4]) + 100:
        fail("the player's memory keeps growing with saves and jumps")
    note("PASS")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["slow", "fifo", "signals", "stress", "memory"])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work")
    ap.add_argument("--idle", action="store_true", help="stress: no busy helper")
    ap.add_argument("--saves", type=int, default=100, help="stress: how many saves")
    args = ap.parse_args()
    bindir, work = prepare(args, ("Xvfb", "xdotool"), "fx-edges-")
    if args.mode == "slow":
        slow(bindir, work)
    elif args.mode == "fifo":
        fifo(bindir, work)
    elif args.mode == "signals":
        signals(bindir, work)
    elif args.mode == "stress":
        stress(bindir, work, args.idle, args.saves)
    else:
        memory(bindir, work)


if __name__ == "__main__":
    main()
