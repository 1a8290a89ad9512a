#!/usr/bin/env python3
"""Runs `fx SONG` under Xvfb and checks what its screen shows.

    run_song_view.py MODE --bin BUILD_DIR --work DIR [--shots DIR]

MODE:
  clicks   with SDL's disk audio driver: zooms in with the keys, clicks the
           ruler in bar 5 (the audio after it must equal fx-render's render
           from 5:1), clicks a track's name (it must be muted from the next
           tick: the muted audio starts at most one tick after the device
           frame the click came at) and checks, from the player's trace of
           each draw, that the playhead stands where the song plays, within
           one video frame
  screens  songs/examples/band.song and the default song at 1024x640 and
           1920x1080 (the window filling an X server of that size), captured
           during playback and stored in the --shots folder; the bar numbers,
           the track names, the dB scale, the time, the note names of the
           rows and the key help must read as text on them, and the pattern
           blocks and the playhead must be there in their colours
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_player import RATE, fail, note, raise_priority, read_ppm, stop_all, start_xvfb, write_png  # noqa: E402
from run_song_player import (check_stretches, escape_and_wait, find_window,  # noqa: E402
                             played_and_traced, read_trace, wait_for)
import run_player  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICK = 735
BAR = 4 * RATE * 60 / 128  # frames per bar of two_tracks.song
BLOCK_RGB = (52, 86, 118)
BLOCK = 1024  # frames the audio device takes at a time
PLAYHEAD_RGB = (230, 230, 230)


def read_extra(path):
    """The trace's lines beyond read_trace: the draws ('view'), the clicks,
    the switches to other mutes ('switch') and the screens' items by role
    ('prim'), the latter per screen block."""
    views, clicks, prims, block = [], [], [], None
    read_extra.switches = []
    with open(path) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == "view":
                views.append((int(p[1]), float(p[2]), int(p[3]), int(p[4]), int(p[5]), int(p[6]),
                              int(p[7])))
            elif p[0] == "click":
                clicks.append((int(p[1]), int(p[2]), int(p[3]), int(p[4])))
            elif p[0] == "switch":
                read_extra.switches.append((int(p[1]), int(p[2]), int(p[3])))
            elif p[0] == "screen":
                block = []
            elif p[0] == "prim" and block is not None:
                block.append((p[1], int(p[2]), int(p[3]), int(p[4]), int(p[5]),
                              " ".join(p[6:])))
            elif p[0] == "end" and block is not None:
                prims.append(block)
                block = None
    return views, clicks, prims


def render(bindir, work, song, name, *extra):
    wav = os.path.join(work, name + ".wav")
    r = subprocess.run([os.path.join(bindir, "fx-render"), song, "-q", "-o", wav, *extra],
                       capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"fx-render {' '.join(extra)} failed:\n{r.stderr}")
    return run_player.read_wav_samples(wav)


def song_at(plays, device):
    """The song frame the device plays at device frame `device` (None in silence)."""
    at = None
    for d, s, v, m in plays:
        if d > device:
            break
        at = (d, s)
    if at is None or at[1] < 0:
        return None
    return at[1] + (device - at[0])


def clicks(bindir, work):
    song = os.path.join(HERE, "two_tracks.song")
    audio_path = os.path.join(work, "audio.raw")
    trace = os.path.join(work, "trace.txt")
    xvfb, display = start_xvfb((1280, 800))
    player = None
    try:
        env = dict(os.environ)
        env.update({"DISPLAY": display, "SDL_AUDIODRIVER": "disk",
                    "SDL_DISKAUDIOFILE": audio_path, "SDL_DISKAUDIODELAY": "24"})
        env.pop("XAUTHORITY", None)
        log = open(os.path.join(work, "fx.log"), "w")
        player = subprocess.Popen([os.path.join(bindir, "fx"), song, "--trace", trace], env=env,
                                  stdout=log, stderr=subprocess.STDOUT, preexec_fn=raise_priority)
        window = find_window(env, player)

        def xdo(*args):
            subprocess.run(["xdotool", *args], env=env, check=True)

        def screen_items():
            _, _, prims = read_extra(trace)
            return prims[-1] if prims else []

        def latest_labels():
            _, screens, _ = read_trace(trace)
            return screens[-1] if screens else []

        wait_for(lambda: any(p[0] == "bar" and p[5] == "5" for p in screen_items()), 20,
                 "bar 5 on the ruler", player)
        time.sleep(0.5)
        bar5 = next(p for p in screen_items() if p[0] == "bar" and p[5] == "5")
        xdo("mousemove", "--window", window, str(bar5[1] + bar5[3] + 4), str(bar5[2] + bar5[4] // 2))
        xdo("click", "1")
        time.sleep(1.0)
        bass = next(t for t in latest_labels() if t[4] == "bass")
        xdo("mousemove", "--window", window, str(bass[0] + 2), str(bass[1] + bass[3] // 2))
        xdo("click", "1")
        time.sleep(0.8)
        # Zoomed in, a pixel is a fraction of a video frame; the playhead
        # is checked draw by draw.
        for _ in range(12):
            xdo("key", "--window", window, "equal")
        time.sleep(2.5)
        escape_and_wait(player, lambda k: xdo("key", "--window", window, k))
        log.close()
    finally:
        stop_all(player, xvfb)

    played, plays, _ = played_and_traced(audio_path, trace)
    views, cl, _ = read_extra(trace)
    if len(cl) != 2 or cl[0][0] != 1 or cl[1][0] != 2:
        fail(f"expected a seek and a mute among the clicks; the trace has {cl}")

    # The seek: the audio goes on from 5:1 right after the click (at most a
    # device block from the frame the click was done at) and equals the
    # render from 5:1.
    seek_dev = cl[0][3]
    bar5 = int(-(-4 * BAR // 1))
    at5 = [d for d, s, v, m in plays if s == bar5]
    if not at5 or abs(at5[0] - seek_dev) > 1024:
        fail(f"after the click on bar 5 (device frame {seek_dev}) the audio does not go on from "
             f"frame {bar5}; the marks: {[p for p in plays if p[0] >= seek_dev - 1024][:4]}")
    d0 = at5[0]
    nxt = next((d for d, s, v, m in plays if d > d0), len(played) // 2)
    from_5 = render(bindir, work, song, "from-5", "--start", "5:1", "--seconds", "12")
    n = min(nxt - d0, len(from_5) // 2)
    if n < TICK:
        fail(f"only {n} frames played from 5:1 before the next stretch")
    if played[2 * d0:2 * (d0 + n)] != from_5[:2 * n]:
        fail("the audio after the click on bar 5 differs from the render from 5:1")
    note(f"click on bar 5: the audio goes on from frame {bar5} and equals the render from 5:1 "
         f"over {n} frames")

    # The mute: the bass (track 2) silenced from the next tick on, that is
    # from the first tick the device had not begun when the playback took
    # the mute up (its 'switch' line), which is at once after the click.
    mute_dev = cl[1][3]
    took = next((d for d, v, m in read_extra.switches if d >= mute_dev and m & 2), None)
    if took is None:
        fail("the click on the bass's name was never taken up")
    if took - mute_dev > 2 * BLOCK:
        fail(f"the mute was taken up {took - mute_dev} frames after the click, more than two "
             f"device blocks")
    muted = next(((d, s) for d, s, v, m in plays if d >= mute_dev and s >= 0 and m & 2), None)
    if muted is None:
        fail("the click on the bass's name muted nothing")
    if muted[0] - took > TICK:
        fail(f"the bass is muted {muted[0] - took} frames after the mute was taken up, more than "
             f"a tick")
    if any(m & 2 for d, s, v, m in plays if d < mute_dev):
        fail("the bass was muted before the click")
    note(f"click on the name: taken up {took - mute_dev} frames after it, muted "
         f"{muted[0] - mute_dev} frames after it (song frame {muted[1]})")

    # Every stretch heard equals the render with its tracks muted.
    renders = {}
    for v, m in sorted({(v, m & 3) for _, s, v, m in plays if s >= 0}):
        muted_tracks = [str(k + 1) for k in range(2) if m >> k & 1]
        extra = ["--mute", ",".join(muted_tracks)] if muted_tracks else []
        renders[(v, m)] = render(bindir, work, song, f"v{v}-m{m}", "--seconds", "40", *extra)
    check_stretches(played, [(d, s, v, m & 3) for d, s, v, m in plays], renders)

    # The playhead, draw by draw, against the song frame heard then.
    checked, worst = 0, 0.0
    for dev, ahead, x, b1, x1, b2, x2 in views:
        if b2 == b1 or x2 == x1:
            continue
        frames_per_px = (b2 - b1) * BAR / (x2 - x1)
        if frames_per_px > TICK / 4:
            continue  # not zoomed in yet
        if not 0 <= ahead <= 1024:
            fail(f"the playhead runs {ahead} frames ahead of the device's last block")
        heard = song_at(plays, dev + int(ahead))
        if heard is None or song_at(plays, dev) is None:
            continue
        drawn = (b1 - 1) * BAR + (x - x1) * frames_per_px
        off = abs(drawn - heard)
        if off > TICK + frames_per_px:
            fail(f"the playhead is drawn at song frame {drawn:.0f}, the song plays {heard}: "
                 f"{off:.0f} frames off")
        checked += 1
        worst = max(worst, off)
    if checked < 30:
        fail(f"only {checked} zoomed-in draws to check the playhead on")
    note(f"playhead within {worst:.0f} frames of the song position over {checked} draws")
    note("PASS")


def screens(bindir, work, shots):
    os.makedirs(shots, exist_ok=True)
    songs = [("band", os.path.join(ROOT, "songs", "examples", "band.song"),
              ["kick", "bass", "lead"]),
             ("default", os.path.join(ROOT, "songs", "default.song"), ["kick", "guitar", "acid"])]
    for size in ((1024, 640), (1920, 1080)):
        for name, song, names in songs:
            shot = os.path.join(shots, f"player-view-{name}-{size[0]}x{size[1]}.png")
            one_screen(bindir, work, song, size, shot, names)
    note("PASS")


def one_screen(bindir, work, song, size, shot, names):
    trace = os.path.join(work, "trace-%dx%d.txt" % size)
    xvfb, display = start_xvfb(size)
    player = None
    try:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        env.pop("XAUTHORITY", None)
        player = subprocess.Popen([os.path.join(bindir, "fx"), song, "--trace", trace], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  preexec_fn=raise_priority)
        window = find_window(env, player)
        # The whole screen, as a user would make the window (there is no
        # window manager for --fullscreen to ask).
        subprocess.run(["xdotool", "windowmove", "--sync", window, "0", "0"], env=env, check=True)
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(size[0]), str(size[1])],
                       env=env, check=True)
        # Two seconds into the song, with a screen logged since the
        # window took its full size.
        wait_for(lambda: any(t for t in read_trace(trace)[1]) and
                 read_trace(trace)[1] and size_of(trace) == size, 20, "the full-size screen",
                 player)
        time.sleep(2.2)
        ppm = os.path.join(work, "shot.ppm")
        subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + ppm], env=env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env)
        player.wait(timeout=20)
    finally:
        stop_all(player, xvfb)
    w, h, rgb = read_ppm(ppm)
    write_png(shot, w, h, rgb)
    note(f"{os.path.basename(song)} at {w}x{h}: stored in {shot}")
    _, screens_, _ = read_trace(trace)
    _, _, prims = read_extra(trace)
    labels, items = screens_[-1], prims[-1]

    def pixel(x, y):
        i = 3 * (y * w + x)
        return rgb[i], rgb[i + 1], rgb[i + 2]

    def readable(box):
        x, y, bw, bh = box[:4]
        lit = dark = 0
        for yy in range(max(y, 0), min(y + bh, h)):
            for xx in range(max(x, 0), min(x + bw, w)):
                v = max(pixel(xx, yy))
                lit += v > 110
                dark += v < 60
        area = bw * bh
        return area and lit > area * 0.04 and dark > area * 0.3

    def find(pred, what):
        for box in labels:
            if pred(box[4]) and readable(box):
                return
        fail(f"{what}: not readable on the screenshot {shot}")

    for n in names:
        find(lambda t, n=n: t == n, f"the track name {n!r}")
    find(lambda t: t.startswith("Space pause"), "the key help")
    # "0:02.2", and "0:02.2 / 1:45.0" once the walk has found the length.
    find(lambda t: ":" in t and t[0].isdigit(), "the time")
    find(lambda t: len(t.split()) >= 2 and t.split()[1][:1] in "ABCDEFG" and "-" in t.split()[1],
         "a row with its note name")
    bars = [p for p in items if p[0] == "bar"]
    if len(bars) < 4 or not all(readable(p[1:5]) for p in bars):
        fail(f"the bar numbers are not readable on {shot}: {bars}")
    scale = [p for p in items if p[0] == "scale"]
    if len(scale) < 3 or not all(readable(p[1:5]) for p in scale):
        fail(f"the dB scale is not readable on {shot}: {scale}")
    blocks = [p for p in items if p[0] == "block"]
    if not blocks:
        fail(f"no pattern block on {shot}")
    for _, x, y, bw, bh, _ in blocks:
        if pixel(x + bw // 2, y + bh - 2) not in (BLOCK_RGB, (62, 64, 74)):
            fail(f"the block at {x},{y} is {pixel(x + bw // 2, y + bh - 2)} on {shot}")
    head = [p for p in items if p[0] == "playhead"]
    if not head:
        fail(f"no playhead on {shot}")
    _, hx, hy, _, hh, _ = head[0]
    # It moved on since the screen was logged: a bright column near it.
    cols = [x for x in range(max(0, hx - 80), min(w, hx + 80))
            if all(pixel(x, y) == PLAYHEAD_RGB for y in range(hy + 2, hy + hh - 2, 7))]
    if not cols:
        fail(f"the playhead is not drawn near x={hx} on {shot}")
    note(f"  readable: {len(bars)} bar numbers, {len(scale)} dB marks, the names, a row; "
         f"{len(blocks)} blocks, the playhead at x={cols[0]}")


def size_of(trace):
    with open(trace) as f:
        last = None
        for line in f:
            if line.startswith("screen "):
                last = tuple(int(v) for v in line.split()[1:3])
    return last


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["clicks", "screens"])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work")
    ap.add_argument("--shots")
    args = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed (scripts/setup installs it)")
    bindir = os.path.abspath(args.bin)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="fx-view-")
    work = os.path.join(work, "view-" + args.mode)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if args.mode == "clicks":
        clicks(bindir, work)
    else:
        screens(bindir, work, os.path.abspath(args.shots or work))


if __name__ == "__main__":
    main()
