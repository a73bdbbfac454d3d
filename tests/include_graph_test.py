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

} // namespace tolva::auth
"""

# (what microsoft/refresh.cpp holds, whether the scan reports it)
CASES = [
    ("namespace tolva::auth {\n\nint refresh(int player) {\n  return player;\n}\n\n"
     "} // namespace tolva::auth\n", True),
    ("namespace tolva {\n\nint auth::refresh(int player) { return player; }\n\n"
     "} // namespace tolva\n", True),
    ("int tolva::auth::refresh(int player)\n{\n  return player;\n}\n", True),
    ("namespace tolva::auth {\n\nint\nrefresh(int player) {\n  return player;\n}\n\n"
     "} // namespace tolva::auth\n", True),
    # A member of a lower module's class is the class's business.
    ("namespace tolva::auth {\n\nint Session::refresh(int player) { return player; }\n\n"
     "} // namespace tolva::auth\n", False),
    # The module's own function of the same name.
    ("namespace tolva::microsoft {\n\nint refresh(int player) { return player; }\n\n"
     "} // namespace tolva::microsoft\n", False),
    # Internal linkage: nothing below can link to it.
    ("namespace tolva::auth {\nnamespace {\n\nint refresh(int player) { return player; }\n\n"
     "} // namespace\n} // namespace tolva::auth\n", False),
    # A call, a variable and a body that merely mention the name.
    ("namespace tolva::microsoft {\n\nconst int first = auth::refresh(1);\n\n"
     "int again(int player) {\n  return auth::refresh(player);\n}\n\n"
     "const char *text = \"{\";\n\n} // namespace tolva::microsoft\n", False),
    # A declaration is no definition.
    ("namespace tolva::auth {\n\nint refresh(int player);\n\n} // namespace tolva::auth\n", False),
]


class LinkEdgeScanTest(unittest.TestCase):
    def test_reports_only_a_lower_declaration_defined_above(self):
        for source, reported in CASES:
            with self.subTest(source=source), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "auth"))
                os.makedirs(os.path.join(root, "microsoft"))
                pathlib.Path(root, "auth", "session.hpp").write_text(HEADER)
                pathlib.Path(root, "microsoft", "refresh.cpp").write_text(source)
                problems = GRAPH.link_edges(root)
                if reported:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn("src/microsoft/refresh.cpp:", problems[0])
                    self.assertIn("microsoft defines auth::refresh, which auth declares "
                                  "(src/auth/session.hpp:10)", problems[0])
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
