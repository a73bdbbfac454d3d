#!/usr/bin/env python3
"""Desktop start-up against a bare WebKitGTK window, in one run on a private
Xvfb: the time from exec to the first script message of the main page, and
the total memory (PSS of the process and its WebKit processes) 10 s after the
start. Goals: start-up at most 1.05 times the bare window's on the same
page (the median of per-pair ratios, each pair run back to back), memory at
most 1.25 times. The load average is printed at the start and the end, and
any process of the bench's still alive at the end is listed (exit status
1). The bare window runs twice: with a small page of its own, and with the same built
front end (dist/), whose ratio measures what the shell itself adds. So that
the page shows the same in both, a first run of the launcher (not measured)
records its answers to the page's requests, and the bare window answers from
that record; answered with nothing, the page would show only its error
screen. Run on demand, not in CI, with the Release build of the other benches
(it reads TOLVA_TEST_CONFIG):

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_TEST_SEAMS=ON
    cmake --build build/bench --target bench_bare_webkit tolva-launcher tolva-shell-gtk
    bench/gtk_startup.py [build folder, build/bench by default] [runs]

Every service address points at a closed loopback port, so nothing leaves the
machine.

With --install ASSET_INDEX (the pinned asset index of 1.20.1, for example
shared/data/asset-index-5.json) one more launcher run measures the memory
after an install of a version shaped like 1.20.1 (that index's objects, 41
libraries, a 27 MB client jar; random bytes) served on 127.0.0.1: the page
gets a small script beside
its own (the built front end with one more module, served from a copy by
TOLVA_DIST_DIR) that installs that version through the bridge once the 10 s
measurement is taken; the memory 10 s after the install has answered is
compared with the one before it (goal: within 10 %)."""
import functools
import hashlib
import http.server
import io
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
positional = [a for i, a in enumerate(sys.argv[1:], 1)
              if a != "--install" and sys.argv[i - 1] != "--install"]
build = positional[0] if positional else os.path.join(here, "..", "build", "bench")
runs = int(positional[1]) if len(positional) > 1 else 5
launcher = os.path.join(build, "tolva-launcher")
bare = os.path.join(build, "bench", "bench_bare_webkit")
settle_s = 10


def start_xvfb():
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return server, ":" + server.stdout.readline().decode().strip()


# A session bus of the bench's own that starts nothing on request (no service
# folders: no accessibility bus, no settings daemon), so GTK and WebKitGTK do
# not start a bus of their own through dbus-launch that outlives the bench.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus():
    with tempfile.NamedTemporaryFile("w", prefix="tolva-bench-bus-", suffix=".conf",
                                     delete=False) as f:
        f.write(BUS_CONFIG)
    try:
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + f.name, "--nofork", "--nopidfile",
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        return bus, bus.stdout.readline().decode().strip()
    finally:
        os.unlink(f.name)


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


# Every process the bench starts carries this in its environment, so that
# what outlives the bench can be told from the machine's other processes.
TAG = "TOLVA_BENCH_RUN"
os.environ[TAG] = f"{os.getpid()}-{time.monotonic_ns()}"


def left_behind():
    """[(pid, command)] of the processes still alive that this bench started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"{TAG}={os.environ[TAG]}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found.append((int(entry), f.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return found


def load_average():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def environment(display, home):
    env = dict(os.environ)
    for folder in ("run", "data", "config", "cache", "root"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    env.update({
        "DISPLAY": display,
        "NO_AT_BRIDGE": "1",
        "GSETTINGS_BACKEND": "memory",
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


def cpu_ms(pid):
    """Processor time (user + system, the reaped children's included) of the
    process and its descendants so far, in milliseconds."""
    ticks = 0
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += sum(int(v) for v in fields[11:15])
        except (OSError, ValueError, IndexError):
            pass
    return 1000.0 * ticks / os.sysconf("SC_CLK_TCK")


def end_group(child):
    """Kills the run's process group and waits (polled, bounded at 10 s) until
    the web processes, which the init process reaps, are gone too."""
    os.killpg(child.pid, 9)
    child.wait()
    began = time.monotonic()
    while time.monotonic() - began < 10:
        try:
            os.killpg(child.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.01)


def one_run(command, display, extra_env=None):
    home = tempfile.mkdtemp(prefix="tolva-bench-")
    try:
        env = environment(display, home)
        env.update(extra_env or {})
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
        cpu = cpu_ms(child.pid)
        end_group(child)
        return ((first - began) / 1e6 if first else float("nan")), memory, cpu
    finally:
        shutil.rmtree(home, ignore_errors=True)


install_script = """
const host = window.webkit.messageHandlers.tolva;
setTimeout(() => {
  host.postMessage({ cmd: "install", args: { spec: { game: "1.20.1" }, operationId: "bench" } })
    .catch(() => {});
}, Math.max(0, %d - performance.now()));
"""


def write_served(www, path, content):
    os.makedirs(os.path.dirname(os.path.join(www, path)), exist_ok=True)
    with open(os.path.join(www, path), "wb") as f:
        f.write(content)
    return {"sha1": hashlib.sha1(content).hexdigest(), "size": len(content),
            "url": BASE[0] + "/" + path}


BASE = [""]


def build_www(www, index_path):
    """The version 1.20.1 as its publisher would serve it, below `www`."""
    rng = random.Random(7)
    with open(index_path) as f:
        pinned = json.load(f)
    renamed, objects, total = {}, {}, 0
    for name, entry in pinned["objects"].items():
        if entry["hash"] not in renamed:
            content = rng.randbytes(entry["size"])
            digest = hashlib.sha1(content).hexdigest()
            write_served(www, digest[:2] + "/" + digest, content)
            renamed[entry["hash"]] = digest
            total += entry["size"]
        objects[name] = {"hash": renamed[entry["hash"]], "size": entry["size"]}
    index = write_served(www, "meta/indexes/5.json", json.dumps({"objects": objects}).encode())
    libraries = []
    for i in range(39):
        path = f"libs/lib{i}/1.0/lib{i}.jar"
        lib = write_served(www, path, rng.randbytes(20000 + (i * 7919 * 131) % 2000000))
        libraries.append({"name": f"bench.lib:lib{i}:1.0",
                          "downloads": {"artifact": dict(lib, path=path)}})
    for i in range(2):
        jar = io.BytesIO()
        with zipfile.ZipFile(jar, "w", zipfile.ZIP_STORED) as z:
            z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
            for k in range(4):
                z.writestr(f"linux/x64/org/lwjgl/lib{i}_{k}.so", rng.randbytes(300000))
        native = write_served(www, f"libs/natives{i}-linux.jar", jar.getvalue())
        libraries.append({"name": f"org.lwjgl:lwjgl{i}:3.3.1", "natives": {"linux": "natives-linux"},
                          "downloads": {"classifiers": {"natives-linux": native}}})
    client = write_served(www, "client/client.jar", rng.randbytes(27000000))
    version = {"id": "1.20.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
               "assetIndex": dict(index, id="5", totalSize=total), "assets": "5",
               "downloads": {"client": client}, "libraries": libraries}
    version_file = write_served(www, "meta/v1/1.20.1.json", json.dumps(version).encode())
    manifest = {"latest": {"release": "1.20.1", "snapshot": "1.20.1"},
                "versions": [{"id": "1.20.1", "type": "release", "url": version_file["url"],
                              "releaseTime": "2023-06-12T13:25:51+00:00",
                              "sha1": version_file["sha1"]}]}
    write_served(www, "meta/mc/game/version_manifest_v2.json", json.dumps(manifest).encode())


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def install_run(display, index_path):
    """PSS at 10 s, and 10 s after an install through the page's bridge."""
    home = tempfile.mkdtemp(prefix="tolva-bench-install-")
    www = os.path.join(home, "www")
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=www))
    port = server.server_address[1]
    BASE[0] = f"http://127.0.0.1:{port}"
    build_www(www, index_path)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    served = {"piston_meta_base": BASE[0] + "/meta", "resources_base": BASE[0],
              "assets_host": f"127.0.0.1:{port}", "mirror_bases": []}
    try:
        env = environment(display, home)
        with open(env["TOLVA_TEST_CONFIG"]) as f:
            config = json.load(f)
        config.update(served)
        with open(env["TOLVA_TEST_CONFIG"], "w") as f:
            json.dump(config, f)
        dist = os.path.join(home, "dist")
        shutil.copytree(os.path.join(here, "..", "dist"), dist)
        with open(os.path.join(dist, "bench-install.js"), "w") as f:
            f.write(install_script % ((settle_s + 1) * 1000))
        index = os.path.join(dist, "index.html")
        with open(index) as f:
            page = f.read()
        with open(index, "w") as f:
            f.write(page.replace("</body>", '<script type="module" src="/bench-install.js">'
                                           "</script></body>"))
        trace = os.path.join(home, "replies.jsonl")
        env.update({"TOLVA_DIST_DIR": dist, "TOLVA_TEST_REPLY_TRACE": trace})
        began = time.monotonic()
        child = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        time.sleep(max(0.0, settle_s - (time.monotonic() - began)))
        before = pss_kib(child.pid)
        # The install's answer lands in the reply trace; polled every 100 ms,
        # bounded at 10 minutes.
        answer = None
        while answer is None and time.monotonic() - began < 600:
            time.sleep(0.1)
            if os.path.exists(trace):
                with open(trace) as f:
                    for line in f:
                        entry = json.loads(line)
                        if entry["cmd"] == "install":
                            answer = entry
        took = time.monotonic() - began - settle_s - 1
        time.sleep(settle_s)
        after = pss_kib(child.pid)
        end_group(child)
        return before, after, took, answer
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def record_replies(display, folder):
    """The launcher's first answer to each command its page sends at start."""
    trace = os.path.join(folder, "replies.jsonl")
    one_run([launcher], display, {"TOLVA_TEST_REPLY_TRACE": trace})
    replies = {}
    with open(trace) as f:
        for line in f:
            entry = json.loads(line)
            replies.setdefault(entry.pop("cmd"), entry)
    path = os.path.join(folder, "replies.json")
    with open(path, "w") as f:
        json.dump(replies, f)
    return path


def main():
    install_index = None
    if "--install" in sys.argv:
        install_index = sys.argv[sys.argv.index("--install") + 1]
    print(f"start: {load_average()} ({os.cpu_count()} cores)")
    server, display = start_xvfb()
    bus, os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_bus()
    record = tempfile.mkdtemp(prefix="tolva-bench-replies-")
    # A player's launcher finds GStreamer's plug-in registry from its earlier
    # starts (under the cache folder); with a fresh one in every run's home,
    # each start of ours would scan every plug-in for the splash's clip again
    # (about 450 ms of processor time in a scanner process beside the pages).
    # One registry for all runs, built by the recording run, which is not
    # measured.
    os.environ["GST_REGISTRY"] = os.path.join(record, "gstreamer-registry.bin")
    try:
        dist = os.path.join(here, "..", "dist")
        replies = record_replies(display, record)
        # "bare+ui?" answers nothing: the page shows its error screen, which is
        # what a reference without the record measures.
        commands = {"bare": [bare], "bare+ui?": [bare, dist], "bare+ui": [bare, dist, replies],
                    "tolva": [launcher]}
        results = {name: [] for name in commands}
        for _ in range(runs):
            for name, command in commands.items():
                results[name].append(one_run(command, display))
        summary = {}
        for name, rows in results.items():
            summary[name] = (statistics.median(r[0] for r in rows),
                             statistics.median(r[1] for r in rows),
                             statistics.median(r[2] for r in rows))
            print(f"{name:8} first message {summary[name][0]:8.1f} ms   PSS at {settle_s} s "
                  f"{summary[name][1] / 1024:7.1f} MiB   cpu to {settle_s} s "
                  f"{summary[name][2]:7.0f} ms   (runs: "
                  + ", ".join(f"{t:.0f} ms/{m / 1024:.0f} MiB/{c:.0f} ms cpu" for t, m, c in rows)
                  + ")")
        # Each round runs every command once, so a pair shares the machine's
        # load of its moment: the median of the per-pair ratios.
        for reference in ("bare", "bare+ui?", "bare+ui"):
            pairs = list(zip(results["tolva"], results[reference]))
            start = statistics.median(t / r for (t, _, _), (r, _, _) in pairs)
            memory = statistics.median(t / r for (_, t, _), (_, r, _) in pairs)
            cpu = statistics.median(t / max(r, 1) for (_, _, t), (_, _, r) in pairs)
            print(f"against {reference:8}: start-up {start:.2f} (goal <= 1.05 against bare+ui), "
                  f"memory {memory:.2f} (goal <= 1.25), cpu {cpu:.2f}; per pair: "
                  + ", ".join(f"{t / r:.2f}" for (t, _, _), (r, _, _) in pairs))
        print(f"end: {load_average()}")
        if install_index:
            before, after, took, answer = install_run(display, install_index)
            print(f"install: PSS {before / 1024:.1f} MiB at {settle_s} s, {after / 1024:.1f} MiB "
                  f"{settle_s} s after the install answered (in {took:.1f} s, "
                  f"ok: {answer and answer.get('ok')}): {after / before:.2f} (goal <= 1.10)")
    finally:
        shutil.rmtree(record, ignore_errors=True)
        for daemon in (bus, server):
            daemon.terminate()
            daemon.wait()
    remaining = left_behind()
    for pid, command in remaining:
        print(f"left behind: {pid} {command}")
    if remaining:
        sys.exit(1)
    print("left behind: nothing")


if __name__ == "__main__":
    main()
