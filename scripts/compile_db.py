"""Compile commands of the build, for the scripts that check files one at a time.

The build compiles most sources in batches (cmake/build-speed.cmake), so a batched build's
compile_commands.json names the batch files, not the sources inside them. The per-file tools
(scripts/tidy-changed, scripts/unity-check --alone) read a second folder beside the build,
configured with batches and precompiled headers off (configure only, nothing is compiled), in
which every source has a compile command of its own.
"""

import json
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BATCHED_TARGETS = ("launcher_lib", "launcher_tests", "tolva-shell-gtk")


def per_file_database(build, root=None):
    """Configures `build`/tidy-db (again, when it exists: CMake then redoes only what changed)
    and returns its path and its entries."""
    root = pathlib.Path(root or ROOT)
    out = pathlib.Path(build) / "tidy-db"
    configure = ["cmake", "-S", str(root), "-B", str(out), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTOLVA_TEST_SEAMS=ON",
                 "-DTOLVA_UNITY_BUILD=OFF", "-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON",
                 "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DTOLVA_CCACHE=OFF"]
    done = subprocess.run(configure, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        raise SystemExit("configuring " + str(out) + " failed")
    return out, json.loads((out / "compile_commands.json").read_text())


def entry_path(entry):
    return str(pathlib.Path(entry["directory"], entry["file"]).resolve())


BATCH_INCLUDE = re.compile(r'^#include "([^"]+)"$', re.M)


def batch_files(entries, target):
    """The batch files of `target` in a batched build's entries, in their order."""
    marker = f"/{target}.dir/Unity/unity_"
    found = [e for e in entries if marker in e["file"]]

    def number(entry):
        return int(re.search(r"unity_(\d+)_", entry["file"]).group(1))
    return sorted(found, key=number)


def batched_sources(build):
    """Every source that a batched build in `build` compiles inside a batch, mapped to the
    batch that holds it (a source compiled on its own is not in a batch, and is left out)."""
    entries = json.loads((pathlib.Path(build) / "compile_commands.json").read_text())
    held = {}
    for target in BATCHED_TARGETS:
        for batch in batch_files(entries, target):
            text = pathlib.Path(entry_path(batch)).read_text()
            for source in BATCH_INCLUDE.findall(text):
                held[str(pathlib.Path(source).resolve())] = entry_path(batch)
    return held
