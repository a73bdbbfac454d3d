#!/usr/bin/env python3
"""The tests' build (scripts/test) compiles the launcher as a player's build (scripts/run) does,
but for the files that read the test seams or name the build: ccache then gives the player's
build every other object, and a fresh clone does not compile the launcher twice.

    tests/build_sharing_test.py [SOURCE_DIR]
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
# The launcher's targets: what scripts/run builds.
LAUNCHER_TARGETS = ("launcher_lib", "tolva-shell-gtk", "tolva-launcher", "tolva_logging")
# The tests' configuration and the player's, as scripts/test and scripts/run (with scripts/test's
# TOLVA_WERROR=ON) pass them.
TESTS_BUILD = ["-DCMAKE_BUILD_TYPE=Release", "-DTOLVA_TEST_SEAMS=ON", "-DTOLVA_WERROR=ON",
               "-DTOLVA_TEST_TIME_SCALE=1"]
PLAYERS_BUILD = ["-DCMAKE_BUILD_TYPE=Release", "-DTOLVA_BUILD_TESTS=OFF", "-DTOLVA_WERROR=ON"]
# What may differ between the two: the test seams, and the build a library names.
DIFFERING = re.compile(r"TOLVA_TEST_SEAMS|TOLVA_SHELL_GTK_BUILD")


def configure(*builds):
    """Configures each (folder, options) pair, side by side."""
    runs = [subprocess.Popen(["cmake", "-S", str(SOURCE), "-B", str(folder), "-G", "Ninja", *options],
                             stdout=subprocess.DEVNULL) for folder, options in builds]
    for run in runs:
        if run.wait() != 0:
            raise RuntimeError(f"cmake failed: {run.args}")


def compilations(folder):
    """Each launcher object's compile command and, for a batch, the files it includes, keyed by
    the object's path in the build folder."""
    seen = {}
    for entry in json.loads((folder / "compile_commands.json").read_text()):
        output = entry.get("output") or re.search(r"-o (\S+)", entry["command"]).group(1)
        if not any(output.startswith(f"CMakeFiles/{t}.dir/") for t in LAUNCHER_TARGETS):
            continue
        command = entry["command"].replace(str(folder), "BUILD")
        source = pathlib.Path(entry["file"])
        batch = source.read_text() if "/Unity/" in entry["file"] else None
        seen[output] = (command, batch)
    return seen


class BuildSharingTest(unittest.TestCase):
    def test_only_the_files_that_read_the_seams_compile_differently(self):
        with tempfile.TemporaryDirectory() as top:
            tests_build, players_build = pathlib.Path(top) / "tests", pathlib.Path(top) / "player"
            configure((tests_build, TESTS_BUILD), (players_build, PLAYERS_BUILD))
            tests, players = compilations(tests_build), compilations(players_build)
        self.assertTrue(players)
        self.assertEqual(sorted(players), sorted(tests), "the two builds batch the launcher's files differently")
        differing = sorted(pathlib.Path(out).name for out in players if players[out] != tests[out])
        allowed = sorted(f"{path.name}.o" for path in (SOURCE / "src").rglob("*.cpp")
                         if DIFFERING.search(path.read_text()))
        self.assertTrue(set(differing) <= set(allowed),
                        f"compiled differently without reading the seams: {sorted(set(differing) - set(allowed))}")


if __name__ == "__main__":
    unittest.main()
