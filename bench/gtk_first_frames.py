#!/usr/bin/env python3
"""The desktop window from start to home, as a player sees it: a screenshot of
the whole screen every 250 ms on a private Xvfb (black root), from the start
of the launcher until home has been on screen for 2 seconds, taken
by bench_frame_grab (frame_grab.c) over one X connection. Each frame is
reduced to its mean brightness (0 dark .. 1 white) and its share of near-white
pixels, inside the main window once it is mapped, else inside the splash.
Goal: no frame is a white page (more than half of the window's pixels near
white), in any of the runs. Run on demand, not in CI:

    cmake --build build/test --target tolva-launcher bench_frame_grab
    bench/gtk_first_frames.py [build folder] [runs] [--keep FOLDER] [--after MS]

--keep writes every frame as PPM into FOLDER (run-N/frame-MMMM.ppm) to look
at; --after sets how long the series goes on once home shows. Every service address points at a closed loopback port (see
gtk_startup.py), so nothing leaves the machine. Exit status 1 when a white
frame was seen."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gtk_startup  # noqa: E402  (its environment and loopback set-up)

interval_ms = 250
after_ms = 2000  # frames after home first shows
limit_ms = 60000
white_share = 0.5  # a frame with more near-white pixels than this is a white page


def start_xvfb():
    # -br: a black root, so that nothing but the launcher's own windows is light.
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
         "-noreset", "-br"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return server, ":" + server.stdout.readline().decode().strip()


def one_run(launcher, grab, display, keep, after_ms):
    """[(ms, window, mean, near-white share)] of one start."""
    home = tempfile.mkdtemp(prefix="tolva-frames-")
    try:
        env = gtk_startup.environment(display, home)
        grabber = subprocess.Popen(
            [grab, str(interval_ms), str(after_ms), str(limit_ms), "Tolva Launcher", "Tolva"]
            + ([keep] if keep else []), env=env, stdout=subprocess.PIPE)
        child = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        out, _ = grabber.communicate()
        os.killpg(child.pid, 9)
        child.wait()
        frames = []
        for line in out.decode().splitlines():
            ms, which, mean, share = line.split()
            frames.append((int(ms), which, float(mean), float(share)))
        return frames
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
    after = after_ms
    if "--after" in args:
        after = int(args[args.index("--after") + 1])
        del args[args.index("--after"):args.index("--after") + 2]
    build = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "build", "test")
    runs = int(args[1]) if len(args) > 1 else 3
    launcher = os.path.join(build, "tolva-launcher")
    grab = os.path.join(build, "bench", "bench_frame_grab")
    server, display = start_xvfb()
    white_frames = 0
    try:
        for run in range(1, runs + 1):
            folder = None
            if keep:
                folder = os.path.join(keep, f"run-{run}")
                os.makedirs(folder, exist_ok=True)
            frames = one_run(launcher, grab, display, folder, after)
            whites = [f for f in frames if f[1] != "none" and f[3] > white_share]
            white_frames += len(whites)
            main = [f for f in frames if f[1] == "main"]
            home = [f for f in main if f[2] > 0.06 and f[3] <= white_share]
            print(f"run {run}: {len(frames)} frames, {len(main)} of the main window, "
                  f"white: {len(whites)}; main window from {main[0][0] / 1000:.2f} s, home from "
                  + (f"{home[0][0] / 1000:.2f} s" if home else "never")
                  if main else f"run {run}: {len(frames)} frames; the main window never showed")
            for t, which, mean, share in frames:
                print(f"  {t / 1000:6.2f} s  {which:6}  mean {mean:.3f}  near-white {share:.3f}"
                      + ("  WHITE" if which != "none" and share > white_share else ""))
    finally:
        server.terminate()
        server.wait()
    print(f"white frames in {runs} runs: {white_frames} (goal: 0)")
    sys.exit(1 if white_frames else 0)


if __name__ == "__main__":
    main()
