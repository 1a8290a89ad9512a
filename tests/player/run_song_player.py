#!/usr/bin/env python3
"""Runs `fx SONG` under Xvfb with SDL's disk audio driver and checks it.

    run_song_player.py MODE --bin BUILD_DIR --work DIR [--screenshot FILE.png]

MODE:
  reload   plays a text song, rewrites it with a different note (written to a
           temporary file and renamed over the song, as editors do), then with
           a syntax error; the new version must be taken up at the position it
           had, the error must be on stderr and on screen while the version
           before plays on, and Escape must still end fx with code 0
  seek     moves with the keys (a bar ahead twice, one back, the start),
           loops two bars twice, then mutes a track and solos the other
  troubles what can go wrong: files that are no song and no window system
           (code 1 and a message); then, in one run without an audio device,
           while playing, the song deleted and written back, a half-written
           save, the file renamed away and back, a song with no mixer. Each
           is said on screen (and on stderr), playback never stops, the
           missing device is said in one line without the audio libraries'
           own messages, and Escape still ends with code 0

The player's --trace says where each stretch of the audio it wrote comes
from (device frame, song frame, song version, silenced tracks). Every
stretch must equal fx-render's render of that song version with those
tracks muted at those song frames, sample for sample, and every silent
stretch must be silent.

With --screenshot (reload mode) the window is captured during playback and
stored there; the labels the player says it drew (the track names, the time,
the key help) must show as text on it.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_player import (RATE, fail, note, raise_priority, read_ppm, stop_all,  # noqa: E402
                        read_wav_samples, start_xvfb, write_png)

import array  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BAR = 4 * RATE * 60 / 128  # frames per bar of the test song


def render_text(bindir, work, text_path, name, seconds, muted=()):
    """fx-render's render of a song text (compiled as the player compiles it)."""
    wav = os.path.join(work, name + ".wav")
    mute = ["--mute", *map(str, muted)] if muted else []
    r = subprocess.run([os.path.join(bindir, "fx-render"), text_path, "-q", "-o", wav,
                        "--seconds", f"{seconds:g}", *mute], capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"fx-render cannot render {text_path}:\n{r.stderr}")
    return read_wav_samples(wav)


def prepare(args, tools, prefix):
    """(build folder, a fresh work folder for the mode) once the tools are there."""
    for tool in tools:
        if not shutil.which(tool):
            fail(f"{tool} is not installed (scripts/setup installs it)")
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix=prefix)
    work = os.path.join(work, args.mode)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return os.path.abspath(args.bin), work


def read_trace(path):
    """(plays, screens, total): plays as (device_frame, song_frame, version,
    silenced mask),
    screens as lists of (x, y, w, h, text) blocks, total the frames the
    player handed to the device (None until it has ended)."""
    plays, screens, block, total = [], [], None, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("play "):
                d, s, v, m = line.split()[1:5]
                plays.append((int(d), int(s), int(v), int(m)))
            elif line.startswith("screen "):
                block = []
            elif line.startswith("text ") and block is not None:
                parts = line.split(" ", 5)
                block.append((int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]),
                              parts[5] if len(parts) > 5 else ""))
            elif line == "end" and block is not None:
                screens.append(block)
                block = None
            elif line.startswith("total "):
                total = int(line.split()[1])
    return plays, screens, total


def read_played(path):
    played = array.array("h")
    with open(path, "rb") as f:
        raw = f.read()
    played.frombytes(raw[:len(raw) // 4 * 4])
    if sys.byteorder != "little":
        played.byteswap()
    return played


def check_stretches(played, plays, renders):
    """Compares every traced stretch against renders[(version, silenced)];
    returns [(song_frame, frames, version, silenced)]."""
    frames = len(played) // 2
    stretches = []
    for i, (d, s, v, m) in enumerate(plays):
        end = plays[i + 1][0] if i + 1 < len(plays) else frames
        end = min(end, frames)
        n = end - d
        if n <= 0:
            continue
        got = played[2 * d:2 * end]
        if s < 0:
            if any(got):
                fail(f"device frames {d}..{end} should be silence (paused or nothing queued)")
            continue
        ref = renders[(v, m)]
        if 2 * (s + n) > len(ref):
            fail(f"stretch at song frame {s} ({n} frames) runs past the render")
        want = ref[2 * s:2 * (s + n)]
        if got != want:
            first = next(k for k in range(2 * n) if got[k] != want[k]) // 2
            fail(f"version {v} (silenced {m:#x}), song frames from {s}: device frame {d + first} "
                 f"(song frame {s + first}) is {got[2 * first]}, the render has "
                 f"{want[2 * first]}")
        stretches.append((s, n, v, m))
    return stretches


def wait_for(pred, timeout, what, player):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return
        if player.poll() is not None:
            fail(f"fx ended (code {player.returncode}) while waiting for {what}")
        time.sleep(0.05)
    fail(f"timed out waiting for {what}")


def escape_and_wait(player, key, log_text=lambda: ""):
    """Ends fx with Escape; fails unless it exits with code 0 within 20 s."""
    key("Escape")
    try:
        rc = player.wait(timeout=20)
    except subprocess.TimeoutExpired:
        fail("fx did not end within 20 s of Escape")
    if rc != 0:
        fail(f"fx exited with code {rc}; its output:\n{log_text()}")


def played_and_traced(audio_path, trace):
    """(played, plays, total): the device's audio from the player's first
    frame on, and the trace's stretches and total."""
    played = read_played(audio_path)
    plays, _, total = read_trace(trace)
    if total is None:
        fail("the trace has no total: fx did not end cleanly")
    # SDL writes silence of its own while the device is still paused at the
    # start; the player's device frames count from its first callback.
    lead = len(played) // 2 - total
    if lead < 0:
        fail(f"the device wrote {len(played) // 2} frames, fewer than the {total} the player gave")
    if any(played[:2 * lead]):
        fail("the device wrote sound before the player's first frame")
    return played[2 * lead:], plays, total


def find_window(env, player):
    deadline = time.time() + 30
    while time.time() < deadline:
        if player.poll() is not None:
            fail(f"fx ended (code {player.returncode}) before its window appeared")
        out = subprocess.run(["xdotool", "search", "--name", "^fx - "], env=env,
                             capture_output=True, text=True)
        if out.stdout.split():
            return out.stdout.split()[0]
        time.sleep(0.05)
    fail("the fx window did not appear")


def check_screenshot(env, work, window, trace, out_png, names):
    ppm = os.path.join(work, "song-screen.ppm")
    subprocess.run(["import", "-window", window, "-depth", "8", "ppm:" + ppm], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    w, h, rgb = read_ppm(ppm)
    write_png(out_png, w, h, rgb)
    note(f"screenshot {w}x{h} stored in {out_png}")
    _, screens, _ = read_trace(trace)
    if not screens:
        fail("the player logged no screen")
    labels = screens[-1]

    def ink(box):
        x, y, bw, bh, _ = box
        lit = dark = 0
        for yy in range(max(y, 0), min(y + bh, h)):
            for xx in range(max(x, 0), min(x + bw, w)):
                i = 3 * (yy * w + xx)
                v = max(rgb[i], rgb[i + 1], rgb[i + 2])
                if v > 110:
                    lit += 1
                elif v < 40:
                    dark += 1
        return lit, dark

    def find(pred, what):
        for box in labels:
            if pred(box[4]):
                lit, dark = ink(box)
                area = box[2] * box[3]
                if area and lit > area * 0.04 and dark > area * 0.3:
                    note(f"on screen: {what} {box[4]!r} at {box[:4]}")
                    return
                fail(f"the label {box[4]!r} is not readable on the screenshot "
                     f"({lit} lit, {dark} dark of {area} pixels)")
        fail(f"no label with {what} on screen; labels: {[b[4] for b in labels]}")

    for name in names:
        find(lambda t, n=name: t == n, f"track name {name}")
    find(lambda t: re.fullmatch(r"\d+:\d\d\.\d( / \d+:\d\d\.\d)?", t), "the time")
    find(lambda t: t.startswith("bar "), "the bar and beat")
    find(lambda t: t.startswith("Space pause"), "the key help")


def latest_screen(trace):
    _, screens, _ = read_trace(trace)
    return [t[4] for t in screens[-1]] if screens else []


def troubles(bindir, work):
    fx = os.path.join(bindir, "fx")
    junk = os.path.join(work, "notes.txt")
    with open(junk, "w") as f:
        f.write("shopping: eggs, milk\n")
    binary = os.path.join(work, "noise.fx")
    with open(binary, "wb") as f:
        f.write(bytes((i * 97 + 13) % 256 for i in range(300)))
    for path, want in ((junk, "notes.txt:1:"), (binary, "noise.fx: "),
                       (os.path.join(work, "missing.song"), "missing.song: cannot open")):
        r = subprocess.run([fx, path], capture_output=True, text=True, timeout=60)
        if r.returncode != 1 or want not in r.stderr:
            fail(f"fx {os.path.basename(path)}: expected code 1 and {want!r} on stderr, got "
                 f"{r.returncode}:\n{r.stderr}")
    note("files that are no song are refused with code 1 and a message naming them")
    # No server there: asked for by name, or left to SDL (which falls back
    # to a driver that shows nothing).
    for driver in ("x11", None):
        env = dict(os.environ, DISPLAY=":987", SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("SDL_VIDEODRIVER", None)
        if driver:
            env["SDL_VIDEODRIVER"] = driver
        r = subprocess.run([fx, os.path.join(HERE, "two_tracks.song")], env=env,
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 1 or "cannot open a window" not in r.stderr:
            fail(f"without a window system ({driver or 'any driver'}): expected code 1 and a "
                 f"message, got {r.returncode}:\n{r.stderr}")
    note("no window system: said on stderr, code 1")

    song = os.path.join(work, "mine.song")
    original = open(os.path.join(HERE, "two_tracks.song")).read()
    edited = original.replace("    A-3    .   64\n", "    B-3    .   64\n", 1)
    no_mixer = edited.replace("[mixer]\nmaster_gain = 0\n", "")
    assert edited != original and no_mixer != edited
    with open(song, "w") as f:
        f.write(original)
    trace = os.path.join(work, "trace.txt")
    empty = os.path.join(work, "empty-alsa.conf")
    open(empty, "w").close()
    xvfb, display = start_xvfb((1280, 800))
    player = None
    try:
        env = dict(os.environ)
        # ALSA with a configuration that knows no device: the library's
        # own complaints must not reach the terminal.
        env.update({"DISPLAY": display, "LIBGL_ALWAYS_SOFTWARE": "1", "SDL_AUDIODRIVER": "alsa",
                    "ALSA_CONFIG_PATH": empty})
        env.pop("XAUTHORITY", None)
        log_path = os.path.join(work, "fx.log")
        log = open(log_path, "w")
        player = subprocess.Popen([fx, song, "--trace", trace], env=env, stdout=log,
                                  stderr=subprocess.STDOUT, preexec_fn=raise_priority)
        window = find_window(env, player)

        def log_text():
            with open(log_path) as f:
                return f.read()

        def on_screen(text):
            wait_for(lambda: any(text in t for t in latest_screen(trace)), 10,
                     f"{text!r} on screen", player)

        def in_log(text):
            wait_for(lambda: text in log_text(), 10, f"{text!r} on stderr", player)

        def write(text):
            with open(song, "w") as f:
                f.write(text)

        on_screen("playing")
        lines = [line for line in log_text().splitlines() if line.strip()]
        if len(lines) != 1 or "playing silently" not in lines[0]:
            fail(f"without an audio device fx must say so in one line; it wrote:\n{log_text()}")
        note(f"no audio device, said once: {lines[0]!r}")

        os.remove(song)
        in_log("mine.song is gone")
        on_screen("is gone")
        write(edited)
        in_log("reloaded (version 2)")
        wait_for(lambda: not any("is gone" in t for t in latest_screen(trace)), 10,
                 "the gone message to clear", player)
        note("deleted and written back: playing on, then the new version")

        write(edited[:700])  # a save cut short
        in_log("mine.song:47:7: error: ")
        on_screen("mine.song:47:7: error: ")
        os.rename(song, song + ".away")
        on_screen("is gone")
        with open(song + ".away", "w") as f:
            f.write(edited)
        os.rename(song + ".away", song)  # back as the version that plays
        wait_for(lambda: not any("error" in t or "is gone" in t for t in latest_screen(trace)),
                 10, "the screen to clear", player)
        note("a half-written save and a rename away and back: said, then cleared")

        write(no_mixer)
        in_log("reloaded (version 3)")
        on_screen("no mixer")
        note("a song with no mixer: said on screen")
        if player.poll() is not None:
            fail(f"fx ended early (code {player.returncode})")
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env, check=True)
        try:
            rc = player.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("fx did not end within 20 s of Escape")
        log.close()
        if rc != 0:
            fail(f"fx exited with code {rc}; its output:\n{log_text()}")
        if "ALSA lib" in log_text():
            fail(f"the audio library's messages reached stderr:\n{log_text()}")
    finally:
        stop_all(player, xvfb)
    plays, _, total = read_trace(trace)
    if total is None:
        fail("the trace has no total: fx did not end cleanly")
    versions = [v for d, s, v, m in plays if s >= 0]
    if plays[-1][1] < 0 or versions[-1] != 3:
        fail(f"playback did not go on to the last version; the last marks: {plays[-4:]}")
    note("PASS")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["reload", "seek", "troubles"])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--work")
    ap.add_argument("--screenshot")
    args = ap.parse_args()
    bindir, work = prepare(args, ("Xvfb", "xdotool", "import"), "fx-song-")
    if args.mode == "troubles":
        return troubles(bindir, work)
    song = os.path.join(work, "mine.song")
    original = open(os.path.join(HERE, "two_tracks.song")).read()
    with open(song, "w") as f:
        f.write(original)
    audio_path = os.path.join(work, "audio.raw")
    trace = os.path.join(work, "trace.txt")

    xvfb, display = start_xvfb((1280, 800))
    player = None
    versions = {1: song + ".v1"}
    shutil.copy(song, versions[1])
    try:
        env = dict(os.environ)
        env.update({"DISPLAY": display, "LIBGL_ALWAYS_SOFTWARE": "1", "SDL_AUDIODRIVER": "disk",
                    "SDL_DISKAUDIOFILE": audio_path, "SDL_DISKAUDIODELAY": "24"})
        env.pop("XAUTHORITY", None)
        log_path = os.path.join(work, "fx.log")
        log = open(log_path, "w")
        player = subprocess.Popen([os.path.join(bindir, "fx"), song, "--trace", trace], env=env,
                                  stdout=log, stderr=subprocess.STDOUT,
                                  preexec_fn=raise_priority)
        window = find_window(env, player)

        def log_text():
            with open(log_path) as f:
                return f.read()

        def played_seconds():
            return os.path.getsize(audio_path) / 4 / RATE if os.path.exists(audio_path) else 0

        def key(*names):
            subprocess.run(["xdotool", "key", "--window", window, *names], env=env, check=True)

        wait_for(lambda: played_seconds() > 1.5, 20, "1.5 s of playback", player)
        if args.mode == "reload":
            # A different note, saved the way editors do: a new file renamed
            # over the old one.
            edited = original.replace("    A-3    .   64\n", "    B-3    .   64\n", 1)
            assert edited != original
            versions[2] = song + ".v2"
            with open(versions[2], "w") as f:
                f.write(edited)
            tmp = song + ".tmp"
            with open(tmp, "w") as f:
                f.write(edited)
            os.rename(tmp, song)
            wait_for(lambda: "reloaded (version 2)" in log_text(), 10, "the reload", player)
            time.sleep(1.5)
            if args.screenshot:
                check_screenshot(env, work, window, trace, os.path.abspath(args.screenshot),
                                 ["lead", "bass"])
            # A save with a syntax error, written in place.
            with open(song, "w") as f:
                f.write(edited.replace("bpm = 128", "bpm = = 128"))
            pattern = re.compile(r"mine\.song:\d+:\d+: error: ")
            wait_for(lambda: pattern.search(log_text()), 10, "the error on stderr", player)
            time.sleep(1.2)
            _, screens, _ = read_trace(trace)
            if not any(pattern.search(t[4]) for t in screens[-1]):
                fail("the reload error is not on screen")
            note("the syntax error is on stderr and on screen")
        else:
            for k in ("Right", "Right", "Left", "Home"):
                key(k)
                time.sleep(0.6)
            key("bracketleft")
            time.sleep(2.2)
            key("bracketright", "l")
            time.sleep(2 * 2 * BAR / RATE + 1.5)
            # Mute the bass, jump; then the bass back and soloed, jump.
            key("l", "2")
            time.sleep(0.8)
            key("Right")
            time.sleep(0.8)
            key("2", "shift+2")
            time.sleep(0.8)
            key("Right")
            time.sleep(0.8)
        if player.poll() is not None:
            fail(f"fx ended early (code {player.returncode})")
        escape_and_wait(player, key, log_text)
        log.close()
    finally:
        stop_all(player, xvfb)

    played, plays, total = played_and_traced(audio_path, trace)
    note(f"player wrote {len(played) // 2 / RATE:.2f} s in {len(plays)} traced stretches")
    tracks = 2  # of the test song
    renders = {}
    for v, m in sorted({(v, m & ((1 << tracks) - 1)) for _, s, v, m in plays if s >= 0}):
        muted = [k + 1 for k in range(tracks) if m >> k & 1]
        renders[(v, m)] = render_text(bindir, work, versions[v], f"v{v}-m{m}", 40, muted)
    plays = [(d, s, v, m & ((1 << tracks) - 1)) for d, s, v, m in plays]
    stretches = check_stretches(played, plays, renders)
    heard = {v for _, n, v, _ in stretches if n > 0}
    if args.mode == "reload":
        if heard != {1, 2}:
            fail(f"expected both versions to be heard, heard {sorted(heard)}")
        first_new = next((s, n) for s, n, v, _ in stretches if v == 2)
        note(f"the new version took over at song frame {first_new[0]} "
             f"({first_new[0] / RATE:.2f} s) and played {first_new[1]} frames")
    else:
        starts = [s for s, _, _, _ in stretches]
        loop = [(s, n) for s, n, _, _ in stretches if s == 0 and abs(n - 2 * BAR) <= 1]
        if len(loop) < 2:
            fail(f"the two-bar loop was not played twice whole; stretches: {stretches}")
        for want in (round(BAR * 1), round(BAR * 2)):
            if not any(abs(s - want) <= 1 for s in starts):
                fail(f"no stretch starts at bar line {want}; stretches: {stretches}")
        silenced = {m for _, n, _, m in stretches if n > 0}
        if not {0b10, 0b01} <= silenced:
            fail(f"expected the bass muted and then soloed; heard silenced masks {silenced}")
        note(f"jumps, {len(loop)} whole two-bar loops, a mute and a solo equal the renders")
    note("PASS")


if __name__ == "__main__":
    main()
