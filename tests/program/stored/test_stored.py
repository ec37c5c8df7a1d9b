"""The real program with damaged stored files.

A torn line in "exportados.jsonl" or "publicados.jsonl" (cut inside a UTF-8
character) costs only itself: the exported-videos route still lists the
other lines. An update state "estado.json" padded far past any real size
reads as absent, so neither "/api/estado" nor "/api/update" echoes it. A
settings file of binary garbage leaves the log with one line per entry, and
its readable CRLF lines still count.

usage: test_stored.py BINARY SOURCE_DIR
"""
import json
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = SOURCE = None
PADDING = 2 * 1024 * 1024
STAMP = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def line(record):
    return json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


class Stored(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        out = cls.install.env["TLV_OUT"]
        cls.videos = [os.path.join(out, "2026-12-04", "v%d_vertical.mp4" % i) for i in range(3)]
        for video in cls.videos:
            write(video, b"x")
        # The middle record was cut inside the "ñ" of its title.
        torn = line({"clip": "roto", "archivo": cls.videos[1], "titulo": "baño"})
        torn = torn[:torn.index("ñ".encode("utf-8")) + 1]
        write(os.path.join(out, "exportados.jsonl"),
              line({"clip": "uno", "archivo": cls.videos[0], "titulo": "año"}) + b"\n" +
              torn + b"\n" +
              line({"clip": "tres", "archivo": cls.videos[2], "titulo": "ñandú"}) + b"\n")
        pub = line({"fecha": "f", "archivo": cls.videos[2], "red": "tiktok", "enlace": "bandeja"})
        write(os.path.join(out, "publicados.jsonl"),
              pub[:pub.index(b"bandeja")] + "ñ".encode("utf-8")[:1] + b"\n" + pub + b"\n")

        data = cls.install.data
        latest = {"version": "99.0.0", "signed": False, "changes": [],
                  "notas": "x" * PADDING}
        write(os.path.join(data, "actualizacion", "estado.json"),
              line({"last_check": time.time(), "latest": latest, "dismissed": None}))
        garbage = bytes(range(256)) * 4
        write(os.path.join(data, "tolvana.ini"),
              b"[general]\r\nbuscar_actualizaciones = no\r\n" + garbage +
              b"\r\nclave\x0b\x1c\r\x85\xe2=valor\r\n")
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def get(self, target):
        r = t.request(self.port, "GET", target)
        self.assertEqual(r.status, 200, target)
        return r

    def test_a_torn_line_costs_only_itself(self):
        listed = self.get("/api/exportados").json()
        self.assertEqual([e["clip"] for e in listed], ["tres", "uno"])
        self.assertEqual(listed[0]["titulo"], "ñandú")
        # The torn publish record is skipped, the whole one is attached.
        self.assertEqual([p["enlace"] for p in listed[0]["publicado"]], ["bandeja"])
        self.assertEqual(listed[1]["publicado"], [])

    def test_a_padded_update_state_is_not_echoed(self):
        for target, status in (("/api/estado", lambda r: r.json()["actualizacion"]),
                               ("/api/update", lambda r: r.json())):
            r = self.get(target)
            self.assertLess(len(r.body), 64 * 1024, target)
            update = status(r)
            self.assertIsNone(update["latest"], target)
            self.assertFalse(update["available"], target)
        deadline = time.monotonic() + t.WAIT
        while "[ARCHIVO]" not in self.install.log_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("estado.json pasa de", self.install.log_text())

    def test_garbage_settings_keep_the_log_one_line_per_entry(self):
        # The readable CRLF line of the file still counts.
        self.assertFalse(self.get("/api/estado").json()["actualizacion"]["auto"])
        with open(os.path.join(self.install.data, "tolvana.log"), "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8")  # the log stays UTF-8
        self.assertIn("[AJUSTES] tolvana.ini", text)
        for entry in text.splitlines():
            self.assertRegex(entry, STAMP)
        self.assertTrue(raw.endswith(b"\n"))
        self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", raw))


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Stored)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
