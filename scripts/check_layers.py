#!/usr/bin/env python3
"""Keeps the layers of the file maps true.

Every folder whose README.md holds a file map (a table whose header is "| File | Layer | Role |")
is checked: each source file has a row, each row names a file that exists, and no file includes
a header of a higher layer unless the pair is listed in the README's "Upward includes" table
(rows "| `from` | `to` | reason |").

usage: check_layers.py [ROOT]   (ROOT defaults to the repository)
Exit status 0 when every map holds, 1 otherwise; each fault is one line on standard output.
"""

import os
import re
import sys

SOURCE = (".h", ".cpp")
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*([^|]*?)\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_map(readme):
    """(layers by file name, allowed (from, to) pairs), or None when the README has no map."""
    layers, allowed = {}, set()
    section = None
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if re.match(r"^\|\s*File\s*\|\s*Layer\s*\|", line):
                section = "map"
                continue
            if re.match(r"^#+\s*Upward (includes|calls)", line):
                section = "up"
                continue
            if line.startswith("#"):
                section = None
                continue
            m = ROW.match(line)
            if not m or section is None:
                continue
            if section == "up":
                cells = re.findall(r"`([^`]+)`", line)
                if len(cells) >= 2:
                    allowed.add((cells[0], cells[1]))
                continue
            name, layer = m.group(1), m.group(2)
            if not layer.isdigit():
                continue
            if name.endswith(".h/.cpp"):
                base = name[: -len(".h/.cpp")]
                names = [base + ".h", base + ".cpp"]
            else:
                names = [name]
            for n in names:
                layers[n] = int(layer)
    return (layers, allowed) if layers else None


def check_folder(root, folder, layers, allowed, out):
    path = os.path.join(root, folder)
    present = {f for f in os.listdir(path) if f.endswith(SOURCE)}
    for f in sorted(present - layers.keys()):
        out.append(f"{folder}/{f}: no row in the file map")
    for f in sorted(layers.keys() - present):
        out.append(f"{folder}/README.md: the file map names {f}, which is not there")
    used = set()
    for f in sorted(present & layers.keys()):
        with open(os.path.join(path, f), encoding="utf-8", errors="replace") as src:
            for num, line in enumerate(src, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in layers:
                    continue
                to = m.group(1)
                if layers[to] <= layers[f]:
                    continue
                if (f, to) in allowed:
                    used.add((f, to))
                    continue
                out.append(f"{folder}/{f}:{num}: layer {layers[f]} includes {to} of layer {layers[to]}")
    for f, to in sorted(allowed - used):
        out.append(f"{folder}/README.md: listed upward include {f} -> {to} is not there any more")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.normpath(root)
    out, maps = [], 0
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        if "README.md" not in files:
            continue
        found = read_map(os.path.join(folder, "README.md"))
        if found:
            maps += 1
            check_folder(root, os.path.relpath(folder, root), *found, out)
    for line in out:
        print(line)
    if maps == 0:
        print(f"{root}: no file map found")
        return 1
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
