"""Two real copies of the program over one data folder save one clip's edit
at the same moment, both made from the same stored edit: exactly one save
is kept, the other is refused as stale, and the stored edit is the kept one.

usage: test_edit_copies.py BINARY SOURCE_DIR
"""
import json
import os
import signal
import subprocess
import sys
import threading
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None
STALE = "Este clip tiene una edición guardada más nueva que la tuya"


class TwoCopiesSavingOneClip(unittest.TestCase):
    ROUNDS = 30

    def setUp(self):
        self.install = t.Install(BINARY)
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                              "--fake-videos", self.install.env["TLV_CLIPS"]],
                             check=True, capture_output=True)
        self.clip = json.loads(out.stdout)["flash_clip"]
        self.stopped = None

    def tearDown(self):
        if self.stopped:
            os.kill(self.stopped, signal.SIGCONT)
        self.install.close()

    def start_two_copies(self):
        first, first_port, first_token = self.install.start_resident()
        # Too busy to answer the second copy's probe: it starts on its own.
        os.kill(first.pid, signal.SIGSTOP)
        self.stopped = first.pid
        try:
            _, second_port, second_token = self.install.start_resident()
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (e, self.install.log_text()))
        os.kill(first.pid, signal.SIGCONT)
        self.stopped = None
        self.assertNotEqual(first_port, second_port)
        return [(first_port, first_token), (second_port, second_token)]

    def stored(self, port):
        detail = t.request(port, "GET", "/api/clip?id=" + quote(self.clip, safe="")).json()
        return detail["edicion"]

    def test_one_save_is_kept_and_the_other_refused(self):
        copies = self.start_two_copies()
        for n in range(self.ROUNDS):
            base = self.stored(copies[n % 2][0])["sello"]
            start = threading.Barrier(len(copies))
            replies = [None] * len(copies)

            def save(i, port, token):
                # Each copy's own edit, told apart by its end.
                body = {"id": self.clip, "base": base,
                        "piezas": [{"a": 0, "b": 2 + i + n / 100}]}
                start.wait()
                replies[i] = t.post_json(port, token, "/api/edicion", body).json()

            threads = [threading.Thread(target=save, args=(i,) + c) for i, c in enumerate(copies)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            kept = [r for r in replies if r["ok"]]
            refused = [r for r in replies if not r["ok"]]
            self.assertEqual((len(kept), len(refused)), (1, 1),
                             (n, [(r["ok"], r.get("msg")) for r in replies]))
            self.assertEqual(refused[0]["msg"], STALE, n)
            self.assertTrue(refused[0]["conflicto"], n)
            edit = kept[0]["detalle"]["edicion"]
            # The refused copy is shown the kept edit, and both copies read it.
            self.assertEqual(refused[0]["detalle"]["edicion"]["sello"], edit["sello"], n)
            for port, _ in copies:
                stored = self.stored(port)
                self.assertEqual(stored["sello"], edit["sello"], n)
                self.assertEqual(stored["piezas"], edit["piezas"], n)


if __name__ == "__main__":
    BINARY = sys.argv[1]
    SOURCE = sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
