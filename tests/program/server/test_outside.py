"""Calls to outside services that hang hold none of the request workers:
six music imports from a library that holds its answer leave
"/api/version" and "/api/trabajos" answering; once the library answers,
every import gets its usual reply.

usage: test_outside.py BINARY FAKE_PEER
"""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = PEER = VERSION = None
LIBRARY = "descargas.musica.test"
IMPORTS = 6
AT_ONCE = 4  # the calls out that run at the same time; the rest wait their turn


class Outside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_outside_")
        song = os.path.join(cls.tmp, "espera.ogg")
        subprocess.run([shutil.which("ffmpeg"), "-hide_banner", "-v", "error", "-y", "-f",
                        "lavfi", "-i", "sine=frequency=330:duration=3", song], check=True)
        routes = {"routes": [{"method": "GET", "path": "/espera.ogg", "body_file": song,
                              "hold": True}]}
        cls.peer = t.FakePeer(PEER, [LIBRARY], routes, cls.tmp)
        cls.install = t.Install(BINARY)
        cls.peer.serve(cls.install)
        cls.install.write_settings("[ffmpeg]\r\nruta = %s\r\n" % shutil.which("ffmpeg"))
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()
        cls.peer.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def held(self):
        return sum(1 for got in self.peer.got() if got["target"] == "/espera.ogg")

    def test_hanging_imports_leave_the_page_answered(self):
        imports = []
        try:
            for i in range(IMPORTS):
                body = json.dumps({"cancion": {
                    "audio": "https://%s/espera.ogg" % LIBRARY, "ext": "ogg",
                    "titulo": "Espera %d" % i, "artista": "Ana", "genero": "Rock",
                    "origen": "openverse", "fuente": "Openverse"}}).encode("utf-8")
                head = ("POST /api/musica/importar HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                        "X-Token: %s\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                        % (self.port, self.token, len(body))).encode()
                s = socket.create_connection(("127.0.0.1", self.port), timeout=t.WAIT)
                s.sendall(head + body)
                imports.append(s)
            deadline = time.monotonic() + t.WAIT
            while self.held() < AT_ONCE and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreaterEqual(self.held(), AT_ONCE)

            # While the library holds every download, the page's polls are
            # answered. Bound: the client's wait of 30 s, against imports
            # that stay blocked until the library is released below (their
            # own limit is 300 s).
            version = t.request(self.port, "GET", "/api/version")
            self.assertEqual(version.status, 200)
            self.assertEqual(version.json(), {"version": VERSION, "app": "tolvana"})
            jobs = t.request(self.port, "GET", "/api/trabajos")
            self.assertEqual(jobs.status, 200)
            self.assertIsInstance(jobs.json(), list)
            ready, _, _ = select.select(imports, [], [], 0)
            self.assertEqual(ready, [], "an import answered while its download was held")

            self.peer.release()
            names = set()
            for s in imports:
                s.settimeout(120)
                data = b""
                while True:
                    b = s.recv(65536)
                    if not b:
                        break
                    data += b
                reply = t.Reply(data)
                self.assertEqual(reply.status, 200)
                answer = reply.json()
                self.assertIs(answer.get("ok"), True, answer)
                names.add(answer["nombre"])
            self.assertEqual(names, {"Espera %d - Ana.ogg" % i for i in range(IMPORTS)})
            self.assertEqual(self.held(), IMPORTS)
        finally:
            for s in imports:
                s.close()


if __name__ == "__main__":
    BINARY, PEER = sys.argv[1:3]
    VERSION = t.build_version(BINARY)
    unittest.main(argv=sys.argv[:1], verbosity=2)
