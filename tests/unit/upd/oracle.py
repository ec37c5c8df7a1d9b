#!/usr/bin/env python3
"""Oracle side of the update library's differential test.

  oracle.py zips FOLDER      writes archives made by Python's zipfile into
                             FOLDER and FOLDER/expected.json: for each archive
                             the files its top folder "Tolvana/" should yield
  oracle.py canon IN OUT     one JSON document per line of IN; writes the
                             canonical text of each (keys sorted, compact,
                             raw UTF-8) as one line of OUT
"""
import io
import json
import os
import random
import sys
import zipfile


def expected_files(data):
    out = {}
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        for info in zf.infolist():
            name = info.filename
            if info.is_dir() or not name.startswith("Tolvana/"):
                continue
            parts = [p for p in name[len("Tolvana/"):].split("/") if p]
            if parts[0].lower() in ("data", "tools"):
                continue
            out["/".join(parts)] = zf.read(name).hex()
    return out


def build(entries, method, level=None, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=method, compresslevel=level) as zf:
        for name, data in entries:
            zf.writestr(name, data)
        zf.comment = comment
    return buf.getvalue()


def zips(folder):
    rnd = random.Random(18)
    text = "".join("linea %d: tolvana %d\n" % (i, i * 7 % 13) for i in range(3000)).encode()
    noise = bytes(rnd.getrandbits(8) for _ in range(70000))
    entries = [
        ("Tolvana/", b""),
        ("Tolvana/Tolvana.exe", noise),
        ("Tolvana/leeme.txt", text),
        ("Tolvana/vacio.txt", b""),
        ("Tolvana/sub/dir/mixto.bin", text[:5000] + noise[:5000] + text[:5000]),
        ("Tolvana/data/config.ini", b"no"),
        ("Tolvana/tools/ffmpeg.exe", b"no"),
        ("Otra/x.txt", b"no"),
    ]
    archives = {
        "stored.zip": build(entries, zipfile.ZIP_STORED),
        "comment.zip": build(entries, zipfile.ZIP_DEFLATED, 6, b"comentario " * 500),
        "utf8.zip": build([("Tolvana/canción ñandú.txt", "sí".encode()),
                           ("Tolvana/日本/名前.txt", text[:100])], zipfile.ZIP_DEFLATED, 9),
    }
    for level in range(0, 10):
        archives["deflated%d.zip" % level] = build(entries, zipfile.ZIP_DEFLATED, level)
    prefix = b"MZ" + bytes(rnd.getrandbits(8) for _ in range(4000))
    # A launcher stub before an archive whose offsets count from its own start.
    archives["prefixed.zip"] = prefix + archives["deflated6.zip"]
    # An archive appended to existing data: offsets count from the file start.
    buf = io.BytesIO(prefix)
    buf.seek(0, os.SEEK_END)
    with zipfile.ZipFile(buf, "a", compression=zipfile.ZIP_DEFLATED) as zf:
        for name, data in entries:
            zf.writestr(name, data)
    archives["appended.zip"] = buf.getvalue()
    expected = {}
    for name, data in archives.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        expected[name] = expected_files(data)
    with open(os.path.join(folder, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f)


def canon(path_in, path_out):
    with open(path_in, encoding="utf-8") as f, open(path_out, "w", encoding="utf-8", newline="\n") as out:
        for line in f:
            value = json.loads(line)
            out.write(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
            out.write("\n")


if __name__ == "__main__":
    if sys.argv[1] == "zips":
        zips(sys.argv[2])
    else:
        canon(sys.argv[2], sys.argv[3])
