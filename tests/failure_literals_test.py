#!/usr/bin/env python3
"""The build's check of literal failure texts (scripts/failure-literals), on small planted trees."""
import importlib.machinery
import importlib.util
import json
import pathlib
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
_loader = importlib.machinery.SourceFileLoader("failure_literals",
                                               str(HERE.parent / "scripts" / "failure-literals"))
_spec = importlib.util.spec_from_loader("failure_literals", _loader)
checker = importlib.util.module_from_spec(_spec)
_loader.exec_module(checker)

CATALOGUE = {"failures": [{"id": "world_not_found", "text": "world {world} does not exist",
                           "params": ["world"]}]}


class FailureLiteralsTest(unittest.TestCase):
    def run_check(self, files, listed):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            for name, text in files.items():
                path = root / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            (root / "allow.json").write_text(json.dumps({"internal": listed}))
            (root / "failures.json").write_text(json.dumps(CATALOGUE))
            return checker.check(root / "src", root / "allow.json", root / "failures.json")

    def test_cases(self):
        internal = {"file": "src/worlds/scan.cpp", "text": "the scan lost its row",
                    "reason": "a broken invariant"}
        cases = [
            # (what, files, allow-list, expected problems as (substring, ...))
            ("a planted fail() fails",
             {"worlds/scan.cpp": 'void f() { fail("the folder {} is gone", p); }'}, [],
             ['src/worlds/scan.cpp:1: a literal failure text "the folder {} is gone"']),
            ("throw Error, a formatted Error, std::runtime_error and a thrown type fail",
             {"worlds/scan.cpp": 'void f() {\n  throw Error("one");\n'
                                 '  throw tolva::Error(fmt::format("two {}", x));\n'
                                 '  throw std::runtime_error(std::string("three"));\n'
                                 '  throw ScanFailed("four");\n}'}, [],
             ['scan.cpp:2: a literal failure text "one"', 'scan.cpp:3: a literal failure text "two {}"',
              'scan.cpp:4: a literal failure text "three"', 'scan.cpp:5: a literal failure text "four"']),
            ("a literal over several lines and joined literals are one text",
             {"worlds/scan.cpp": 'void f() {\n  fail(\n      "first half "\n      "second half {}", x);\n}'},
             [], ['scan.cpp:2: a literal failure text "first half second half {}"']),
            ("an allow-listed text passes",
             {"worlds/scan.cpp": 'void f() { fail("the scan lost its row {}", id); }'}, [internal], []),
            ("a listed text in another file does not cover this one",
             {"worlds/other.cpp": 'void f() { fail("the scan lost its row"); }',
              "worlds/scan.cpp": 'void f() { fail("the scan lost its row"); }'}, [internal],
             ['src/worlds/other.cpp:1: a literal failure text']),
            ("a stale entry fails",
             {"worlds/scan.cpp": "void f() { throw failures::world_not_found(name); }"}, [internal],
             ['src/worlds/scan.cpp: the internal text "the scan lost its row" is no longer thrown']),
            ("an entry without a reason fails",
             {"worlds/scan.cpp": 'void f() { fail("the scan lost its row"); }'},
             [dict(internal, reason=" ")], ['gives no reason']),
            ("a catalogued text thrown as a literal names its builder",
             {"worlds/scan.cpp": 'void f() { fail("world {} does not exist", name); }'}, [],
             ["throw failures::world_not_found(...)"]),
            ("the toolkit, the shells and main.cpp speak for themselves",
             {"core/files.cpp": 'void f() { fail("short read"); }',
              "shell/shell.cpp": 'void f() { throw Error("no window"); }',
              "host/gtk/window.cpp": 'void f() { throw Error("no display"); }',
              "host/shell_headless.cpp": 'void f() { throw Error("no port"); }',
              "main.cpp": 'int main() { throw Error("no start"); }'}, [], []),
            ("comments, typed outcomes, catalogue builders and pass-through texts are not literals",
             {"worlds/scan.cpp": '// fail("in a comment")\n/* throw Error("in a block") */\n'
                                 'void f() {\n  throw HttpStatus(404, url, "not found");\n'
                                 '  throw OsError(ec, "reading");\n  throw TransientError("reset");\n'
                                 '  fail("{}: {}", a, b);\n  throw Error(text);\n'
                                 '  log("fail(\\"quoted\\")");\n}'}, [], []),
        ]
        for what, files, listed, expected in cases:
            with self.subTest(what):
                problems = self.run_check(files, listed)
                self.assertEqual(len(problems), len(expected), problems)
                for problem, want in zip(sorted(problems), sorted(expected)):
                    self.assertIn(want, problem)

    def test_every_spelling_of_a_literal_failure_text_fails_named_by_file_and_line(self):
        # (the call as a feature module might write it, the text the check must name)
        spellings = [
            ('fail("the folder {} is gone", p);', "the folder {} is gone"),
            ('tolva::fail("the folder is gone");', "the folder is gone"),
            ('::tolva::fail("the folder is gone");', "the folder is gone"),
            ('fail(R"(the folder "{}" is gone)", p);', 'the folder "{}" is gone'),
            ('fail(u8R"x(the folder ")" is gone)x");', 'the folder ")" is gone'),
            ('throw Error("the folder is gone");', "the folder is gone"),
            ('throw tolva::Error(fmt::format("the folder {} is gone", p));', "the folder {} is gone"),
            ('throw Error{"the folder " "is gone"};', "the folder is gone"),
            ('throw std::runtime_error("the folder is gone");', "the folder is gone"),
            ('throw std::logic_error(std::string("the folder is gone"));', "the folder is gone"),
            ('throw ScanFailed("the folder is gone");', "the folder is gone"),
            ('throw ::tolva::worlds::ScanFailed("the folder is gone");', "the folder is gone"),
            ('throw std::system_error(code, "the folder is gone");', "the folder is gone"),
            ('throw std::system_error(errno, std::generic_category(), "the folder is gone");',
             "the folder is gone"),
            ('throw std::filesystem::filesystem_error("the folder is gone", p, code);',
             "the folder is gone"),
            ('auto e = std::make_exception_ptr(std::invalid_argument("the folder is gone"));',
             "the folder is gone"),
        ]
        for call, text in spellings:
            with self.subTest(call):
                problems = self.run_check({"worlds/scan.cpp": "void f() {\n  " + call + "\n}"}, [])
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f'src/worlds/scan.cpp:2: a literal failure text "{text}"', problems[0])

    def test_raw_strings_and_character_literals_do_not_hide_or_fake_a_failure(self):
        source = ('void f() {\n'
                  '  auto a = R"(a "quoted" text // not a comment)";\n'
                  '  auto b = R"(fail("inside a raw string"))";\n'
                  "  auto c = \')\' + 1\'000;\n"
                  '  fail("after them");\n'
                  '  check(c == \'(\', fail("inside a call"));\n}')
        problems = self.run_check({"worlds/scan.cpp": source}, [])
        self.assertEqual(len(problems), 2, problems)
        self.assertIn('src/worlds/scan.cpp:5: a literal failure text "after them"', problems[0])
        self.assertIn('src/worlds/scan.cpp:6: a literal failure text "inside a call"', problems[1])

    def test_the_command_line_fails_and_writes_no_stamp_on_a_planted_text(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            (root / "src" / "worlds").mkdir(parents=True)
            source = root / "src" / "worlds" / "scan.cpp"
            (root / "allow.json").write_text(json.dumps({"internal": []}))
            stamp = root / "stamp"
            argv = ["--check", str(root / "src"), str(root / "allow.json"), "--stamp", str(stamp)]
            source.write_text('void f() { fail("planted"); }')
            self.assertEqual(checker.main(argv), 1)
            self.assertFalse(stamp.exists())
            source.write_text("void f() {}")
            self.assertEqual(checker.main(argv), 0)
            self.assertTrue(stamp.exists())


if __name__ == "__main__":
    unittest.main()
