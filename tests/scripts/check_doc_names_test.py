#!/usr/bin/env python3
"""The page name check on small trees: which backticked names it finds and which it reports."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_doc_names.py")

TREE = {
    "netconf/src/core/README.md": "# core\n",
    "netconf/src/core/thing.h": "#pragma once\n#define CORE_CHECK(x) (x)\nint thing_make(int);\n",
    "netconf/src/core/thing.cpp": '#include "thing.h"\nint thing_make(int n) { return n; }\n',
    "netconf/src/core/node.cpp": "namespace tesk { class Node { public: int size() const; }; }\n",
    "scripts/tool.py": "def run_all():\n    pass\n",
    "docs/other.md": "# a page that mentions missing_in_docs_only\n",
    "README.md": "# top\n",
}

# (what, page text, expected faults as "line: fault")
CASES = [
    ("files by repository path, by name anywhere and beside the page pass",
     "See `netconf/src/core/thing.h`, `thing.cpp`, `netconf/src/core/`, `other.md` and `README.md`.\n", []),
    ("a header and source pair names both files", "`thing.h/.cpp` and `gone.h/.cpp`\n",
     ["1: file gone.h is not in the tree", "1: file gone.cpp is not in the tree"]),
    ("a missing path or file name is reported with its line", "top\n\n`netconf/src/gui/` and `main.cpp`\n",
     ["3: file netconf/src/gui/ is not in the tree", "3: file main.cpp is not in the tree"]),
    ("a pattern must match some file", "`netconf/src/*/thing.h`, `*.cpp` and `*.yang`\n",
     ["1: file *.yang is not in the tree"]),
    ("functions, macros and members found in sources pass",
     "`thing_make`, `CORE_CHECK`, `run_all()`, `tesk::Node`, `Node::size`, `size()`\n", []),
    ("names of ours missing from every source fail",
     "`thing_free` then\n`tesk::Graph` and `build()` and `missing_in_docs_only`\n",
     ["1: name thing_free is in no source", "2: name tesk::Graph is in no source", "2: name build is in no source",
      "2: name missing_in_docs_only is in no source"]),
    ("a name followed by parentheses outside the backticks is a function", "call `frob`() now\n",
     ["1: name frob is in no source"]),
    ("plain words, quoted texts, phrases and options are not names",
     'a `Token`, `"no_such_text"`, `no such_name here`, `-DTESK_OPT=ON`, `0700`\n', []),
    ("an ignore comment skips names that are not ours",
     "<!-- names: ignore LIBXML_TEST_VERSION other_lib_fn -->\n`LIBXML_TEST_VERSION`, `other_lib_fn()`, `our_fn`\n",
     ["2: name our_fn is in no source"]),
    ("names inside fenced code are not read", "```\n`absent_fn`\n```\n`absent_too`\n",
     ["4: name absent_too is in no source"]),
    ("a path out of the tree is not in it", "`../outside.md` and `/etc/passwd`\n",
     ["1: file ../outside.md is not in the tree", "1: file /etc/passwd is not in the tree"]),
]


class DocNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp()
        for name, text in TREE.items():
            os.makedirs(os.path.join(cls.root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(cls.root, name), "w", encoding="utf-8") as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.root], check=False)

    def run_on(self, text, page="docs/page.md"):
        path = os.path.join(self.root, page)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        try:
            r = subprocess.run([sys.executable, SCRIPT, "--root", self.root, path], capture_output=True, text=True,
                               check=False)
        finally:
            os.remove(path)
        return r.returncode, r.stdout.splitlines()

    def test_cases(self):
        for what, text, expected in CASES:
            with self.subTest(what):
                rc, lines = self.run_on(text)
                self.assertEqual(sorted(lines), sorted(f"docs/page.md:{e}" for e in expected))
                self.assertEqual(rc, 1 if expected else 0)

    def test_faults_come_in_page_and_line_order(self):
        rc, lines = self.run_on("`gone_a`\n" + "\n" * 9 + "`gone_b`\n")
        self.assertEqual((rc, lines), (1, ["docs/page.md:1: name gone_a is in no source",
                                           "docs/page.md:11: name gone_b is in no source"]))

    def test_a_missing_page_fails(self):
        r = subprocess.run([sys.executable, SCRIPT, "--root", self.root, os.path.join(self.root, "nope.md")],
                           capture_output=True, text=True, check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("nope.md: no such page", r.stdout)


if __name__ == "__main__":
    unittest.main()
