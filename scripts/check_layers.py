#!/usr/bin/env python3
"""Keeps the layers of the file maps true, in what files include and in what they call.

Every folder whose README.md holds a file map (a table whose header is "| File | Layer | Role |")
is checked: each source file has a row, each row names a file that exists, and no file includes
a header of a higher rank unless the pair is listed in the README's "Upward calls" table (rows
"| `from` | `to` | reason |", compared by file stem; the older heading "Upward includes" is read
the same way).

A README may split its groups into libraries ("### Libraries", rows "| `name` | 1-8 | `below` |");
without that table the folder is one library named after it. A file's rank is its library's place
in the order the "Links to" columns give, then its group.

Given the static archives of those libraries (--archives), the check also reads their symbols:
a call into a file of higher rank, a header filed in another group than the source that defines
what it declares, and a circle of calls over more than one group are faults.

usage: check_layers.py [ROOT] [--archives LIB.a ...] [--ceiling FOLDER=N ...] [--explain]
Exit status 0 when every map holds, 1 otherwise; each fault is one line on standard output.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

SOURCE = (".h", ".cpp")
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*([^|]*?)\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
MEMBER = re.compile(r"^(.*)\[([^\]]+)\]: (\S+) (\S)")
SCOPE = re.compile(r"\bnamespace\s+([\w:]*)\s*\{|\bextern\s*\{|(\{)|(\})|\b([A-Za-z_]\w*)\s*\(")
DIRECTIVE = re.compile(r"^\s*#(?:[^\n]*\\\n)*[^\n]*", re.M)
CLASS_DEF = re.compile(r"\b(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?[:{]")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"", re.S)

# How many listed upward rows each README may keep; the lists may only shrink.
CEILINGS = {"netconf/src/qmx": 0, "netconf/src/mgr": 0, "netconf/src/qrn": 0}

DEFINED = "TDBR"
# Type descriptions, virtual tables, thunks and guard variables are emitted wherever they are
# needed; they say nothing about which file a caller depends on.
NOT_A_DEFINITION = ("_ZTV", "_ZTI", "_ZTS", "_ZTT", "_ZTh", "_ZTv", "_ZTc", "_ZGV")
FIRST_IN_CIRCLE = 20


class File:
    __slots__ = ("folder", "name", "stem", "group", "lib", "rank")

    def __init__(self, folder, name, group, lib):
        self.folder, self.name, self.group, self.lib = folder, name, group, lib
        self.stem = stem(name)
        self.rank = None

    @property
    def path(self):
        return f"{self.folder}/{self.name}"


class Row:
    __slots__ = ("frm", "to", "reason", "line", "used")

    def __init__(self, frm, to, reason, line):
        self.frm, self.to, self.reason, self.line = frm, to, reason, line
        self.used = False


class Folder:
    def __init__(self, rel):
        self.rel = rel
        self.base = os.path.basename(rel)
        self.layers = {}
        self.rows = []
        self.row_word = "include"
        self.libs = []  # (name, predicate over its groups, the libraries it links to)

    def lib_of(self, group):
        if not self.libs:
            return self.base
        for name, groups, _ in self.libs:
            if groups(group):
                return name
        return None


def stem(name):
    if name.endswith(".h/.cpp"):
        return name[: -len(".h/.cpp")]
    return os.path.splitext(os.path.basename(name))[0]


def group_range(text):
    """A predicate over group numbers for "1-8", "9", "1-N", "3, 5-6"."""
    parts = []
    for part in text.replace(" ", "").split(","):
        m = re.fullmatch(r"(\d+)(?:-(\d+|N|\*))?", part)
        if not m:
            return None
        low = int(m.group(1))
        high = low if m.group(2) is None else (None if not m.group(2).isdigit() else int(m.group(2)))
        parts.append((low, high))
    return lambda g: any(low <= g and (high is None or g <= high) for low, high in parts)


def read_map(readme, rel):
    """(the folder's map or None when the README has none, the README's own faults)."""
    folder = Folder(rel)
    faults = []
    section = None
    with open(readme, encoding="utf-8") as f:
        for num, line in enumerate(f, 1):
            if re.match(r"^\|\s*File\s*\|\s*Layer\s*\|", line):
                section = "map"
                continue
            heading = re.match(r"^#+\s*(.*?)\s*$", line)
            if heading:
                title = heading.group(1).lower()
                section = None
                if title in ("upward includes", "upward calls"):
                    section = "up"
                    folder.row_word = "include" if title == "upward includes" else "call"
                elif title == "libraries":
                    section = "libs"
                continue
            m = ROW.match(line)
            if not m or section is None:
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if section == "up":
                names = [re.findall(r"`([^`]+)`", c) for c in cells[:2]]
                if len(cells) < 2 or not names[0] or not names[1]:
                    continue
                reason = cells[2] if len(cells) > 2 and cells[2] not in ("-", "\u2014") else ""
                row = Row(names[0][0], names[1][0], reason, num)
                folder.rows.append(row)
                if not reason:
                    faults.append(f"{rel}/README.md:{num}: the row {row.frm} -> {row.to} gives no reason")
                continue
            if section == "libs":
                groups = group_range(cells[1]) if len(cells) > 1 else None
                if groups is None:
                    faults.append(f"{rel}/README.md:{num}: library {m.group(1)} has no readable groups")
                    continue
                links = re.findall(r"`([^`]+)`", cells[2]) if len(cells) > 2 else []
                folder.libs.append((m.group(1), groups, links))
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
                folder.layers[n] = int(layer)
    return (folder, faults) if folder.layers else (None, [])


class Order:
    """The libraries' places: a library is above every library it links to, directly or not."""

    def __init__(self, links):
        self.below = {}
        for lib in links:
            seen, todo = set(), list(links.get(lib, ()))
            while todo:
                x = todo.pop()
                if x not in seen:
                    seen.add(x)
                    todo.extend(links.get(x, ()))
            self.below[lib] = seen

    def compare(self, a, b):
        """-1 when a is below b, 1 when above, 0 when the same, None when unordered or both ways."""
        if a == b:
            return 0
        up, down = a in self.below.get(b, set()), b in self.below.get(a, set())
        if up and not down:
            return -1
        if down and not up:
            return 1
        return None


class Check:
    def __init__(self, root, ceilings):
        self.root = root
        self.ceilings = ceilings
        self.out = []
        self.folders = []
        self.files = {}  # path -> File
        self.by_name = collections.defaultdict(list)
        self.lib_folder = {}
        self.unordered = {}
        self.counts = collections.Counter()

    # --- the maps -------------------------------------------------------------------------
    def load_maps(self):
        for folder, dirs, names in os.walk(self.root):
            dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
            if "README.md" not in names:
                continue
            rel = os.path.relpath(folder, self.root)
            found, faults = read_map(os.path.join(folder, "README.md"), rel)
            if found:
                self.folders.append(found)
                self.out.extend(faults)
        links = {}
        for folder in self.folders:
            libs = folder.libs or [(folder.base, None, [])]
            for name, _, below in libs:
                if name in self.lib_folder and self.lib_folder[name] is not folder:
                    self.out.append(f"{folder.rel}/README.md: library {name} is declared in "
                                    f"{self.lib_folder[name].rel} too")
                self.lib_folder[name] = folder
                links.setdefault(name, set()).update(below)
            for name, group in folder.layers.items():
                lib = folder.lib_of(group)
                if lib is None:
                    self.out.append(f"{folder.rel}/README.md: group {group} of {name} is in no library")
                    continue
                f = File(folder.rel, name, group, lib)
                self.files[f.path] = f
                self.by_name[name].append(f)
        self.order = Order(links)
        self.rows = collections.defaultdict(list)
        for folder in self.folders:
            for row in folder.rows:
                self.rows[(folder.rel, stem(row.frm), stem(row.to))].append(row)
        self.counts["maps"] = len(self.folders)
        self.counts["mapped files"] = len(self.files)

    def above(self, frm, to):
        """True when `to` ranks above `frm`; an unordered pair of libraries is a fault once."""
        if frm.lib == to.lib:
            return to.group > frm.group
        c = self.order.compare(to.lib, frm.lib)
        if c is None:
            key = tuple(sorted((frm.lib, to.lib)))
            self.unordered.setdefault(key, (frm.path, to.path))
            return False
        return c > 0

    def where(self, f, other):
        if f.lib == other.lib:
            return f"layer {f.group}"
        return f"{f.lib} layer {f.group}"

    def allowed(self, frm, to):
        rows = self.rows.get((frm.folder, frm.stem, to.stem))
        for row in rows or ():
            row.used = True
        return bool(rows)

    # --- includes -------------------------------------------------------------------------
    def resolve(self, folder, inc):
        if "/" in inc:
            hits = [f for f in self.by_name.get(os.path.basename(inc), ()) if f.path.endswith("/" + inc)]
        else:
            hits = self.by_name.get(inc, ())
            own = [f for f in hits if f.folder == folder]
            hits = own or hits
        return hits[0] if len(hits) == 1 else None

    def check_includes(self):
        for folder in self.folders:
            path = os.path.join(self.root, folder.rel)
            present = {f for f in os.listdir(path) if f.endswith(SOURCE)}
            for f in sorted(present - folder.layers.keys()):
                self.out.append(f"{folder.rel}/{f}: no row in the file map")
            for f in sorted(folder.layers.keys() - present):
                self.out.append(f"{folder.rel}/README.md: the file map names {f}, which is not there")
            for name in sorted(present & folder.layers.keys()):
                frm = self.files.get(f"{folder.rel}/{name}")
                if frm is None:
                    continue
                with open(os.path.join(path, name), encoding="utf-8", errors="replace") as src:
                    for num, line in enumerate(src, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        to = self.resolve(folder.rel, m.group(1))
                        if to is None:
                            continue
                        self.counts["includes"] += 1
                        if not self.above(frm, to) or self.allowed(frm, to):
                            continue
                        self.out.append(f"{frm.path}:{num}: {self.where(frm, to)} includes {m.group(1)} "
                                        f"of {self.where(to, frm)}")
            self.check_pairs(folder)

    def check_pairs(self, folder):
        """A header and the source of the same name sit in one group."""
        for name, group in sorted(folder.layers.items()):
            if not name.endswith(".h"):
                continue
            cpp = self.files.get(f"{folder.rel}/{name[:-2]}.cpp")
            h = self.files.get(f"{folder.rel}/{name}")
            if cpp and h and (cpp.lib, cpp.group) != (h.lib, h.group):
                self.out.append(f"{h.path}: {self.where(h, cpp)} but its {cpp.name} is in {self.where(cpp, h)}")

    # --- symbols --------------------------------------------------------------------------
    def read_archives(self, archives):
        """Definitions and uses per mapped source file, from one nm run over every archive."""
        members = {}
        for a in archives:
            lib = re.sub(r"^lib", "", os.path.basename(a))
            lib = re.sub(r"\.a$", "", lib)
            folder = self.lib_folder.get(lib)
            if folder is None:
                self.out.append(f"{os.path.basename(a)}: no README declares the library {lib}")
                continue
            members[os.path.realpath(a)] = (lib, folder)
            members[a] = (lib, folder)
        if not members:
            return None
        r = subprocess.run(["nm", "-A", "-P", *archives], capture_output=True, text=True, check=False)
        if r.returncode != 0:
            self.out.append(f"nm failed: {r.stderr.strip().splitlines()[0] if r.stderr.strip() else r.returncode}")
            return None
        defs = collections.defaultdict(list)
        uses = collections.defaultdict(set)
        texts = collections.defaultdict(set)  # file -> T symbols, for the header check
        objects = set()
        for line in r.stdout.splitlines():
            m = MEMBER.match(line)
            if not m:
                continue
            archive, member, sym, kind = m.groups()
            owner = members.get(archive) or members.get(os.path.realpath(archive))
            if owner is None or not member.endswith(".cpp.o"):
                continue
            lib, folder = owner
            f = self.files.get(f"{folder.rel}/{member[:-2]}")
            if f is None:
                continue
            if f.lib != lib:
                self.out.append(f"{os.path.basename(archive)}: holds {f.path}, which the map puts in "
                                f"library {f.lib}")
                continue
            objects.add(f.path)
            if kind == "U":
                uses[f.path].add(sym)
            elif kind in DEFINED and not sym.startswith(NOT_A_DEFINITION):
                defs[sym].append(f.path)
                if kind == "T":
                    texts[f.path].add(sym)
        self.counts["objects"] = len(objects)
        unique = {s: p[0] for s, p in defs.items() if len(p) == 1}
        self.counts["symbols defined once"] = len(unique)
        return unique, uses, texts

    def check_calls(self, archives):
        found = self.read_archives(archives)
        if found is None:
            return
        unique, uses, texts = found
        edges = collections.defaultdict(list)
        for frm, syms in uses.items():
            for s in syms:
                to = unique.get(s)
                if to is not None and to != frm:
                    edges[(frm, to)].append(s)
        self.counts["call edges"] = len(edges)
        upward, listed = [], set()
        for (frm, to), syms in edges.items():
            a, b = self.files[frm], self.files[to]
            if self.above(a, b):
                if self.allowed(a, b):
                    listed.add((frm, to))
                else:
                    upward.append((a, b, syms))
        wanted = {s for _, _, syms in upward for s in syms}
        wanted.update(s for ss in texts.values() for s in ss)
        names = demangle(sorted(wanted))
        for a, b, syms in upward:
            for s in syms:
                self.counts["upward calls"] += 1
                self.out.append(f"{a.path}: {self.where(a, b)} calls {names.get(s, s)} of {b.path}, "
                                f"{self.where(b, a)}")
        self.check_headers(texts, names)
        self.counts["call circles"] = self.check_circles(edges, report=True)
        self.counts["call circles left without the listed rows"] = self.check_circles(
            [e for e in edges if e not in listed], report=False)

    def check_headers(self, texts, names):
        """A header declares what a source of its own group defines, not one of another group's."""
        by_folder = collections.defaultdict(list)
        for f in self.files.values():
            if f.name.endswith(".h"):
                by_folder[f.folder].append(f)
        # per folder: a function name or a class name -> the headers that declare it
        declaring = collections.defaultdict(lambda: collections.defaultdict(list))
        classes = collections.defaultdict(set)
        for folder, headers in by_folder.items():
            for h in headers:
                try:
                    with open(os.path.join(self.root, h.path), encoding="utf-8", errors="replace") as src:
                        text = COMMENT.sub(" ", src.read())
                except OSError:
                    continue
                defined = set(CLASS_DEF.findall(text))
                classes[folder].update(defined)
                for name in namespace_scope_calls(DIRECTIVE.sub(" ", text)):
                    declaring[folder][(False, name)].append(h)
                for name in defined:
                    declaring[folder][(True, name)].append(h)
        for path, syms in texts.items():
            cpp = self.files[path]
            apart = collections.defaultdict(set)
            for name in {declared_name(names.get(s, s), classes[cpp.folder]) for s in syms} - {None}:
                headers = declaring[cpp.folder].get(name, ())
                if any((h.lib, h.group) == (cpp.lib, cpp.group) for h in headers):
                    continue
                for h in headers:
                    if h.stem != cpp.stem:
                        apart[h.path].add(name[1].split("::")[-1] if name[0] else name[1])
            for hpath, hits in apart.items():
                h, hits = self.files[hpath], sorted(hits)
                shown = ", ".join(hits[:5]) + (f" and {len(hits) - 5} more" if len(hits) > 5 else "")
                self.out.append(f"{h.path}: {self.where(h, cpp)} declares {len(hits)} defined in "
                                f"{cpp.path}, {self.where(cpp, h)}: {shown}")

    def check_circles(self, edges, report):
        """The circles of calls over more than one group; their number."""
        found = 0
        graph = collections.defaultdict(list)
        for frm, to in edges:
            graph[frm].append(to)
        for comp in strongly_connected(graph):
            if len(comp) < 2:
                continue
            files = sorted(comp)
            places = sorted({(self.files[p].lib, self.files[p].group) for p in files})
            if len(places) < 2:
                continue
            found += 1
            if not report:
                continue
            groups = ", ".join(f"{lib} {g}" for lib, g in places)
            shown = " ".join(files[:FIRST_IN_CIRCLE]) + (" ..." if len(files) > FIRST_IN_CIRCLE else "")
            self.out.append(f"call circle of {len(files)} files over groups {groups}: {shown}")
        return found

    # --- what is left ---------------------------------------------------------------------
    def check_rows(self):
        for folder in self.folders:
            for row in folder.rows:
                if not row.used:
                    self.out.append(f"{folder.rel}/README.md: listed upward {folder.row_word} "
                                    f"{row.frm} -> {row.to} is not there any more")
            ceiling = self.ceilings.get(folder.rel)
            if ceiling is not None and len(folder.rows) > ceiling:
                self.out.append(f"{folder.rel}/README.md: {len(folder.rows)} upward rows, above the ceiling "
                                f"of {ceiling}")
            self.counts["listed rows"] += len(folder.rows)
        for (a, b), (x, y) in sorted(self.unordered.items()):
            self.out.append(f"libraries {a} and {b} are in no order (no Libraries table links one to the "
                            f"other, or both link each other): {x} uses {y}")


def namespace_scope_calls(text):
    """Qualified names written as "name(" outside any function or class body: the functions a header
    declares (calls in inline bodies and members of classes are left out)."""
    names, stack = set(), []
    for m in SCOPE.finditer(text):
        ns, opening, closing, name = m.groups()
        if opening:
            stack.append(None)
        elif closing:
            if stack:
                stack.pop()
        elif name:
            if None not in stack:
                names.add("::".join([n for n in stack if n] + [name]))
        else:
            stack.append(ns or "")  # extern "C" and anonymous namespaces add no qualifier
    return names


def declared_name(text, classes):
    """(is a class, name) that a header would declare for a demangled definition, or None."""
    cut = text.find("(")
    op = text.find("operator")
    if op >= 0 and (cut < 0 or op < cut):
        head = text[:op].rstrip(":")
        return (True, head.split("::")[-1]) if head and head.split("::")[-1] in classes else None
    if cut < 0:
        head = text
    else:
        head = text[:cut]
    depth, plain = 0, []
    for ch in head:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            plain.append(ch)
    head = "".join(plain).split(" ")[-1]
    head = re.sub(r"\[abi:[^\]]*\]", "", head)
    parts = [p for p in head.split("::") if p]
    if not parts or not re.fullmatch(r"~?[A-Za-z_]\w*", parts[-1]):
        return None
    if len(parts) >= 2 and parts[-2] in classes:
        return (True, parts[-2])
    if parts[-1].startswith("~"):
        return None
    return (False, "::".join(parts))


def demangle(symbols):
    """Readable names for symbols, through one c++filt process."""
    if not symbols:
        return {}
    r = subprocess.run(["c++filt"], input="\n".join(symbols) + "\n", capture_output=True, text=True, check=False)
    lines = r.stdout.splitlines()
    if r.returncode != 0 or len(lines) != len(symbols):
        return {}
    return dict(zip(symbols, lines))


def strongly_connected(graph):
    """Tarjan's components, with an explicit stack so long chains need no deep recursion."""
    index, low, on_stack = {}, {}, set()
    stack, comps, counter = [], [], 0
    nodes = set(graph)
    for targets in graph.values():
        nodes.update(targets)
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, i = work[-1]
            if i == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            targets = graph.get(node, ())
            if i < len(targets):
                work[-1] = (node, i + 1)
                nxt = targets[i]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    x = stack.pop()
                    on_stack.discard(x)
                    comp.append(x)
                    if x == node:
                        break
                comps.append(comp)
    return comps


def main(argv):
    p = argparse.ArgumentParser(description="Checks the layers of the file maps.")
    p.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    p.add_argument("--archives", nargs="+", default=[], metavar="LIB.a")
    p.add_argument("--ceiling", action="append", default=[], metavar="FOLDER=N",
                   help="the most upward rows FOLDER/README.md may list (repeatable)")
    p.add_argument("--explain", action="store_true", help="print what was read and found to standard error")
    args = p.parse_args(argv[1:])
    ceilings = dict(CEILINGS)
    for c in args.ceiling:
        folder, _, n = c.rpartition("=")
        if not folder or not n.isdigit():
            p.error(f"--ceiling wants FOLDER=N, not {c}")
        ceilings[os.path.normpath(folder)] = int(n)
    root = os.path.normpath(args.root)
    check = Check(root, ceilings)
    check.load_maps()
    if not check.folders:
        print(f"{root}: no file map found")
        return 1
    check.check_includes()
    if args.archives:
        check.check_calls(args.archives)
    check.check_rows()
    out = sorted(set(check.out))
    for line in out:
        print(line)
    if args.explain:
        for key, value in sorted(check.counts.items()):
            print(f"{key}: {value}", file=sys.stderr)
        print(f"faults: {len(out)}", file=sys.stderr)
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
