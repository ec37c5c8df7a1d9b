#!/usr/bin/env python3
"""Checks that no module keeps a private copy of a helper of libs/common.

Every module may use libs/common, so a function of the same name that a
module defines for itself (in an anonymous namespace, or `static`) is a copy
that drifts from the shared one. A function of that name in a namespace of
its own (such as `unicode::trim`, which trims every Unicode blank) is another
helper, not a copy, and passes.

    scripts/check_copies.py [--root DIR]

Exit status 0 when no module keeps such a copy.
"""
import argparse
import os
import re
import sys

COMMON = "libs/common/src/common"
MODULE_ROOTS = ["src", "libs/core/src", "libs/upd/src"]
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "catch", "decltype",
             "static_assert", "alignof", "noexcept", "requires", "operator"}
# A function's name, its parameters and the start of its body (or the end of
# a declaration).
FUNCTION = re.compile(r"\b([A-Za-z_]\w*)\s*\(([^;{}()]|\([^;{}()]*\))*\)\s*"
                      r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>,\s*&]+)?([;{])")


def stripped(text):
    """The text with comments, string and character literals blanked out
    (lengths kept, so positions stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            close = ")" + (m.group(1) if m else "") + '"'
            end = text.find(close, i)
            end = n if end < 0 else end + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (j + 1 - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def scopes(text):
    """For each position, the kinds of the braces around it: "anon" for an
    anonymous namespace, "ns" for a named one, "block" for anything else."""
    kinds = []
    stack = []
    opener = re.compile(r"\bnamespace\s*([\w:]*)\s*$")
    for i, c in enumerate(text):
        kinds.append(tuple(stack))
        if c == "{":
            m = opener.search(text[max(0, i - 120):i])
            stack.append(("anon" if not m.group(1) else "ns") if m else "block")
        elif c == "}" and stack:
            stack.pop()
    return kinds


def functions(path):
    """(name, private, line) of each function declared or defined at
    namespace scope in the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = stripped(f.read())
    around = scopes(text)
    found = []
    for m in FUNCTION.finditer(text):
        name = m.group(1)
        where = around[m.start()]
        if name in NOT_NAMES or "block" in where:
            continue
        line_start = text.rfind("\n", 0, m.start()) + 1
        before = text[line_start:m.start()]
        private = "anon" in where or re.search(r"\bstatic\b", before) is not None
        found.append((name, private, m.group(3) == "{", text.count("\n", 0, m.start()) + 1))
    return found


def shared_names(root):
    names = set()
    folder = os.path.join(root, COMMON)
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".h"):
            for name, private, _, _ in functions(os.path.join(folder, entry)):
                if not private:
                    names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(parser.parse_args().root)
    names = shared_names(root)
    copies = []
    for top in MODULE_ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for entry in sorted(files):
                if not entry.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, entry)
                for name, private, body, line in functions(path):
                    if name in names and private and body:
                        copies.append("%s:%d: %s is a copy of the one in libs/common"
                                      % (os.path.relpath(path, root), line, name))
    for copy in copies:
        print(copy)
    return 1 if copies else 0


if __name__ == "__main__":
    sys.exit(main())
