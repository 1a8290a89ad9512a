#!/usr/bin/env python3
"""The song-file player's own CPU use under Xvfb, with Mesa's software
renderer and SDL's dummy audio driver: while playing and while paused.

    player_cpu.py --bin BUILD_DIR [--song FILE] [--size WxH] [--seconds S]

Prints the share of one core that fx used (user + system time of the
process and its threads over wall time) in each state, after a warm-up in
which the song's timeline is walked.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "player"))
from run_player import fail, start_xvfb, stop_all  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--song", default=os.path.join(HERE, "..", "songs", "default.song"))
    ap.add_argument("--size", default="1024x640")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--warmup", type=float, default=8.0)
    args = ap.parse_args()
    w, h = map(int, args.size.split("x"))
    xvfb, display = start_xvfb((w + 64, h + 64))
    player = None
    try:
        env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1",
                   SDL_AUDIODRIVER="dummy")
        env.pop("XAUTHORITY", None)
        player = subprocess.Popen([os.path.join(args.bin, "fx"), args.song], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        window = None
        while time.time() < deadline and not window:
            out = subprocess.run(["xdotool", "search", "--name", "^fx - "], env=env,
                                 capture_output=True, text=True).stdout.split()
            window = out[0] if out else None
            time.sleep(0.1)
        if not window:
            fail("no window")
        subprocess.run(["xdotool", "windowmove", "--sync", window, "0", "0"], env=env)
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(w), str(h)], env=env)
        time.sleep(args.warmup)
        playing = measure(player.pid, args.seconds)
        subprocess.run(["xdotool", "key", "--window", window, "space"], env=env, check=True)
        time.sleep(1.0)
        paused = measure(player.pid, args.seconds)
        with open(f"/proc/{player.pid}/maps") as f:
            gl = "software OpenGL loaded" if "swrast" in f.read() else "no OpenGL"
        print(f"{args.size} {os.path.basename(args.song)}: playing {100 * playing:.1f} % "
              f"of a core, paused {100 * paused:.1f} % ({gl})", flush=True)
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env)
        player.wait(timeout=20)
    finally:
        stop_all(player, xvfb)


if __name__ == "__main__":
    main()
