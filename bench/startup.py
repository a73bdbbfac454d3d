#!/usr/bin/env python3
"""Headless start-up: time from exec to the bridge line and a first answered
list_instances with 200 instances in the database, and the resident memory
then. Goals: under 150 ms and under 30 MiB. Run on demand, not in CI:

    bench/startup.py [path/to/tolva-launcher] [runs]

The reference is the exec of /bin/true on the same machine in the same run."""
import http.client
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "test", "tolva-launcher")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def env_for(home):
    env = dict(os.environ)
    env.update({
        "TOLVA_SHELL": "headless",
        "TOLVA_ROOT": os.path.join(home, "root"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "TOLVA_DIST_DIR": os.path.join(home, "dist"),
    })
    env.pop("TOLVA_TEST_CONFIG", None)
    env.pop("TOLVA_BRIDGE_PORT", None)
    return env


def start(env):
    began = time.perf_counter()
    child = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = child.stdout.readline().decode().strip()
    url = line.removeprefix("tolva bridge ")
    port = int(url.split(":")[2].split("/")[0])
    token = url.split("token=")[1]
    return child, began, port, token


def call(port, token, name):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("POST", "/ipc/" + name, body="{}",
                       headers={"X-Tolva-Token": token, "Content-Type": "application/json"})
    body = json.loads(connection.getresponse().read())
    connection.close()
    return body


def memory_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    with tempfile.TemporaryDirectory(prefix="tolva-bench-") as home:
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        env = env_for(home)
        # A first start creates and migrates the database.
        child, _, port, token = start(env)
        call(port, token, "app_version")
        child.kill()
        child.wait()
        db = sqlite3.connect(os.path.join(home, "root", "launcher.db"))
        now = int(time.time())
        db.executemany(
            "INSERT INTO instances (name, version_id, loader, dir, created_at) VALUES (?, ?, 'vanilla', ?, ?)",
            [(f"Instance {i}", "1.20.1", os.path.join(home, "root", "instances", f"i{i}"), now)
             for i in range(200)])
        db.commit()
        db.close()

        times, peaks, resident = [], [], []
        reply = None
        for _ in range(runs):
            child, began, port, token = start(env)
            reply = call(port, token, "list_instances")
            times.append((time.perf_counter() - began) * 1000)
            peaks.append(memory_kib(child.pid, "VmHWM") / 1024)
            resident.append(memory_kib(child.pid, "VmRSS") / 1024)
            child.kill()
            child.wait()

        reference = []
        for _ in range(runs):
            began = time.perf_counter()
            subprocess.run(["/bin/true"])
            reference.append((time.perf_counter() - began) * 1000)

        median = statistics.median(times)
        print(f"list_instances reply: {json.dumps(reply)[:120]}")
        print(f"exec to first list_instances answer: median {median:.1f} ms, "
              f"max {max(times):.1f} ms over {runs} runs (goal < 150 ms)")
        print(f"resident memory then: median {statistics.median(resident):.1f} MiB, "
              f"peak {max(peaks):.1f} MiB (goal < 30 MiB)")
        print(f"reference exec of /bin/true: median {statistics.median(reference):.2f} ms; "
              f"ratio {median / statistics.median(reference):.1f}")


main()
