#!/usr/bin/env python3
"""Headless start-up: time from exec to the bridge line and a first answered
list_instances with 200 instances in the database, and the resident memory
then, against the floor of a process that needs libcurl and SQLite
(bench_start_floor: links both, initialises both, answers one request on
loopback). Goals: under 50 ms at load 10 or less, at most 1.3 times the floor
in the same run, and under 20 MiB. The two are started in interleaved pairs;
each row gives wall time, processor time (user + system of the process and its
threads, from wait4; the launcher is ended right after its reply and the floor
ends itself), minor page faults and the shared objects mapped at the
reply. Run on demand, not in CI:

    bench/startup.py [path/to/tolva-launcher] [runs] [path/to/bench_start_floor]

Build the floor with `ninja -C <build> bench_start_floor`; without it only the
launcher's rows are printed."""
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
floor_exe = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(exe), "bench", "bench_start_floor")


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


def mapped_objects(pid):
    objects = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and ".so" in os.path.basename(fields[5]):
                objects.add(fields[5])
    return len(objects)


def run_ms(pid):
    """The processor time (ms) the process's live threads have run so far
    (schedstat, in ns), read at the reply."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        # A thread that ends between the listing and its read has left its
        # time to the process's total, which reap() reads at the end.
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:
            continue
    return total / 1e6


def reap(child, end):
    """The processor time (ms) and minor faults of a child, ended first when
    `end`; wait4 counts every thread it ran. Popen's own wait must not reap it
    before."""
    if end:
        child.kill()
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    return (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_minflt


def run_launcher(env):
    child, began, port, token = start(env)
    reply = call(port, token, "list_instances")
    wall = (time.perf_counter() - began) * 1000
    row = {"wall": wall, "to_reply": run_ms(child.pid), "rss": memory_kib(child.pid, "VmRSS") / 1024,
           "peak": memory_kib(child.pid, "VmHWM") / 1024, "objects": mapped_objects(child.pid)}
    row["cpu"], row["faults"] = reap(child, True)
    child.stdout.close()
    return row, reply


def run_floor(database):
    began = time.perf_counter()
    child = subprocess.Popen([floor_exe, database], stdout=subprocess.PIPE)
    port = int(child.stdout.readline().decode().split()[1])
    # Read before the request (once it has answered, it ends), off its clock.
    read_began = time.perf_counter()
    row = {"rss": memory_kib(child.pid, "VmRSS") / 1024, "objects": mapped_objects(child.pid)}
    began += time.perf_counter() - read_began
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", "/")
    connection.getresponse().read()
    row["wall"] = (time.perf_counter() - began) * 1000
    connection.close()
    row["cpu"], row["faults"] = reap(child, False)
    child.stdout.close()
    return row


def summary(name, rows):
    median = lambda key: statistics.median(row[key] for row in rows)
    return (f"{name:<9} wall {median('wall'):6.1f} ms (max {max(r['wall'] for r in rows):6.1f})  "
            f"cpu {median('cpu'):6.1f} ms  faults {median('faults'):6.0f}  "
            f"objects {median('objects'):3.0f}  rss {median('rss'):5.1f} MiB")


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

        database = os.path.join(home, "root", "launcher.db")
        with_floor = os.path.exists(floor_exe)
        ours, floor, reply = [], [], None
        loads = [os.getloadavg()[0]]
        for _ in range(runs):
            row, reply = run_launcher(env)
            ours.append(row)
            if with_floor:
                floor.append(run_floor(database))
            loads.append(os.getloadavg()[0])

        print(f"list_instances reply: {json.dumps(reply)[:120]}")
        print(f"load {min(loads):.1f} to {max(loads):.1f}, {runs} interleaved pairs (medians)")
        print(summary("launcher", ours))
        print(f"          cpu to the reply {statistics.median(r['to_reply'] for r in ours):.1f} ms "
              f"(the cpu above runs to its end)")
        print(f"          peak resident {max(r['peak'] for r in ours):.1f} MiB (goal <= 20 MiB), "
              f"wall goal <= 50 ms at load <= 10")
        if with_floor:
            print(summary("floor", floor))
            wall = statistics.median(a["wall"] / b["wall"] for a, b in zip(ours, floor))
            cpu = statistics.median(a["cpu"] / max(b["cpu"], 0.001) for a, b in zip(ours, floor))
            print(f"ratio     wall {wall:.2f}  cpu {cpu:.2f}  (median of the pairs; goal <= 1.3)")
        else:
            print(f"no floor program at {floor_exe}: build bench_start_floor")


main()
