#!/usr/bin/env python3
"""Checks that every include between modules points down.

The module order is the one README.md's Layout gives on its line
"Module order, from the bottom: `a`, `b`, ...". A module is a folder under
src/ (named as the folder) or under libs/<lib>/src/ (named <lib>/<folder>, or
<lib> when the library's folder bears its name).
An include of another module's header is a link from the including module to
that module; the link must go to a module lower in the order. A module that
the order does not name, a link to the same rank or above, and a cycle all
fail the check.

    scripts/check_layers.py [--root DIR] [--list]

--list prints every link. Exit status 0 when every link points down.
"""
import argparse
import os
import re
import sys

# Where "#include "x/y.h"" is looked for, in the compiler's order (after the
# including file's own folder).
INCLUDE_ROOTS = ["src", "libs/common/src", "libs/core/src", "libs/upd/src"]
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ORDER_LINE = re.compile(r"^\s*-?\s*Module order, from the bottom:(.*)$")

def module_order(root):
    """The order from the README, bottom first, as a list of names."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        m = ORDER_LINE.match(line)
        if not m:
            continue
        text = m.group(1)
        # The list may run on over the following indented lines.
        for more in lines[i + 1:]:
            if not more.startswith("  ") or more.strip().startswith("-"):
                break
            text += " " + more
        names = re.findall(r"`([^`]+)`", text)
        if names:
            return names
    sys.exit("README.md has no line 'Module order, from the bottom: `a`, `b`, ...'")


def module_of(rel):
    """The module of a file (path relative to the root), or None."""
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    if parts[0] == "libs" and len(parts) > 4 and parts[2] == "src":
        # A library whose one folder bears its name is named like the folder.
        return parts[1] if parts[1] == parts[3] else parts[1] + "/" + parts[3]
    return None


def source_files(root):
    for top in ("src", "libs"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, target):
    """The file an include names, relative to the root, as the compiler finds it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.isfile(os.path.join(root, beside)):
        return beside.replace(os.sep, "/")
    for inc in INCLUDE_ROOTS:
        candidate = inc + "/" + target
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
        # A header that the build writes from "<name>.in" beside where it is
        # named belongs to that folder's module.
        if os.path.isfile(os.path.join(root, candidate + ".in")):
            return candidate + ".in"
    return None  # a system header


def module_links(root):
    """{(from, to): [file that makes the link, ...]} between distinct modules."""
    links = {}
    unplaced = set()
    for rel in source_files(root):
        here = module_of(rel)
        if here is None:
            unplaced.add(rel)
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                found = resolve(root, rel, m.group(1))
                there = module_of(found) if found else None
                if there and there != here:
                    links.setdefault((here, there), []).append(rel)
    return links, unplaced


def cycles(links):
    """Strongly connected groups of more than one module (Tarjan)."""
    graph = {}
    for a, b in links:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    order = module_order(root)
    rank = {name: i for i, name in enumerate(order)}
    links, unplaced = module_links(root)
    problems = []
    for rel in sorted(unplaced):
        problems.append(f"{rel}: not inside a module folder")
    modules = {m for rel in source_files(root) if (m := module_of(rel))}
    for m in sorted(modules - rank.keys()):
        problems.append(f"module '{m}' is not in README.md's module order")
    for name in order:
        if name not in modules:
            problems.append(f"README.md's module order names '{name}', which has no folder")

    up = 0
    for (a, b), files in sorted(links.items()):
        if a not in rank or b not in rank or rank[b] < rank[a]:
            continue
        up += 1
        problems.append(f"{a} -> {b} points up (in {', '.join(sorted(set(files)))})")
    for group in cycles(links):
        problems.append("cycle: " + ", ".join(group))

    if args.list:
        for (a, b) in sorted(links):
            print(f"{a} -> {b}")
    print(f"{len(links)} module links between {len(modules)} modules; {len(links) - up} point down")
    for p in problems:
        print("layer check: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
