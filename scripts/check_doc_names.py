#!/usr/bin/env python3
"""Keeps the names a page shows in backticks true to the tree.

A backticked file name (it has a "/", or ends in one of FILE_ENDINGS) must exist, relative to the
repository or to the page, or as a file name anywhere under the source folders; "x.h/.cpp" names
both files, and a name with "*" must match at least one. A backticked name that looks like one of
our functions or macros (it has "_" or "::", or is written with "()") must appear as a word in
some source under those folders. Quoted texts and names with spaces are not names. A page skips
a name that is deliberately not ours with a comment "<!-- names: ignore NAME ... -->".

usage: check_doc_names.py [--root ROOT] PAGE...
Exit status 0 when every name is found, 1 otherwise; each fault is one line on standard output.
"""

import argparse
import fnmatch
import os
import re
import sys

FOLDERS = ("netconf", "src", "libdict", "scripts", "tests", "bench", "fuzz", "docs")
FILE_ENDINGS = (".cpp", ".h", ".py", ".md", ".txt", ".sh", ".yang", ".cmake")
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".py", ".sh", ".cmake", ".txt", ".yang", ".in")
CODE = re.compile(r"(`+)(.+?)\1")
IGNORE = re.compile(r"<!--\s*names:\s*ignore\s+(.*?)-->", re.S)
WORD = re.compile(r"[A-Za-z_]\w*")
IDENT = re.compile(r"~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*")


class Tree:
    """File names and source words under the source folders, read once."""

    def __init__(self, root):
        self.root = root
        self.paths, self.names, self.words = set(), set(), set()
        for top in FOLDERS:
            for folder, dirs, files in os.walk(os.path.join(root, top)):
                dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
                rel = os.path.relpath(folder, root)
                self.paths.add(rel + "/")
                for f in files:
                    self.paths.add(f"{rel}/{f}")
                    self.names.add(f)
                    if f.endswith(SOURCE_ENDINGS):
                        with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as src:
                            self.words.update(WORD.findall(src.read()))

    def has_file(self, name, page_dir):
        name = name.rstrip("/") if name.endswith("/") and name != "/" else name
        if name.startswith("/") or ".." in name.split("/"):
            return False
        if "*" in name:
            if "/" in name:
                return any(fnmatch.fnmatch(p.rstrip("/"), name) for p in self.paths)
            return any(fnmatch.fnmatch(n, name) for n in self.names)
        for base in (self.root, os.path.join(self.root, page_dir)):
            if os.path.exists(os.path.join(base, name)):
                return True
        return "/" not in name and name in self.names


def files_named(text):
    """The file names a backticked text stands for, or [] when it is none."""
    if text.endswith(".h/.cpp"):
        base = text[: -len(".h/.cpp")]
        return [base + ".h", base + ".cpp"]
    if "/" in text or text.endswith(FILE_ENDINGS):
        return [text]
    return []


def code_name(text, after):
    """The function or macro name a backticked text shows, or None."""
    call = re.fullmatch(r"(.+?)\s*\(.*\)", text)
    name = call.group(1) if call else text
    name = re.sub(r"<[^<>]*>$", "", name)  # dlq_firstRec<T> is the template dlq_firstRec
    if not IDENT.fullmatch(name):
        return None
    if call or after.startswith("()") or "_" in name or "::" in name:
        return name
    return None


def check_page(page, tree, out):
    rel = os.path.relpath(os.path.abspath(page), tree.root)
    page_dir = os.path.dirname(rel)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    ignored = set()
    for m in IGNORE.finditer(text):
        ignored.update(m.group(1).split())
    fenced = False
    for num, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for m in CODE.finditer(line):
            code = m.group(2).strip()
            if not code or code in ignored or code.startswith('"') or " " in code:
                continue
            names = files_named(code)
            if names:
                for name in names:
                    if not tree.has_file(name, page_dir):
                        out.append(f"{rel}:{num}: file {name} is not in the tree")
                continue
            name = code_name(code, line[m.end() :])
            if name is None or name in ignored:
                continue
            missing = [w for w in name.lstrip("~").replace("::~", "::").split("::") if w not in tree.words]
            if missing:
                out.append(f"{rel}:{num}: name {name} is in no source")


def main(argv):
    p = argparse.ArgumentParser(description="Checks the file and function names a page shows.")
    p.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    p.add_argument("pages", nargs="+")
    args = p.parse_args(argv[1:])
    tree = Tree(os.path.abspath(args.root))
    out = []
    for page in args.pages:
        if not os.path.isfile(page):
            out.append(f"{page}: no such page")
            continue
        check_page(page, tree, out)
    for line in sorted(set(out), key=fault_order):
        print(line)
    return 1 if out else 0


def fault_order(line):
    page, num, rest = line.split(":", 2) if line.count(":") >= 2 else (line, "0", "")
    return (page, int(num) if num.isdigit() else 0, rest)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
