"""Writes that cannot be made, against the real program.

A data folder where nothing can be written (every folder and file in it
made read-only): every route that stores something there answers that it
failed, in Spanish and by its cause, and changes nothing. A test run as root
first becomes an ordinary user, since a read-only mode does not stop root.

The settings file missing while another process holds its turn (the lock
beside it, as a copy of the program busy saving would): every read answers
the built-in template while the lock is still held, and leaves the file to
the holder.

usage: test_unwritable.py BINARY SOURCE_DIR
"""
import json
import os
import re
import signal
import stat
import subprocess
import sys
import time
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None
CAUSE = "es de solo lectura o no hay permiso para escribir en ella"
SETTINGS = "[general]\r\nfirma = Mia\r\nbuscar_actualizaciones = si\r\n"

# Takes the lock file named on its command line, says so, then stops itself.
HOLDER = r"""
import fcntl, os, signal, sys
held = open(sys.argv[1], "a+")
fcntl.flock(held, fcntl.LOCK_EX)
print("held", flush=True)
os.kill(os.getpid(), signal.SIGSTOP)
sys.stdin.read()
"""


def wav_bytes(seconds=0.2):
    """A small valid WAV file of silence."""
    rate = 8000
    data = b"\0\0" * int(rate * seconds)
    head = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + \
        (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + \
        rate.to_bytes(4, "little") + (rate * 2).to_bytes(4, "little") + \
        (2).to_bytes(2, "little") + (16).to_bytes(2, "little") + b"data" + \
        len(data).to_bytes(4, "little")
    return head + data


def snapshot(folder):
    """Every entry under `folder`: a folder as None, a file as its bytes."""
    seen = {}
    for at, dirs, files in os.walk(folder):
        for name in dirs:
            seen[os.path.relpath(os.path.join(at, name), folder)] = None
        for name in files:
            path = os.path.join(at, name)
            with open(path, "rb") as f:
                seen[os.path.relpath(path, folder)] = f.read()
    return seen


def set_writable(folder, writable):
    """Every folder and file under `folder` (itself included) read-only, or
    writable again by its owner."""
    paths = [folder]
    for at, dirs, files in os.walk(folder):
        paths += [os.path.join(at, n) for n in dirs + files]
    for path in paths:
        mode = os.stat(path).st_mode
        mode = mode | stat.S_IWUSR if writable else mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH)
        os.chmod(path, mode)


class UnwritableDataFolder(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                              "--fake-videos", self.install.env["TLV_CLIPS"]],
                             check=True, capture_output=True)
        clips = json.loads(out.stdout)
        self.clip = clips["flash_clip"]
        self.install.write_settings(SETTINGS)
        self.proc, self.port, self.token = self.install.start_resident()
        self.other = next(c["id"] for c in t.request(self.port, "GET", "/api/clips?dia=" +
                                                      self.clip.split("/")[0]).json()["clips"]
                          if c["id"] != self.clip)
        # What the routes below would change: an edit, a song, an analysis,
        # an account, a song in the Downloads folder.
        saved = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 2}]})
        self.assertTrue(saved["ok"], saved)
        added = self.post("/api/musica/subir?nombre=" + quote("Mía.wav"), wav_bytes())
        self.assertTrue(added["ok"], added)
        self.song = added["archivo"]
        ia = os.path.join(self.install.data, "ia")
        os.makedirs(ia, exist_ok=True)
        # Named as every file of a clip in the data folder: its id made a
        # file name (an ASCII id here).
        with open(os.path.join(ia, re.sub(r"[^0-9A-Za-z-]", "_", self.clip[:-4]) + ".json"), "w") as f:
            f.write('{"puntaje": 5}')
        with open(os.path.join(self.install.data, "redes.json"), "w") as f:
            f.write('{"youtube": {"cuenta": "Mía"}}')
        os.makedirs(self.install.env["TLV_DESCARGAS"], exist_ok=True)
        with open(os.path.join(self.install.env["TLV_DESCARGAS"], "otra.wav"), "wb") as f:
            f.write(wav_bytes(0.3))
        set_writable(self.install.data, False)

    def tearDown(self):
        set_writable(self.install.data, True)
        self.install.close()

    def post(self, target, body):
        reply = t.post_json(self.port, self.token, target, body)
        return t.settings_answer(reply) if target == "/api/ajustes" else reply.json()

    def test_every_storing_route_says_it_failed_and_changes_nothing(self):
        before = snapshot(self.install.data)
        stamp = t.request(self.port, "GET", "/api/edicion/sello?id=" + quote(self.clip)).json()["sello"]
        routes = [
            ("/api/ajustes", {"general": {"firma": "Otra"}}),
            ("/api/update", {"action": "auto", "on": False}),
            ("/api/update", {"action": "dismiss"}),
            ("/api/edicion", {"id": self.other, "piezas": [{"a": 0, "b": 3}]}),
            ("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 3}], "base": stamp}),
            ("/api/edicion/borrar", {"id": self.clip}),
            ("/api/musica/subir?nombre=" + quote("Nueva.wav"), wav_bytes(0.4)),
            ("/api/musica/descargas", {"nombre": "otra.wav"}),
            ("/api/musica/genero", {"archivo": self.song, "genero": "rock"}),
            ("/api/ia/borrar", {"id": self.clip}),
            ("/api/redes/desconectar", {"red": "youtube"}),
        ]
        for target, body in routes:
            with self.subTest(route=target, body=body if isinstance(body, dict) else "audio"):
                reply = self.post(target, body)
                self.assertIs(reply.get("ok"), False, reply)
                self.assertIn(CAUSE, reply.get("msg", ""), reply)
        # The update switch shows what is stored beside why it did not change.
        reply = self.post("/api/update", {"action": "auto", "on": False})
        self.assertIs(reply["auto"], True, reply)
        self.assertTrue(reply["msg"].startswith(
            "No se pudo desactivar «Buscar actualizaciones al abrir la app»: "), reply)
        self.assertEqual(snapshot(self.install.data), before)
        # Everything reads as it was stored.
        view = t.request(self.port, "GET", "/api/ajustes").json()
        self.assertEqual(view["general"]["firma"], "Mia")
        self.assertIs(t.request(self.port, "GET", "/api/update").json()["auto"], True)


def stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class ReadsBesideAHeldTurn(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        self.install.make_clips(SOURCE, "--fake-videos")
        self.install.write_settings(SETTINGS)
        self.proc, self.port, self.token = self.install.start_resident()
        self.ini = os.path.join(self.install.data, "tolvana.ini")
        self.holder = subprocess.Popen([sys.executable, "-c", HOLDER, self.ini + ".lock"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(self.holder.stdout.readline(), b"held\n")
        while not stopped(self.holder.pid):
            time.sleep(0.01)

    def tearDown(self):
        if self.holder.poll() is None:
            os.kill(self.holder.pid, signal.SIGCONT)
            self.holder.kill()
            self.holder.wait()
        self.holder.stdout.close()
        self.holder.stdin.close()
        self.install.close()

    def test_reads_answer_the_template_while_the_turn_is_held(self):
        # The program's own advice for a damaged file is to delete it.
        os.remove(self.ini)
        day = t.request(self.port, "GET", "/api/dias").json()[0]
        for target in ["/api/ajustes", "/api/estado", "/api/clips?dia=" + day, "/api/update",
                       "/api/ajustes"]:
            with self.subTest(target=target):
                reply = t.request(self.port, "GET", target)
                self.assertEqual(reply.status, 200)
                if target == "/api/ajustes":
                    self.assertEqual(reply.json()["general"]["firma"], "Quimbo")
                if target == "/api/update":
                    self.assertIs(reply.json()["auto"], True)
        # Answered while the other process still holds the turn, and the
        # file is left to it.
        self.assertTrue(stopped(self.holder.pid))
        self.assertFalse(os.path.exists(self.ini))
        os.kill(self.holder.pid, signal.SIGCONT)
        self.holder.kill()
        self.holder.wait()
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["general"]["firma"],
                         "Quimbo")
        self.assertTrue(os.path.exists(self.ini))


def become_ordinary_user():
    """Root writes into read-only folders: a run as root goes on as
    "nobody", over temporary folders it makes from then on (with the
    system's Python when the one it was started with is root's own)."""
    if os.geteuid() != 0:
        return
    import pwd
    nobody = pwd.getpwnam("nobody")
    os.setgroups([])
    os.setgid(nobody.pw_gid)
    os.setuid(nobody.pw_uid)
    if not os.access(sys.executable, os.X_OK):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    become_ordinary_user()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
