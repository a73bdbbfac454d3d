#!/usr/bin/env python3
"""The check of each batched source on its own (scripts/unity-check --alone), on a small planted
tree compiled by the machine's compiler: a file that compiles only after its batch-mate is named,
and a file that passed is checked again exactly when something it read changed."""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
_loader = importlib.machinery.SourceFileLoader("unity_check", str(HERE.parent / "scripts" / "unity-check"))
_spec = importlib.util.spec_from_loader("unity_check", _loader)
unity = importlib.util.module_from_spec(_spec)
_loader.exec_module(unity)
COMPILER = shutil.which("c++") or shutil.which("g++")

# b.cpp names Name without including core/name.hpp: a.cpp, before it in the batch, includes it.
TREE = {
    "src/core/name.hpp": "#pragma once\nstruct Name { int size; };\n",
    "src/core/a.hpp": "#pragma once\nint a();\n",
    "src/core/a.cpp": '#include "core/a.hpp"\n#include "core/name.hpp"\nint a() { return Name{1}.size; }\n',
    "src/core/b.hpp": "#pragma once\nint b();\n",
    "src/core/b.cpp": '#include "core/b.hpp"\nint b() { return Name{2}.size; }\n',
}
FIXED_B = '#include "core/b.hpp"\n#include "core/name.hpp"\nint b() { return Name{2}.size; }\n'


@unittest.skipUnless(COMPILER, "no C++ compiler")
class AloneCheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.top = pathlib.Path(self.dir.name)
        self.cache = self.top / "cache"
        self.root = self.plant(self.top / "checkout", TREE)

    def tearDown(self):
        self.dir.cleanup()

    def plant(self, root, files):
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        batch = root / "build" / "Unity" / "unity_0_cxx.cxx"
        batch.parent.mkdir(parents=True, exist_ok=True)
        batch.write_text("".join(f'#include "{root}/src/core/{n}.cpp"\n' for n in ("a", "b")))
        return root

    def run_check(self, root):
        db = root / "build" / "tidy-db"
        (db / "generated").mkdir(parents=True, exist_ok=True)
        entries = [{"directory": str(db), "file": str(root / f"src/core/{n}.cpp"),
                    "command": f"{COMPILER} -I{root}/src -std=c++20 -o {n}.o -c {root}/src/core/{n}.cpp"}
                   for n in ("a", "b")]
        held = {e["file"]: str(root / "build" / "Unity" / "unity_0_cxx.cxx") for e in entries}
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = unity.run_alone(root, db, entries, held, 2, self.cache)
        return status, out.getvalue()

    def test_a_file_that_compiles_only_in_its_batch_is_named_while_the_batch_compiles(self):
        batch = self.root / "build" / "Unity" / "unity_0_cxx.cxx"
        batched = subprocess.run([COMPILER, f"-I{self.root}/src", "-std=c++20", "-fsyntax-only",
                                  str(batch)], capture_output=True, text=True)
        self.assertEqual(batched.returncode, 0, batched.stderr)
        status, out = self.run_check(self.root)
        self.assertEqual(status, 1, out)
        named = out.split("compile only inside their batch", 1)[1]
        self.assertIn("src/core/b.cpp", named)
        self.assertNotIn("src/core/a.cpp", named)

    def test_a_file_that_passed_is_checked_again_when_anything_it_read_changes(self):
        (self.root / "src/core/b.cpp").write_text(FIXED_B)
        status, out = self.run_check(self.root)
        self.assertEqual(status, 0, out)
        self.assertIn("0 of them unchanged", out)
        cases = [
            # (what changes, files written, status, how many are taken as passed before)
            ("nothing", {}, 0, 2),
            ("a header only b.cpp reads", {"src/core/b.hpp": "#pragma once\nint b(;\n"}, 1, 1),
            ("that header mended", {"src/core/b.hpp": TREE["src/core/b.hpp"]}, 0, 2),
            ("b.cpp itself", {"src/core/b.cpp": TREE["src/core/b.cpp"]}, 1, 1),
            ("b.cpp mended", {"src/core/b.cpp": FIXED_B}, 0, 2),
            ("a header added that an include could find", {"src/core/c.hpp": "#pragma once\n"}, 0, 0),
        ]
        for what, files, want_status, want_reused in cases:
            with self.subTest(what):
                self.plant(self.root, files)
                status, out = self.run_check(self.root)
                self.assertEqual(status, want_status, out)
                self.assertIn(f"{want_reused} of them unchanged", out)

    def test_a_fresh_checkout_at_another_path_finds_what_passed(self):
        (self.root / "src/core/b.cpp").write_text(FIXED_B)
        self.assertEqual(self.run_check(self.root)[0], 0)
        other = self.plant(self.top / "elsewhere" / "clone", {**TREE, "src/core/b.cpp": FIXED_B})
        status, out = self.run_check(other)
        self.assertEqual(status, 0, out)
        self.assertIn("2 of them unchanged", out)


class RecordBoundTest(unittest.TestCase):
    def test_records_unused_for_a_month_and_the_least_recently_used_past_the_bound_go(self):
        with tempfile.TemporaryDirectory() as name:
            cache = pathlib.Path(name)
            now = time.time()
            for age, record in [(40 * 86400, "stale"), (300, "oldest"), (200, "older"), (100, "newer"),
                                (0, "newest")]:
                (cache / f"{record}.json").write_text("x" * 100)
                os.utime(cache / f"{record}.json", (now - age, now - age))
            unity.forget_old_records(cache, most_bytes=250)
            self.assertEqual(sorted(p.stem for p in cache.iterdir()), ["newer", "newest"])


if __name__ == "__main__":
    unittest.main()
