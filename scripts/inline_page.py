#!/usr/bin/env python3
"""Inlines the page's style sheet and scripts into one document.

usage: inline_page.py OUTPUT.html SOURCE_DIR

SOURCE_DIR/index.html names each file to inline on a line of its own, as
`/*@inline style.css*/` inside its <style> or <script> element; the line is
replaced by the file's text. A file that would end its element early
("</style" or "</script" inside it) is refused.
"""
import os
import re
import sys

MARK = re.compile(r"^\s*/\*@inline ([A-Za-z0-9_.-]+)\*/\s*$")


def main():
    out, src = sys.argv[1], sys.argv[2]
    with open(os.path.join(src, "index.html"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    result = []
    for line in lines:
        m = MARK.match(line)
        if not m:
            result.append(line)
            continue
        name = m.group(1)
        with open(os.path.join(src, name), encoding="utf-8") as f:
            text = f.read().rstrip("\n")
        closer = "</style" if name.endswith(".css") else "</script"
        if closer in text.lower():
            sys.exit("inline_page: %s holds %s>" % (name, closer))
        result.append(text)
    text = "\n".join(result)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
