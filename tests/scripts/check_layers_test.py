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


CORE = """# core

### Libraries

| Library | Groups | Links to |
| --- | --- | --- |
| `core` | 1-2 | - |

### Upward calls

| From | To | Reason |
| --- | --- | --- |
{rows}
## Files

| File | Layer | Role |
| --- | --- | --- |
| `base.h/.cpp` | 1 | the bottom |
| `top.h/.cpp` | 2 | the top |
"""

APP = """# app

{libs}
## Files

| File | Layer | Role |
| --- | --- | --- |
| `app.h/.cpp` | 1 | the user |
"""

APP_LIBS = "### Libraries\n\n| Library | Groups | Links to |\n| --- | --- | --- |\n| `app` | 1 | `core` |\n"

SOUND = {
    "core/base.h": "int base_fn();\n",
    "core/base.cpp": '#include "base.h"\nint base_fn() { return 1; }\n',
    "core/top.h": "int top_fn();\n",
    "core/top.cpp": '#include "top.h"\nint top_fn() { return 2; }\n',
    "app/app.h": "int app_fn();\n",
    "app/app.cpp": '#include "app.h"\n#include "top.h"\n#include "base.h"\n'
                   "int app_fn() { return top_fn() + base_fn(); }\n",
}

# base.cpp names top_fn itself, so no include shows the dependency
UP_CALL = '#include "base.h"\nint top_fn();\nint base_fn() { return top_fn(); }\n'
ROW = "| `base.cpp` | `top.h` | the bottom asks the top |\n"

# (what, changed files, upward rows of core, Libraries table of app, extra arguments, expected lines)
CASES = [
    ("a downward call across two libraries passes", {}, "", APP_LIBS, [], []),
    ("a call upward with no include fails", {"core/base.cpp": UP_CALL}, "", APP_LIBS, [],
     ["core/base.cpp: layer 1 calls top_fn() of core/top.cpp, layer 2"]),
    ("without the archives only includes are read", {"core/base.cpp": UP_CALL}, "", APP_LIBS, ["--no-archives"], []),
    ("a listed row covers a call into the source of the header it names", {"core/base.cpp": UP_CALL}, ROW,
     APP_LIBS, [], []),
    ("a call into a library above fails",
     {"core/base.cpp": '#include "base.h"\nint app_fn();\nint base_fn() { return app_fn(); }\n',
      "app/app.cpp": '#include "app.h"\nint app_fn() { return 3; }\n'}, "", APP_LIBS, [],
     ["core/base.cpp: core layer 1 calls app_fn() of app/app.cpp, app layer 1"]),
    ("libraries no table orders fail", {}, "", "", [],
     ["libraries app and core are in no order (no Libraries table links one to the other, or both link each "
      "other): app/app.cpp uses core/top.h"]),
    ("a header declaring what a source of another group defines fails",
     {"core/base.h": "int base_fn();\nint top_fn();\nstruct Box {\n    int get() const;\n};\n",
      "core/top.h": "int unrelated();\n",
      "core/top.cpp": '#include "base.h"\nint top_fn() { return 2; }\nint Box::get() const { return 4; }\n'},
     "", APP_LIBS, [], ["core/base.h: layer 1 declares 2 defined in core/top.cpp, layer 2: Box, top_fn"]),
    ("an overload in another namespace does not excuse the header",
     {"core/base.h": "int base_fn();\nint top_fn();\n",
      "core/top.h": "namespace walk {\nint top_fn(int);\n}\n",
      "core/top.cpp": '#include "base.h"\n#include "top.h"\nint top_fn() { return 2; }\n'
                      "int walk::top_fn(int n) { return n; }\n"},
     "", APP_LIBS, [], ["core/base.h: layer 1 declares 1 defined in core/top.cpp, layer 2: top_fn"]),
    ("a member of the same name, a call in an inline body or a macro is no declaration",
     {"core/base.h": "int base_fn();\nstruct S {\n    int top_fn();\n};\n"
                     "inline int twice() { return S().top_fn() * 2; }\n#define TOP top_fn()\n",
      "core/top.h": "int unrelated();\n", "core/top.cpp": "int top_fn() { return 2; }\n",
      "app/app.cpp": '#include "app.h"\nint top_fn();\nint app_fn() { return top_fn(); }\n'},
     "", APP_LIBS, [], []),
    ("a name in a header's comment is no declaration",
     {"core/base.h": "int base_fn();\n// top_fn( is defined above\n"}, "", APP_LIBS, [], []),
    ("a declaration that a header of the source's own group repeats passes",
     {"core/base.h": "int base_fn();\nint top_fn();\n"}, "", APP_LIBS, [], []),
    ("a header and its source in two groups fail", {}, "", APP_LIBS, ["--readme", "core/README.md",
     "| `base.h/.cpp` | 1 | the bottom |", "| `base.h` | 1 | the bottom |\n| `base.cpp` | 2 | the bottom |"],
     ["core/base.h: layer 1 but its base.cpp is in layer 2"]),
    ("a circle across two groups fails even through a listed row",
     {"core/base.cpp": UP_CALL,
      "core/top.cpp": '#include "top.h"\n#include "base.h"\nint top_fn() { return base_fn(); }\n'},
     ROW, APP_LIBS, [], ["call circle of 2 files over groups core 1, core 2: core/base.cpp core/top.cpp"]),
    ("a row without a reason fails", {"core/base.cpp": UP_CALL}, "| `base.cpp` | `top.h` |  |\n", APP_LIBS, [],
     ["core/README.md:13: the row base.cpp -> top.h gives no reason"]),
    ("a dash is no reason", {"core/base.cpp": UP_CALL}, "| `base.cpp` | `top.h` | - |\n", APP_LIBS, [],
     ["core/README.md:13: the row base.cpp -> top.h gives no reason"]),
    ("more rows than the ceiling fail", {"core/base.cpp": UP_CALL}, ROW, APP_LIBS, ["--ceiling", "core=0"],
     ["core/README.md: 1 upward rows, above the ceiling of 0"]),
    ("rows up to the ceiling pass", {"core/base.cpp": UP_CALL}, ROW, APP_LIBS, ["--ceiling", "core=1"], []),
    ("a row nothing uses fails", {}, ROW, APP_LIBS, [],
     ["core/README.md: listed upward call base.cpp -> top.h is not there any more"]),
    ("an archive holding a source of another library fails", {}, "", APP_LIBS, ["--readme", "core/README.md",
     "| `core` | 1-2 | - |", "| `core` | 1 | - |\n| `core_up` | 2 | `core` |"],
     ["libcore.a: holds core/top.cpp, which the map puts in library core_up"]),
]


class CallCheck(unittest.TestCase):
    """Trees of two libraries compiled and archived for real, so the check reads real symbols."""

    @classmethod
    def setUpClass(cls):
        cls.objects = tempfile.mkdtemp()
        cls.compiled = {}
        cls.jobs = []

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.objects], check=False)

    def write(self, files, rows, app_libs, readme_edit):
        """A tree and the compiles it still needs, started; its archives are made by finish()."""
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root], check=False))
        texts = dict(SOUND)
        texts.update(files)
        texts["core/README.md"] = CORE.replace("{rows}", rows)
        texts["app/README.md"] = APP.replace("{libs}", app_libs)
        if readme_edit:
            name, old, new = readme_edit
            self.assertIn(old, texts[name])
            texts[name] = texts[name].replace(old, new)
        for name, text in texts.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        headers = tuple(sorted((n, t) for n, t in texts.items() if n.endswith(".h")))
        archives = []
        for lib in ("core", "app"):
            objects = []
            for name in sorted(n for n in texts if n.startswith(lib + "/") and n.endswith(".cpp")):
                # cases share most sources: each distinct one is compiled once, all cases at once
                key = (name, texts[name], headers)
                if key not in self.compiled:
                    obj = os.path.join(self.objects, f"{len(self.compiled)}", os.path.basename(name) + ".o")
                    os.makedirs(os.path.dirname(obj))
                    cmd = ["c++", "-std=c++20", "-c", "-I", os.path.join(root, "core"), "-I",
                           os.path.join(root, "app"), os.path.join(root, name), "-o", obj]
                    self.jobs.append(subprocess.Popen(cmd))
                    self.compiled[key] = obj
                objects.append(self.compiled[key])
            archives.append((os.path.join(root, f"lib{lib}.a"), objects))
        return root, archives

    def finish(self, archives):
        while self.jobs:
            self.assertEqual(self.jobs.pop().wait(), 0)
        for archive, objects in archives:
            if not os.path.exists(archive):
                subprocess.run(["ar", "qc", archive, *objects], check=True)
        return [a for a, _ in archives]

    def check(self, root, archives, extra):
        return subprocess.Popen([sys.executable, SCRIPT, root, *archives, *extra], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def test_cases(self):
        trees = []
        for what, files, rows, app_libs, extra, expected in CASES:
            extra, edit = list(extra), None
            if "--readme" in extra:
                i = extra.index("--readme")
                edit, extra = extra[i + 1 : i + 4], extra[:i] + extra[i + 4 :]
            trees.append((what, *self.write(files, rows, app_libs, edit), extra, expected))
        runs = []
        for what, root, archives, extra, expected in trees:
            archives = self.finish(archives)
            if "--no-archives" in extra:
                extra.remove("--no-archives")
            else:
                extra = ["--archives", *archives, *extra]
            runs.append((what, self.check(root, [], extra), expected))
        for what, run, expected in runs:
            with self.subTest(what):
                out, _ = run.communicate()
                lines = out.splitlines()
                for line in expected:
                    self.assertIn(line, lines)
                self.assertEqual(run.returncode, 1 if expected else 0, out)
                if not expected:
                    self.assertEqual(lines, [])
                self.assertEqual(lines, sorted(lines))

    def test_counts_are_explained(self):
        root, archives = self.write({}, "", APP_LIBS, None)
        out, err = self.check(root, ["--archives", *self.finish(archives)], ["--explain"]).communicate()
        self.assertEqual(out, "")
        self.assertIn("objects: 3", err)
        self.assertIn("call edges: 2", err)


if __name__ == "__main__":
    unittest.main()
