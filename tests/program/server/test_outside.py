"""Calls to outside services that hang hold none of the request workers,
and none of the user's next calls: while a music library holds six
downloads, "/api/version" and "/api/trabajos" are answered, and so are a
seventh import from another address of that library and a music search;
once the library answers, every held import gets its usual reply.

Everything is judged by the order of events (an answer that arrives while
the library still holds the six downloads), never by how long it took.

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
OPENVERSE = "api.openverse.org"
IMPORTS = 6


class Outside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_outside_")
        song = os.path.join(cls.tmp, "espera.ogg")
        subprocess.run([shutil.which("ffmpeg"), "-hide_banner", "-v", "error", "-y", "-f",
                        "lavfi", "-i", "sine=frequency=330:duration=3", song], check=True)
        routes = {"routes": [
            {"method": "GET", "path": "/espera.ogg", "body_file": song, "hold": True},
            {"method": "GET", "path": "/rapida.ogg", "body_file": song},
            {"method": "GET", "path": "/v1/audio/", "body": '{"result_count":0,"results":[]}',
             "headers": [["Content-Type", "application/json"]]}]}
        cls.peer = t.FakePeer(PEER, [LIBRARY, OPENVERSE], routes, cls.tmp)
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

    def import_body(self, path, title):
        return {"cancion": {
            "audio": "https://%s/%s" % (LIBRARY, path), "ext": "ogg", "titulo": title,
            "artista": "Ana", "genero": "Rock", "origen": "openverse", "fuente": "Openverse"}}

    def test_hanging_imports_hold_up_no_other_call(self):
        imports = []
        try:
            for i in range(IMPORTS):
                body = json.dumps(self.import_body("espera.ogg", "Espera %d" % i)).encode("utf-8")
                head = ("POST /api/musica/importar HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                        "X-Token: %s\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                        % (self.port, self.token, len(body))).encode()
                s = socket.create_connection(("127.0.0.1", self.port), timeout=t.WAIT)
                s.sendall(head + body)
                imports.append(s)
            # Every import reaches the library at once: none waits for a
            # thread behind the others.
            deadline = time.monotonic() + t.WAIT
            while self.held() < IMPORTS and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.held(), IMPORTS)

            # While the library holds every download, the page's polls are
            # answered. Bound: the client's wait of 120 s, against imports
            # that stay blocked until the library is released below (their
            # own limit is 300 s).
            version = t.request(self.port, "GET", "/api/version")
            self.assertEqual(version.status, 200)
            self.assertEqual({k: version.json()[k] for k in ("version", "app")},
                             {"version": VERSION, "app": "tolvana"})
            jobs = t.request(self.port, "GET", "/api/trabajos")
            self.assertEqual(jobs.status, 200)
            self.assertIsInstance(jobs.json(), list)

            # A call of another kind, and one more of the same kind, are
            # answered while the six are still held.
            search = t.post_json(self.port, self.token, "/api/musica/buscar",
                                 {"texto": "rock", "ia": False})
            self.assertEqual(search.status, 200)
            self.assertIs(search.json().get("ok"), True, search.json())
            self.assertTrue(any(got["target"].startswith("/v1/audio/")
                                for got in self.peer.got()))
            quick = t.post_json(self.port, self.token, "/api/musica/importar",
                                self.import_body("rapida.ogg", "Rapida"))
            self.assertEqual(quick.status, 200)
            self.assertEqual(quick.json().get("nombre"), "Rapida - Ana.ogg", quick.json())
            ready, _, _ = select.select(imports, [], [], 0)
            self.assertEqual(ready, [], "an import answered while its download was held")
            self.assertEqual(self.held(), IMPORTS)

            self.peer.release()
            names = set()
            for s in imports:
                s.settimeout(t.WAIT)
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
