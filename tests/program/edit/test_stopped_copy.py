"""A second process over the program's data folder takes the turn of the
edits and of the settings (the locks every copy of the program honours) and
is stopped while it holds them, as a copy of the program stopped mid-save
would be. The program's saves wait a bounded time for it, then answer in
Spanish that another copy is saving, seven at once included, and store
nothing; once the holder is gone every save goes through.

usage: test_stopped_copy.py BINARY SOURCE_DIR
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None
BUSY = "Otra copia de Tolvana está guardando en este momento; inténtalo de nuevo en unos segundos"

# Takes each lock file named on its command line, says so, then stops itself.
HOLDER = r"""
import fcntl, os, signal, sys
held = [open(p, "a+") for p in sys.argv[1:]]
for f in held:
    fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
os.kill(os.getpid(), signal.SIGSTOP)
sys.stdin.read()
"""


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class StoppedHolder(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                              "--fake-videos", self.install.env["TLV_CLIPS"]],
                             check=True, capture_output=True)
        self.clip = json.loads(out.stdout)["flash_clip"]
        self.proc, self.port, self.token = self.install.start_resident()
        self.holder = None

    def tearDown(self):
        if self.holder and self.holder.poll() is None:
            os.kill(self.holder.pid, signal.SIGCONT)
            self.holder.kill()
            self.holder.wait()
        self.install.close()

    def post(self, target, body):
        reply = t.post_json(self.port, self.token, target, body)
        return t.settings_answer(reply) if target == "/api/ajustes" else reply.json()

    def hold(self, *names):
        locks = [os.path.join(self.install.data, name) for name in names]
        self.holder = subprocess.Popen([sys.executable, "-c", HOLDER, *locks],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(self.holder.stdout.readline(), b"held\n")
        while not stopped(self.holder.pid):
            time.sleep(0.01)

    def release(self):
        os.kill(self.holder.pid, signal.SIGCONT)
        self.holder.kill()
        self.holder.wait()

    def edit_file(self):
        folder = os.path.join(self.install.data, "ediciones")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def settings_bytes(self):
        with open(os.path.join(self.install.data, "tolvana.ini"), "rb") as f:
            return f.read()

    def test_saves_behind_a_stopped_holder_say_so_and_store_nothing(self):
        settings_before = self.settings_bytes()
        self.hold("ediciones.lock", "tolvana.ini.lock")
        replies = [None] * 8

        def save(i):
            if i == 7:
                replies[i] = self.post("/api/ajustes", {"general": {"firma": "otra"}})
            else:
                replies[i] = self.post("/api/edicion",
                                       {"id": self.clip, "piezas": [{"a": 0, "b": 2 + i * 0.25}]})
        threads = [threading.Thread(target=save, args=(i,)) for i in range(8)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        for i, reply in enumerate(replies):
            self.assertEqual(reply, {"ok": False, "msg": BUSY}, i)
        self.assertEqual(self.edit_file(), [])
        self.assertEqual(self.settings_bytes(), settings_before)
        # A reset behind it says the same, and leaves nothing else behind.
        self.assertEqual(self.post("/api/edicion/borrar", {"id": self.clip}), {"ok": False, "msg": BUSY})

        self.release()
        reply = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 2}]})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(len(self.edit_file()), 1)
        self.assertEqual(self.post("/api/ajustes", {"general": {"firma": "otra"}})["ok"], True)
        self.assertIn(b"firma = otra", self.settings_bytes())


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
