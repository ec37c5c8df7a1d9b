#!/usr/bin/env python3
"""Checks that the modules ask the platform layer, not std::filesystem, the
questions on which MinGW's std::filesystem and Windows disagree.

On Windows builds made with MinGW, `path::is_absolute` refuses network and
device paths, `canonical` leaves links unresolved, `read_symlink` fails,
`symlink_status` follows links and `directory_iterator` finds nothing past
260 characters. The platform layer (libs/core/src/os) has the function for
each: path_is_absolute, final_path, link_end, entry_kind, folder_list.

    scripts/check_paths.py [--root DIR]

Exit status 0 when no module outside the platform layer makes such a call.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_copies import MODULE_ROOTS, SOURCE_SUFFIXES, stripped  # noqa: E402

PLATFORM = os.path.join("libs", "core", "src", "os")
# Each call, and the platform function to use instead.
CALLS = [
    (re.compile(r"\bis_absolute\s*\("), "os::path_is_absolute"),
    (re.compile(r"\bis_relative\s*\("), "os::path_is_absolute"),
    (re.compile(r"\b(?:weakly_)?canonical\s*\("), "os::final_path or os::final_path_partial"),
    (re.compile(r"\bread_symlink\s*\("), "os::link_end"),
    (re.compile(r"\bsymlink_status\s*\("), "os::entry_kind"),
    (re.compile(r"\bis_symlink\s*\("), "os::entry_kind"),
    (re.compile(r"\b(?:recursive_)?directory_iterator\b"), "os::folder_list"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(parser.parse_args().root)
    found = []
    for top in MODULE_ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            if os.path.relpath(folder, root).startswith(PLATFORM):
                continue
            for entry in sorted(files):
                if not entry.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, entry)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = stripped(f.read())
                for pattern, instead in CALLS:
                    for m in pattern.finditer(text):
                        found.append("%s:%d: %s: use %s" % (
                            os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1,
                            m.group(0).rstrip("( "), instead))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
