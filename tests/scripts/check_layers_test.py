#!/usr/bin/env python3
"""The layer check on small trees: what it lets through and what it refuses."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

MAP = """# lib

| File | Layer | Role |
| --- | --- | --- |
| `README.md` | - | this map |
| `base.h/.cpp` | 1 | the bottom |
| `mid.h/.cpp` | 2 | the middle |
| `top.h` | 3 | the top |
"""


class LayerCheck(unittest.TestCase):
    def tree(self, files, readme=MAP):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root], check=False))
        folder = os.path.join(root, "lib")
        os.makedirs(folder)
        with open(os.path.join(folder, "README.md"), "w", encoding="utf-8") as f:
            f.write(readme)
        for name, text in files.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    def run_check(self, root):
        r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, check=False)
        return r.returncode, r.stdout

    def sound(self, **over):
        files = {
            "base.h": "#pragma once\n",
            "base.cpp": '#include "base.h"\n#include <vector>\n',
            "mid.h": '#pragma once\n#include "base.h"\n',
            "mid.cpp": '#include "mid.h"\n#include "other/elsewhere.h"\n',
            "top.h": '#pragma once\n#include "mid.h"\n#include "base.h"\n',
        }
        files.update(over)
        return files

    def test_includes_downwards_and_sideways_pass(self):
        rc, out = self.run_check(self.tree(self.sound(**{"mid.cpp": '#include "mid.h"\n#include "base.h"\n'})))
        self.assertEqual((rc, out), (0, ""))

    def test_an_upward_include_fails_with_its_place(self):
        rc, out = self.run_check(self.tree(self.sound(**{"base.cpp": '#include "base.h"\n  # include "top.h"\n'})))
        self.assertEqual(rc, 1)
        self.assertEqual(out.strip(), "lib/base.cpp:2: layer 1 includes top.h of layer 3")

    def test_a_listed_exception_passes_and_a_stale_one_fails(self):
        readme = MAP + "\n## Upward includes\n\n| From | To | Why |\n| --- | --- | --- |\n"
        row = "| `base.cpp` | `mid.h` | the registry asks the loader |\n"
        files = self.sound(**{"base.cpp": '#include "mid.h"\n'})
        self.assertEqual(self.run_check(self.tree(files, readme + row)), (0, ""))
        rc, out = self.run_check(self.tree(self.sound(), readme + row))
        self.assertEqual(rc, 1)
        self.assertIn("listed upward include base.cpp -> mid.h is not there any more", out)

    def test_the_map_and_the_folder_agree(self):
        files = self.sound(**{"extra.cpp": "int x;\n"})
        del files["top.h"]
        rc, out = self.run_check(self.tree(files))
        self.assertEqual(rc, 1)
        self.assertIn("lib/extra.cpp: no row in the file map", out)
        self.assertIn("the file map names top.h, which is not there", out)

    def test_a_tree_without_a_map_fails(self):
        rc, out = self.run_check(self.tree({"a.cpp": ""}, readme="# nothing here\n"))
        self.assertEqual(rc, 1)
        self.assertIn("no file map found", out)


if __name__ == "__main__":
    unittest.main()
