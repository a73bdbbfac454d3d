#!/usr/bin/env python3
"""The layer check's scan for a function a lower module declares and a higher
module defines, over small source trees of two modules (auth below microsoft)."""
import importlib.machinery
import importlib.util
import os
import pathlib
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent.parent
LOADER = importlib.machinery.SourceFileLoader("include_graph", str(HERE / "scripts" / "include-graph"))
SPEC = importlib.util.spec_from_loader("include_graph", LOADER)
GRAPH = importlib.util.module_from_spec(SPEC)
LOADER.exec_module(GRAPH)

HEADER = """#pragma once

namespace tolva::auth {

class Session {
public:
  int refresh(int player);
};

int refresh(int player);

[[nodiscard]] int renew(int player);

} // namespace tolva::auth
"""

# A lower module's source may declare what it calls, and the linker binds it
# all the same.
SOURCE = """namespace tolva::auth {

int rotate(int player);

int session_rotate(int player) { return rotate(player); }

} // namespace tolva::auth
"""

# (what microsoft/refresh.cpp holds, the problem the scan reports or None)
CASES = [
    ("namespace tolva::auth {\n\nint refresh(int player) {\n  return player;\n}\n\n"
     "} // namespace tolva::auth\n", "auth::refresh, which auth declares (src/auth/session.hpp:10)"),
    ("namespace tolva {\n\nint auth::refresh(int player) { return player; }\n\n"
     "} // namespace tolva\n", "auth::refresh, which auth declares (src/auth/session.hpp:10)"),
    ("int tolva::auth::refresh(int player)\n{\n  return player;\n}\n",
     "auth::refresh, which auth declares (src/auth/session.hpp:10)"),
    ("namespace tolva::auth {\n\nint\nrefresh(int player) {\n  return player;\n}\n\n"
     "} // namespace tolva::auth\n", "auth::refresh, which auth declares (src/auth/session.hpp:10)"),
    # A member of a lower module's class links upward just as a free function does.
    ("namespace tolva::auth {\n\nint Session::refresh(int player) { return player; }\n\n"
     "} // namespace tolva::auth\n",
     "auth::Session::refresh, which auth declares (src/auth/session.hpp:7)"),
    # An attribute before the declaration.
    ("namespace tolva::auth {\n\nint renew(int player) { return player; }\n\n"
     "} // namespace tolva::auth\n", "auth::renew, which auth declares (src/auth/session.hpp:12)"),
    # A declaration in the lower module's source.
    ("namespace tolva::auth {\n\nint rotate(int player) { return player; }\n\n"
     "} // namespace tolva::auth\n", "auth::rotate, which auth declares (src/auth/session.cpp:3)"),
    # The module's own function of the same name.
    ("namespace tolva::microsoft {\n\nint refresh(int player) { return player; }\n\n"
     "} // namespace tolva::microsoft\n", None),
    # Internal linkage: nothing below can link to it.
    ("namespace tolva::auth {\nnamespace {\n\nint refresh(int player) { return player; }\n\n"
     "} // namespace\n} // namespace tolva::auth\n", None),
    ("namespace tolva::auth {\n\nstatic int refresh(int player) { return player; }\n\n"
     "} // namespace tolva::auth\n", None),
    # A call, a variable and a body that merely mention the name.
    ("namespace tolva::microsoft {\n\nconst int first = auth::refresh(1);\n\n"
     "int again(int player) {\n  return auth::refresh(player);\n}\n\n"
     "const char *text = \"{\";\n\n} // namespace tolva::microsoft\n", None),
    # A declaration is no definition.
    ("namespace tolva::auth {\n\nint refresh(int player);\n\n} // namespace tolva::auth\n", None),
]


class LinkEdgeScanTest(unittest.TestCase):
    def test_reports_only_a_lower_declaration_defined_above(self):
        for source, reported in CASES:
            with self.subTest(source=source), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "auth"))
                os.makedirs(os.path.join(root, "microsoft"))
                pathlib.Path(root, "auth", "session.hpp").write_text(HEADER)
                pathlib.Path(root, "auth", "session.cpp").write_text(SOURCE)
                pathlib.Path(root, "microsoft", "refresh.cpp").write_text(source)
                problems = GRAPH.link_edges(root)
                if reported:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn("src/microsoft/refresh.cpp:", problems[0])
                    self.assertIn("microsoft defines " + reported, problems[0])
                else:
                    self.assertEqual(problems, [])

    def test_a_lower_module_defining_a_higher_declaration_is_not_reported(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "auth"))
            os.makedirs(os.path.join(root, "microsoft"))
            pathlib.Path(root, "microsoft", "chain.hpp").write_text(
                "namespace tolva::microsoft {\n\nint chain();\n\n} // namespace tolva::microsoft\n")
            pathlib.Path(root, "auth", "chain.cpp").write_text(
                "namespace tolva::microsoft {\n\nint chain() { return 1; }\n\n"
                "} // namespace tolva::microsoft\n")
            self.assertEqual(GRAPH.link_edges(root), [])


if __name__ == "__main__":
    unittest.main()
