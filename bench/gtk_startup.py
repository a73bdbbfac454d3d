#!/usr/bin/env python3
"""Desktop start-up against a bare WebKitGTK window, in one run on a private
Xvfb: the time from exec to the first script message of the main page, and
the total memory (PSS of the process and its WebKit processes) 10 s after the
start. Goals: at most 1.2 times and 1.25 times the bare window's. The bare
window runs twice: with a small page of its own, and with the same built
front end (dist/), whose ratio measures what the shell itself adds. Run on
demand, not in CI (the test build, which reads TOLVA_TEST_CONFIG):

    cmake --build build/test --target bench_bare_webkit tolva-launcher
    bench/gtk_startup.py [build folder] [runs]

Every service address points at a closed loopback port, so nothing leaves the
machine."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "test")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
launcher = os.path.join(build, "tolva-launcher")
bare = os.path.join(build, "bench", "bench_bare_webkit")
settle_s = 10


def start_xvfb():
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return server, ":" + server.stdout.readline().decode().strip()


def loopback_config(home):
    # Port 9 on loopback is closed: every request fails at once, locally.
    with open(os.path.join(here, "..", "app", "build-settings.json")) as f:
        settings = json.load(f)
    config = {k: "http://127.0.0.1:9/" + k for k in settings if k.endswith("_base")}
    config["mirror_bases"] = ["http://127.0.0.1:9/mirror"]
    config["updater_endpoint"] = "http://127.0.0.1:9/latest.json"
    config["analytics_config"] = dict(settings["analytics_config"], host="http://127.0.0.1:9")
    config["crash_report_config"] = {"dsn": "", "organization": "tolva", "project": "tolva-launcher"}
    config["reveal_delay_ms"] = 6000
    path = os.path.join(home, "config.json")
    with open(path, "w") as f:
        json.dump(config, f)
    return path


def environment(display, home):
    env = dict(os.environ)
    for folder in ("run", "data", "config", "cache", "root"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    env.update({
        "DISPLAY": display,
        "NO_AT_BRIDGE": "1",
        "HOME": home,
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "TOLVA_ROOT": os.path.join(home, "root"),
        "TOLVA_SHELL": "gtk",
        "TOLVA_TEST_CONFIG": loopback_config(home),
        "TOLVA_STARTUP_MARK": os.path.join(home, "mark"),
        "MESA_SHADER_CACHE_DISABLE": "true",
    })
    env.pop("TOLVA_DIST_DIR", None)
    return env


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pid):
    total = 0
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(command, display):
    home = tempfile.mkdtemp(prefix="tolva-bench-")
    try:
        env = environment(display, home)
        mark = env["TOLVA_STARTUP_MARK"]
        began = time.monotonic_ns()
        child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        # The mark is a file the program writes once; polled every 5 ms,
        # bounded at 60 s.
        first = None
        while first is None and time.monotonic_ns() - began < 60e9:
            if os.path.exists(mark):
                with open(mark) as f:
                    text = f.read().strip()
                if text:
                    first = int(text.splitlines()[0])
                    break
            time.sleep(0.005)
        remaining = settle_s - (time.monotonic_ns() - began) / 1e9
        if remaining > 0:
            time.sleep(remaining)
        memory = pss_kib(child.pid)
        os.killpg(child.pid, 9)
        child.wait()
        return ((first - began) / 1e6 if first else float("nan")), memory
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    server, display = start_xvfb()
    try:
        dist = os.path.join(here, "..", "dist")
        commands = {"bare": [bare], "bare+ui": [bare, dist], "tolva": [launcher]}
        results = {name: [] for name in commands}
        for _ in range(runs):
            for name, command in commands.items():
                results[name].append(one_run(command, display))
        summary = {}
        for name, rows in results.items():
            summary[name] = (statistics.median(r[0] for r in rows),
                             statistics.median(r[1] for r in rows))
            print(f"{name:7} first message {summary[name][0]:8.1f} ms   PSS at {settle_s} s "
                  f"{summary[name][1] / 1024:7.1f} MiB   (runs: "
                  + ", ".join(f"{t:.0f} ms/{m / 1024:.0f} MiB" for t, m in rows) + ")")
        for reference in ("bare", "bare+ui"):
            print(f"against {reference:7}: start-up "
                  f"{summary['tolva'][0] / summary[reference][0]:.2f} (goal <= 1.2), memory "
                  f"{summary['tolva'][1] / summary[reference][1]:.2f} (goal <= 1.25)")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
