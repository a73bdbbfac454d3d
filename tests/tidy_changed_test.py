#!/usr/bin/env python3
"""The lint stage's choice of files and its bounds (scripts/tidy-changed), on small planted clones
and a stand-in for clang-tidy."""
import contextlib
import importlib.machinery
import io
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
_loader = importlib.machinery.SourceFileLoader("tidy_changed", str(HERE.parent / "scripts" / "tidy-changed"))
_spec = importlib.util.spec_from_loader("tidy_changed", _loader)
tidy = importlib.util.module_from_spec(_spec)
_loader.exec_module(tidy)


def git(root, *args):
    return subprocess.run(["git", *args], cwd=root, check=True, capture_output=True, text=True,
                          env={**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t",
                               "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t"}).stdout.strip()


def commit(root, name, text):
    path = root / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    git(root, "add", name)
    git(root, "commit", "-q", "-m", "change " + name)
    return git(root, "rev-parse", "HEAD")


class ChoiceOfFilesTest(unittest.TestCase):
    """What CI's clone lints: it holds no earlier main (origin/main is HEAD)."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        top = pathlib.Path(self.dir.name)
        self.origin = top / "origin"
        self.origin.mkdir()
        git(self.origin, "init", "-q", "-b", "main")
        commit(self.origin, "src/core/first.cpp", "int first;\n")
        self.linted = commit(self.origin, ".ci/lint-base", "# the last commit linted clean\n")
        self.saved = (tidy.ROOT, tidy.LINT_BASE_RECORD, os.environ.pop("TOLVA_TIDY_BASE", None))

    def tearDown(self):
        tidy.ROOT, tidy.LINT_BASE_RECORD, base = self.saved
        if base is not None:
            os.environ["TOLVA_TIDY_BASE"] = base
        self.dir.cleanup()

    def clone(self):
        clone = pathlib.Path(self.dir.name) / "clone"
        git(self.origin.parent, "clone", "-q", str(self.origin), str(clone))
        tidy.ROOT = clone
        tidy.LINT_BASE_RECORD = clone / ".ci" / "lint-base"
        return clone

    def record(self, base):
        (self.origin / ".ci" / "lint-base").write_text(f"# the last commit linted clean\n{base}\n")
        git(self.origin, "commit", "-q", "-am", "record the linted commit")

    def test_a_push_of_three_commits_lints_the_file_of_each(self):
        self.record(self.linted)
        for name in ("src/a/one.cpp", "src/b/two.hpp", "tests/three_test.cpp"):
            commit(self.origin, name, "int x;\n")
        self.clone()
        base, source = tidy.base_commit(None)
        self.assertEqual(base, self.linted)
        self.assertIn(".ci/lint-base", source)
        self.assertEqual(tidy.changed_files(base), ["src/a/one.cpp", "src/b/two.hpp", "tests/three_test.cpp"])

    def test_a_record_this_clone_cannot_reach_lints_every_file(self):
        for record in ("0123456789abcdef0123456789abcdef01234567", ""):
            with self.subTest(record=record or "(empty)"):
                self.record(record)
                commit(self.origin, "src/a/one.cpp", f"int x{len(record)};\n")
                clone = self.clone()
                base, _ = tidy.base_commit(None)
                self.assertIsNone(base)
                self.assertEqual(tidy.changed_files(base), ["src/a/one.cpp", "src/core/first.cpp"])
                shutil.rmtree(clone)

    def test_a_branch_ahead_of_main_lints_what_it_changed(self):
        self.record(self.linted)
        commit(self.origin, "src/a/landed.cpp", "int x;\n")
        clone = self.clone()
        git(clone, "checkout", "-q", "-b", "work")
        commit(clone, "src/a/mine.cpp", "int y;\n")
        base, source = tidy.base_commit(None)
        self.assertIn("origin/main", source)
        self.assertEqual(tidy.changed_files(base), ["src/a/mine.cpp"])


# A stand-in for clang-tidy: spins on the processor while the optional-access check is on (or
# always, given SPIN_ALWAYS), sleeps given SLEEP, prints its personality given PERSONALITY, and
# otherwise passes.
STAND_IN = f"""#!{sys.executable}
import os, sys, time
if os.environ.get("PERSONALITY"):
    sys.stdout.write(open("/proc/self/personality").read())
    sys.exit(0)
if os.environ.get("SLEEP"):
    time.sleep(60)
if os.environ.get("SPIN_ALWAYS") or not any(a.startswith("--checks=-") for a in sys.argv):
    while True:
        pass
"""


class BoundsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tool = pathlib.Path(self.dir.name) / "clang-tidy"
        self.tool.write_text(STAND_IN)
        self.tool.chmod(0o755)
        self.bounds = tidy.Bounds(cpu=1, retry_cpu=1, wall=30)
        self.saved = {k: os.environ.get(k) for k in ("SPIN_ALWAYS", "SLEEP", "PERSONALITY")}

    def tearDown(self):
        for key, value in self.saved.items():
            os.environ.pop(key, None)
            if value is not None:
                os.environ[key] = value
        self.dir.cleanup()

    def test_the_slow_check_running_out_of_processor_time_is_retried_without_it(self):
        run = tidy.check_unit([str(self.tool)], "unit.cpp", self.bounds)
        self.assertTrue(run.without_slow)
        self.assertIsNone(run.stopped)
        self.assertEqual(run.result.returncode, 0)

    def test_a_second_try_that_runs_out_fails_naming_the_file(self):
        os.environ["SPIN_ALWAYS"] = "1"
        run = tidy.check_unit([str(self.tool)], str(tidy.ROOT / "src" / "long.cpp"), self.bounds)
        self.assertEqual((run.without_slow, run.stopped), (True, "cpu"))
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = tidy.report([run], [run.unit], self.bounds, lambda u: u)
        self.assertEqual(status, 1)
        self.assertRegex(printed.getvalue(), r"src/long\.cpp: even without .* processor time")

    def test_wall_time_only_stops_a_run_that_hangs(self):
        os.environ["SLEEP"] = "1"
        result, stopped, _ = tidy.bounded_run([str(self.tool)], 1, 2)
        self.assertEqual((result, stopped), (None, "wall"))

    def test_each_run_has_address_randomisation_off(self):
        # Where the system refuses it the runs go on without; here it must be off.
        if not tidy.fixed_layout():
            self.skipTest("this system refuses to turn address randomisation off")
        os.environ["PERSONALITY"] = "1"
        result, stopped, _ = tidy.bounded_run([str(self.tool)], 10, 30)
        self.assertIsNone(stopped)
        no_randomisation = 0x0040000
        self.assertTrue(int(result.stdout, 16) & no_randomisation, result.stdout)

    def test_each_try_reports_its_own_processor_time(self):
        # The first try spins until its 1 s bound stops it; the retry passes at once.
        # The kernel's accounting of the stopped try can read somewhat under its
        # bound on a busy machine (0.88 s was seen), so the two are told apart
        # by half the bound.
        run = tidy.check_unit([str(self.tool)], "unit.cpp", self.bounds)
        first, second = run.processor_seconds
        self.assertGreater(first, 0.5)
        self.assertLess(second, 0.5)

    def test_the_report_names_the_slow_files_slowest_first(self):
        ok = subprocess.CompletedProcess([], 0, "", "")
        runs = [tidy.Run(str(tidy.ROOT / "src" / name), ok, without, None, seconds)
                for name, without, seconds in (("quick.cpp", False, [9.5]),
                                               ("slow.cpp", False, [31.2]),
                                               ("slowest.cpp", True, [61.0, 12.5]))]
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            tidy.report(runs, [r.unit for r in runs], self.bounds, lambda u: u)
        lines = [line for line in printed.getvalue().splitlines()
                 if line.startswith("tidy-changed: checked ")]
        self.assertEqual(lines, ["tidy-changed: checked src/slowest.cpp in 61.0 + 12.5 s of processor time",
                                 "tidy-changed: checked src/slow.cpp in 31.2 s of processor time"])

    def test_the_wall_backstop_grows_with_the_time_factor(self):
        saved = {k: os.environ.get(k) for k in ("TOLVA_TEST_TIME_SCALE", "TOLVA_TIDY_LIMIT")}
        try:
            os.environ["TOLVA_TEST_TIME_SCALE"] = "3"
            os.environ["TOLVA_TIDY_LIMIT"] = "100"
            self.assertEqual(tidy.Bounds.from_environment().wall, 300)
        finally:
            for key, value in saved.items():
                os.environ.pop(key, None)
                if value is not None:
                    os.environ[key] = value


if __name__ == "__main__":
    unittest.main()
