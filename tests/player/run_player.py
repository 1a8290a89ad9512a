#!/usr/bin/env python3
"""Runs the real player under Xvfb with SDL's disk audio driver and checks it.

    run_player.py MODE --bin BUILD_DIR --work DIR [--screenshot FILE.png]

MODE says how the run ends:
  escape   a real Escape key press after a few seconds of playback
  close    a WM_DELETE_WINDOW message after a few seconds (what a window
           manager's close button sends)
  timeout  nothing: the player must end by itself after 105 s
  noaudio  Escape, with no audio device to be had: the player must say so
           and play on silently

Every run must end with exit code 0, and the audio the player wrote must equal
fx-render's output of the same built-in song, sample for sample, over the
whole span it played (after the silence the device wrote before playback).
A frame that comes more than a tick late skips a tick by design and the walks
diverge from the on-time renderer from there: a whole unrendered tick after
the first seconds ends the comparison (and is reported); any other difference
fails.
With --screenshot the window is captured during playback and must show the
visualizer, not a black screen.
"""

import argparse
import array
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SCREEN = (640, 360)
RATE = 44100
TICK_FRAMES = 735


def fail(msg):
    print(f"FAIL: {msg}", flush=True)
    sys.exit(1)


def note(msg):
    print(msg, flush=True)


def raise_priority():
    # The player must keep 60 frames a second while other tests run beside
    # it; as root, give it (and the X server) a head start.
    try:
        os.nice(-10)
    except OSError:
        pass


def start_xvfb(size=SCREEN):
    """A private X server on a free display number; returns (process, ':N')."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=raise_priority)
    os.close(w)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        proc.kill()
        fail("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def stop_all(player, xvfb):
    """Ends the player (if it still runs) and the X server, whatever happened."""
    if player and player.poll() is None:
        player.kill()
        player.wait()
    xvfb.terminate()
    try:
        xvfb.wait(timeout=10)
    except subprocess.TimeoutExpired:
        xvfb.kill()


def find_window(env, player, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if player.poll() is not None:
            fail(f"fx ended (code {player.returncode}) before its window appeared")
        out = subprocess.run(["xdotool", "search", "--name", "^fx$"], env=env,
                             capture_output=True, text=True)
        ids = out.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.05)
    fail("the fx window did not appear")


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    # P6 <w> <h> <max> then binary RGB.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        fail(f"unexpected screenshot format {fields[0]!r}")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def write_png(path, w, h, rgb):
    rows = b"".join(b"\x00" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        c = struct.pack(">I", len(body)) + kind + body
        return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def check_screenshot(env, work, out_png):
    ppm = os.path.join(work, "screen.ppm")
    subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:" + ppm], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    w, h, rgb = read_ppm(ppm)
    write_png(out_png, w, h, rgb)
    lit = sum(1 for i in range(0, len(rgb), 3) if max(rgb[i], rgb[i + 1], rgb[i + 2]) > 16)
    bright = sum(1 for i in range(0, len(rgb), 3) if max(rgb[i], rgb[i + 1], rgb[i + 2]) > 128)
    share = lit / (w * h)
    note(f"screenshot {w}x{h} stored in {out_png}: {share:.1%} non-black, {bright} bright pixels")
    if (w, h) != SCREEN:
        fail(f"screenshot is {w}x{h}, expected the screen size {SCREEN}")
    if share < 0.25 or bright < 100:
        fail("the window shows (almost) nothing: no visualizer on screen")


def read_wav_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(f"{path} is not a WAV file")
    pos = 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"data":
            samples = array.array("h")
            samples.frombytes(data[pos + 8:pos + 8 + size])
            if sys.byteorder != "little":
                samples.byteswap()
            return samples
        pos += 8 + size + (size & 1)
    fail(f"{path} has no data chunk")


def reference_render(bindir, work, seconds):
    """fx-render's output of the built-in song, as 16-bit samples."""
    render = os.path.join(bindir, "fx-render")
    out = os.path.join(work, "reference.wav")
    r = subprocess.run([render, "-q", "-o", out, "--seconds", f"{seconds:g}"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        # fx-render without a song does not know the built-in one yet; that
        # is only the same song while the built-in song is empty.
        help_text = subprocess.run([os.path.join(bindir, "fx"), "--help"], capture_output=True,
                                   text=True).stdout
        if "(0 bytes)" not in help_text:
            fail("fx-render cannot render the built-in song, and it is not empty:\n" + r.stderr)
        empty = os.path.join(work, "empty.fx")
        open(empty, "wb").close()
        note("built-in song is empty: comparing with fx-render of an empty song")
        r = subprocess.run([render, empty, "-q", "-o", out, "--seconds", f"{seconds:g}"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            fail("fx-render failed:\n" + r.stderr)
    return read_wav_samples(out)


def first_nonzero_frame(samples, limit):
    for i in range(0, min(limit, len(samples)) - 1, 2):
        if samples[i] or samples[i + 1]:
            return i // 2
    return None


def compare_audio(played_path, bindir, work, min_seconds, min_exact_seconds):
    played = array.array("h")
    with open(played_path, "rb") as f:
        raw = f.read()
    raw = raw[:len(raw) // 4 * 4]  # whole stereo frames only
    played.frombytes(raw)
    if sys.byteorder != "little":
        played.byteswap()
    frames = len(played) // 2
    note(f"player wrote {frames} frames ({frames / RATE:.2f} s)")
    if frames < min_seconds * RATE:
        fail(f"the player wrote only {frames / RATE:.2f} s of audio")

    seconds = min(600.0, frames / RATE + 1.0)
    ref = reference_render(bindir, work, seconds)
    ref_first = first_nonzero_frame(ref, len(ref))
    played_first = first_nonzero_frame(played, len(played))
    if ref_first is None:
        # A silent song: the whole recording must be silent.
        if played_first is not None:
            fail(f"the song is silent but the player wrote sound at frame {played_first}")
        note(f"song is silent over {seconds:.1f} s and so is the playback")
        return
    if played_first is None:
        fail("the player wrote only silence, but the song has sound")
    offset = played_first - ref_first  # silence written before playback began
    if offset < 0:
        fail(f"playback starts {-offset} frames before the device was started")
    span = frames - offset
    note(f"playback began after {offset} frames of silence; comparing {span} frames "
         f"({span / RATE:.2f} s, {span // TICK_FRAMES} ticks)")
    if span < min_seconds * RATE * 0.5:
        fail("too little playback to compare")
    if any(played[:2 * offset]):
        fail("the device wrote sound before playback began")
    got = played[2 * offset:2 * (offset + span)]
    want = ref[:2 * span]
    if got == want:
        note("playback equals fx-render sample for sample")
        return
    first = next(i for i in range(2 * span) if got[i] != want[i]) // 2
    tick = first // TICK_FRAMES
    lo, hi = 2 * tick * TICK_FRAMES, 2 * min(span, (tick + 1) * TICK_FRAMES)
    # A frame that comes more than a tick late leaves the ticks in between
    # unrendered, by design, and every later walk works on a state the
    # on-time renderer never had: a whole silent tick where the song has
    # sound ends the comparison there. Early on it would rather mean that the
    # device reads ahead of synthesis, so a short exact span still fails.
    late = not any(got[lo:hi]) and any(want[lo:hi]) and first == tick * TICK_FRAMES
    if late and tick * TICK_FRAMES >= min_exact_seconds * RATE:
        note(f"playback equals fx-render sample for sample over its first {tick} ticks "
             f"({tick * TICK_FRAMES / RATE:.2f} s); tick {tick} was never rendered (a frame "
             f"came late), so the rest is not compared")
        return
    what = "is silent (never rendered)" if late else "differs"
    fail(f"playback {what} at frame {first} (tick {tick}, {first / RATE:.3f} s of playback): "
         f"{got[2 * first]} != {want[2 * first]}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["escape", "close", "timeout", "noaudio"])
    ap.add_argument("--bin", required=True, help="build directory with fx, fx-render, fx-wm-close")
    ap.add_argument("--work", help="directory for the run's files (default: a temporary one)")
    ap.add_argument("--screenshot", help="capture the window during playback into this PNG")
    ap.add_argument("--play", type=float, default=4.0, help="seconds of playback before ending")
    ap.add_argument("--min-exact", type=float, default=2.0,
                    help="seconds of playback that must match before a late frame is accepted")
    args = ap.parse_args()

    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed (scripts/setup installs it)")
    bindir = os.path.abspath(args.bin)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="fx-player-")
    os.makedirs(work, exist_ok=True)
    audio_path = os.path.join(work, f"audio-{args.mode}.raw")
    if os.path.exists(audio_path):
        os.remove(audio_path)

    xvfb, display = start_xvfb()
    player = None
    try:
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "LP_NUM_THREADS": "2",
            "SDL_AUDIODRIVER": "disk",
            "SDL_DISKAUDIOFILE": audio_path,
            # The disk driver paces itself with a sleep of whole milliseconds
            # per block (23 ms for 1024 frames, 23.2 ms of sound); 24 ms keeps
            # it from running ahead of real time, as real hardware never does.
            "SDL_DISKAUDIODELAY": "24",
        })
        env.pop("XAUTHORITY", None)
        if args.mode == "noaudio":
            env["SDL_AUDIODRIVER"] = "no-such-driver"

        log_path = os.path.join(work, f"fx-{args.mode}.log")
        log = open(log_path, "w")
        started = time.time()
        player = subprocess.Popen([os.path.join(bindir, "fx")], env=env, stdout=log,
                                  stderr=subprocess.STDOUT, preexec_fn=raise_priority)
        window = find_window(env, player, 30)
        note(f"window {window} on display {display}")

        if args.mode == "timeout":
            try:
                rc = player.wait(timeout=150)
            except subprocess.TimeoutExpired:
                fail("fx did not end by itself within 150 s")
            elapsed = time.time() - started
            note(f"fx ended by itself after {elapsed:.1f} s")
            if elapsed < 105.0:
                fail(f"fx ended after {elapsed:.1f} s, before its 105 s")
        else:
            time.sleep(args.play)
            if player.poll() is not None:
                fail(f"fx ended early (code {player.returncode})")
            if args.screenshot:
                check_screenshot(env, work, os.path.abspath(args.screenshot))
            if args.mode in ("escape", "noaudio"):
                subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
            else:
                subprocess.run([os.path.join(bindir, "fx-wm-close"), window], env=env,
                               check=True)
            try:
                rc = player.wait(timeout=20)
            except subprocess.TimeoutExpired:
                fail(f"fx did not end within 20 s of the {args.mode}")
            note(f"fx ended {time.time() - started:.1f} s after its start")
        log.close()
        with open(log_path) as f:
            text = f.read()
        if rc != 0:
            fail(f"fx exited with code {rc}; its output:\n{text}")
        problems = [line for line in text.splitlines() if line.startswith("fx:")]
        if args.mode == "noaudio":
            if not any("playing silently" in line for line in problems):
                fail(f"fx did not say that it plays without audio; its output:\n{text}")
            if os.path.exists(audio_path):
                fail("fx wrote audio although no device was to be had")
            note("no audio device: fx said so and played on silently")
        else:
            if problems:
                fail(f"fx reported a problem: {problems[0]}")
            compare_audio(audio_path, bindir, work, 1.0, args.min_exact)
    finally:
        stop_all(player, xvfb)
    note("PASS")


if __name__ == "__main__":
    main()
